// lightweight_store.cpp: dummy records, graphics sections and package
// reading (lightweight_store.h).
#include "host/kernel/lightweight_store.h"

#include "host/kernel/little_endian.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kFormat = 1;
// Four bytes of tag, four of format and eight of facet count.
constexpr size_t kGraphicsHeader = 16;
// Twelve doubles per facet: the normal and then the corners, three coordinates each.
constexpr size_t kFacetBytes = 12 * 8;

struct FILE_CLOSE {
  void operator()(FILE* f) const noexcept {
    if (f) std::fclose(f);
  }
};
using FILE_HANDLE = std::unique_ptr<FILE, FILE_CLOSE>;

// Least significant byte first, so 1 becomes 01 00 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}

void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xff);
}

// Stores the double's bit pattern unchanged, so READER::real restores the same value.
void put_double(std::string& out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  put_u64(out, bits);
}

// A four-byte length and then the bytes, with no terminator; READER::text reads it back.
void put_string(std::string& out, const std::string& s) {
  put_u32(out, uint32_t(s.size()));
  out += s;
}

void put_facet(std::string& out, const STL_FACET& f) {
  put_double(out, f.normal.x), put_double(out, f.normal.y), put_double(out, f.normal.z);
  for (const POSITION3& p : f.corner) put_double(out, p.x), put_double(out, p.y), put_double(out, p.z);
}

std::string graphics_header(uint64_t count) {
  std::string out = "HXGR";
  put_u32(out, kFormat);
  put_u64(out, count);
  return out;
}

// Reads little-endian values from a byte range; every read is checked
// against what is left, and a failure names the file and the section.
class READER {
public:
  // Only a view is kept, so the bytes must outlive the reader; m_at only moves forward.
  READER(std::string_view bytes, const std::string& name) : m_bytes(bytes), m_name(name) {}

  size_t left() const { return m_bytes.size() - m_at; }
  size_t at() const { return m_at; }

  [[noreturn]] void fail(const std::string& what) const {
    throw LIGHTWEIGHT_FILE_ERROR("The lightweight file " + m_name + " is " + what);
  }

  // Every read passes through here first, so no access goes past the end of the range; a shortfall
  // throws LIGHTWEIGHT_FILE_ERROR.
  void need(size_t n, const char* what) const {
    if (left() < n) fail(std::string("truncated (") + what + ")");
  }

  uint64_t uint(int bytes, const char* what) {
    need(size_t(bytes), what);
    const uint64_t v = read_little_endian(m_bytes.data() + m_at, size_t(bytes));
    m_at += size_t(bytes);
    return v;
  }

  // NaN and infinities are refused, so parsed facets hold only finite numbers.
  double real(const char* what) {
    const double d = std::bit_cast<double>(uint(8, what));
    if (!std::isfinite(d)) fail(std::string("malformed (a number that is not finite in ") + what + ")");
    return d;
  }

  std::string text(const char* what) {
    uint64_t n = uint(4, what);
    need(size_t(n), what);
    std::string s(m_bytes.substr(m_at, size_t(n)));
    m_at += size_t(n);
    return s;
  }

  // The four-byte tag must match and the four-byte format that follows must equal kFormat exactly.
  void magic(const char* tag, const char* what) {
    need(4, what);
    if (m_bytes.substr(m_at, 4) != std::string_view(tag, 4))
      fail(std::string("malformed (no ") + what + " where one belongs)");
    m_at += 4;
    uint64_t format = uint(4, what);
    if (format != kFormat)
      fail("of format " + std::to_string(format) + " in its " + what + ", which this host does not read");
  }

private:
  std::string_view m_bytes;
  std::string m_name;
  size_t m_at = 0;
};

// The single dummy file of the process; written limits it to one record between open and close.
struct DUMMY_FILE {
  FILE_HANDLE file;
  std::string path;
  bool written = false;
};

DUMMY_FILE& dummy_file() {
  static DUMMY_FILE d;
  return d;
}

std::string system_error(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

}  // namespace

// ---- the dummy file ------------------------------------------------------------

void hx_db_open_dummy_file(const std::string& path) {
  DUMMY_FILE& d = dummy_file();
  d = DUMMY_FILE{};  // releases a file left open by an earlier failure
  FILE* f = std::fopen(path.c_str(), "wbe");
  if (!f) throw std::runtime_error(system_error("Cannot open the dummy file", path, errno));
  d.file.reset(f);
  d.path = path;
}

// Needs an open file with no record yet; written is set only after both write and flush succeed,
// so a failed write leaves it false.
void hx_db_generate_dummy(const DUMMY_RECORD& record) {
  DUMMY_FILE& d = dummy_file();
  if (!d.file) throw std::runtime_error("No dummy file is open (ULX::HX-DB-OPEN-DUMMY-FILE first)");
  if (d.written) throw std::runtime_error("The dummy file " + d.path + " already holds its record");
  std::string bytes = encode_dummy_record(record);
  if (std::fwrite(bytes.data(), 1, bytes.size(), d.file.get()) != bytes.size() || std::fflush(d.file.get()) != 0)
    throw std::runtime_error(system_error("Cannot write the dummy file", d.path, errno));
  d.written = true;
}

bool hx_db_close_dummy_file() {
  DUMMY_FILE& d = dummy_file();
  if (!d.file) return false;
  // Released before d is reset so that the reset does not close the file unchecked; d is cleared
  // even when fclose then fails.
  FILE* f = d.file.release();
  std::string path = std::move(d.path);
  d = DUMMY_FILE{};
  if (std::fclose(f) != 0) throw std::runtime_error(system_error("Cannot close the dummy file", path, errno));
  return true;
}

// ---- encoding --------------------------------------------------------------------

std::string encode_dummy_record(const DUMMY_RECORD& record) {
  // Layout: "HXDB", format, body length, body. For sysid "ab", an empty type, cluster "c" and
  // version 7 the body is 4+2 + 4 + 4+1 + 4 = 19 bytes and the whole 31.
  std::string body;
  put_string(body, record.sysid);
  put_string(body, record.type);
  put_string(body, record.cluster_name);
  put_u32(body, record.cluster_version);
  std::string out = "HXDB";
  put_u32(out, kFormat);
  put_u32(out, uint32_t(body.size()));
  return out + body;
}

std::string encode_graphics(const std::vector<STL_FACET>& facets) {
  // Two facets give 16 + 2 × 96 = 208 bytes.
  std::string out = graphics_header(facets.size());
  out.reserve(kGraphicsHeader + facets.size() * kFacetBytes);
  for (const STL_FACET& f : facets) put_facet(out, f);
  return out;
}

void write_graphics_file(const std::string& path, const std::vector<STL_FACET>& facets) {
  // Failures inside the block are kept in error, not thrown, so the handle is closed when the
  // block ends and only then is the partial file removed.
  int error = 0;
  {
    FILE_HANDLE f(std::fopen(path.c_str(), "wbe"));
    if (!f) throw std::runtime_error(system_error("Cannot open the graphics file", path, errno));
    // In chunks: a million facets need no second copy of the whole section.
    std::string chunk = graphics_header(facets.size());
    const size_t per_chunk = 8192;
    // The <= lets the loop run at least once, so an empty facet list still writes its header; when
    // the count is a multiple of 8192 the last pass writes an empty chunk.
    for (size_t i = 0; i <= facets.size() && !error; i += per_chunk) {
      chunk.reserve(per_chunk * kFacetBytes + kGraphicsHeader);
      for (size_t k = i; k < std::min(facets.size(), i + per_chunk); ++k) put_facet(chunk, facets[k]);
      // errno may be 0 after a short write, hence the EIO fallback that keeps error non-zero on
      // any failure.
      if (std::fwrite(chunk.data(), 1, chunk.size(), f.get()) != chunk.size()) error = errno ? errno : EIO;
      chunk.clear();
    }
    if (!error && std::fflush(f.get()) != 0) error = errno ? errno : EIO;
    // release() hands the FILE to fclose so the handle does not close it again, and fclose's
    // result is still checked.
    if (!error && std::fclose(f.release()) != 0) error = errno ? errno : EIO;
  }
  if (error) {
    // Only a partial file of ours goes; never a device or folder of that name.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) std::remove(path.c_str());
    throw std::runtime_error(system_error("Cannot write the graphics file", path, error));
  }
}

// ---- reading -------------------------------------------------------------------

LIGHTWEIGHT_PACKAGE parse_lightweight_package(std::string_view bytes, const std::string& name) {
  // A dummy record section must come first and a graphics section must end the bytes; any
  // deviation throws LIGHTWEIGHT_FILE_ERROR naming name.
  READER r(bytes, name);
  LIGHTWEIGHT_PACKAGE out;

  r.magic("HXDB", "dummy record");
  uint64_t length = r.uint(4, "dummy record");
  // The text reads are bounded by the whole range, not by end, so a record overrunning its stated
  // length is caught only by the comparisons after its fields.
  r.need(size_t(length), "dummy record");
  size_t end = r.at() + size_t(length);
  out.record.sysid = r.text("dummy record");
  out.record.type = r.text("dummy record");
  out.record.cluster_name = r.text("dummy record");
  out.record.cluster_version = uint32_t(r.uint(4, "dummy record"));
  if (r.at() > end) r.fail("malformed (its dummy record is longer than it says)");
  if (r.at() < end) r.fail("malformed (its dummy record is shorter than it says)");

  r.magic("HXGR", "graphics");
  uint64_t count = r.uint(8, "graphics");
  // A zero count is refused; the next check divides instead of multiplying so a huge count cannot
  // overflow: with 200 bytes left, 3 facets fail since 200 / 96 = 2.
  if (count == 0) r.fail("malformed (its graphics hold no facet)");
  // Checked before allocating: the count must fit the bytes present.
  if (count > r.left() / kFacetBytes) r.fail("truncated (graphics: " + std::to_string(count) + " facets announced)");
  // The facets must end the bytes exactly: 200 bytes left with a count of 2 fails here, as 2 × 96
  // = 192.
  if (r.left() != count * kFacetBytes) r.fail("malformed (bytes after its graphics)");
  out.facets.resize(size_t(count));
  for (STL_FACET& f : out.facets) {
    f.normal.x = r.real("graphics"), f.normal.y = r.real("graphics"), f.normal.z = r.real("graphics");
    for (POSITION3& p : f.corner) p.x = r.real("graphics"), p.y = r.real("graphics"), p.z = r.real("graphics");
  }
  return out;
}

LIGHTWEIGHT_PACKAGE read_lightweight_package(const std::string& path) {
  FILE_HANDLE f(std::fopen(path.c_str(), "rbe"));
  if (!f) throw LIGHTWEIGHT_FILE_ERROR(system_error("Cannot open the lightweight file", path, errno));
  struct stat st;
  // The size from fstat sizes the buffer; anything but a regular file is refused.
  if (::fstat(::fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
    throw LIGHTWEIGHT_FILE_ERROR("The lightweight file " + path + " is not a regular file");
  std::string bytes(size_t(st.st_size), '\0');
  // A short read alone throws nothing; only ferror does.
  size_t n = std::fread(bytes.data(), 1, bytes.size(), f.get());
  if (std::ferror(f.get())) throw LIGHTWEIGHT_FILE_ERROR(system_error("Cannot read the lightweight file", path, errno));
  bytes.resize(n);  // a file that shrank while read parses as truncated
  return parse_lightweight_package(bytes, path);
}
