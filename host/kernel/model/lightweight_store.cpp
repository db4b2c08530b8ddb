// lightweight_store.cpp: dummy records, graphics sections and package
// reading (lightweight_store.h).
#include "host/kernel/model/lightweight_store.h"

#include "support/little_endian.h"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kFormat = 1;
constexpr uint32_t kGraphicsFormat = 2;  // 1: no appearance after the facets
constexpr size_t kGraphicsHeader = 16;
// A four-byte flags word and then four doubles: red, green, blue and transparency.
constexpr size_t kAppearanceBytes = 4 + 4 * 8;
constexpr size_t kFacetBytes = 12 * 8;

struct FILE_CLOSE {
  void operator()(FILE* f) const noexcept {
    if (f) std::fclose(f);
  }
};
using FILE_HANDLE = std::unique_ptr<FILE, FILE_CLOSE>;

// Little-endian: 0x01020304 is written 04 03 02 01.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}

void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xff);
}

// The bit pattern is copied unchanged, so the value read back is identical.
void put_double(std::string& out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  put_u64(out, bits);
}

// Length-prefixed by four bytes, no terminator, matching READER::text.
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
  // Always stamps format 2, so every section written here carries an appearance after its facets.
  put_u32(out, kGraphicsFormat);
  put_u64(out, count);
  return out;
}

void put_appearance(std::string& out, const GRAPHICS_APPEARANCE& a) {
  // Bit 0 marks a colour and bit 1 a transparency; all four values are written whatever the flags
  // say.
  put_u32(out, (a.has_color ? 1u : 0u) | (a.has_transparency ? 2u : 0u));
  put_double(out, a.color.red), put_double(out, a.color.green), put_double(out, a.color.blue);
  put_double(out, a.transparency);
}

// Reads little-endian values from a byte range; every read is checked
// against what is left, and a failure names the file and the section.
class READER {
public:
  // Holds a view only, so the bytes must outlive the reader.
  READER(std::string_view bytes, const std::string& name) : m_bytes(bytes), m_name(name) {}

  size_t left() const { return m_bytes.size() - m_at; }
  size_t at() const { return m_at; }

  [[noreturn]] void fail(const std::string& what) const {
    throw LIGHTWEIGHT_FILE_ERROR("The lightweight file " + m_name + " is " + what);
  }

  // Each read checks here first, so no read passes the end; a shortfall throws
  // LIGHTWEIGHT_FILE_ERROR.
  void need(size_t n, const char* what) const {
    if (left() < n) fail(std::string("truncated (") + what + ")");
  }

  uint64_t uint(int bytes, const char* what) {
    need(size_t(bytes), what);
    const uint64_t v = read_little_endian(m_bytes.data() + m_at, size_t(bytes));
    m_at += size_t(bytes);
    return v;
  }

  // Non-finite numbers are refused.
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

  // The section's format, from 1 to newest.
  uint32_t magic(const char* tag, const char* what, uint32_t newest = kFormat) {
    // newest defaults to kFormat, so the dummy record still accepts only format 1 while graphics
    // pass kGraphicsFormat and accept 1 or 2; format 0 is always refused.
    need(4, what);
    if (m_bytes.substr(m_at, 4) != std::string_view(tag, 4))
      fail(std::string("malformed (no ") + what + " where one belongs)");
    m_at += 4;
    uint64_t format = uint(4, what);
    if (format < 1 || format > newest)
      fail("of format " + std::to_string(format) + " in its " + what + ", which this host does not read");
    return uint32_t(format);
  }

private:
  std::string_view m_bytes;
  std::string m_name;
  size_t m_at = 0;
};

// One dummy file per process; written allows a single record between open and close.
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

// Needs an open file with no record yet; written is set only once write and flush have both
// succeeded.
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
  // Taken out of the handle before the reset so the reset does not close it unchecked; the state
  // is cleared even if fclose fails.
  FILE* f = d.file.release();
  std::string path = std::move(d.path);
  d = DUMMY_FILE{};
  if (std::fclose(f) != 0) throw std::runtime_error(system_error("Cannot close the dummy file", path, errno));
  return true;
}

// ---- encoding --------------------------------------------------------------------

std::string encode_dummy_record(const DUMMY_RECORD& record) {
  // Header "HXDB", format 1, body length; the body holds the three length-prefixed strings and the
  // version.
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

std::string encode_graphics(const std::vector<STL_FACET>& facets, const GRAPHICS_APPEARANCE& appearance) {
  // Two facets give 16 + 192 + 36 = 244 bytes.
  std::string out = graphics_header(facets.size());
  out.reserve(kGraphicsHeader + facets.size() * kFacetBytes + kAppearanceBytes);
  for (const STL_FACET& f : facets) put_facet(out, f);
  put_appearance(out, appearance);
  return out;
}

void write_graphics_file(const std::string& path, const std::vector<STL_FACET>& facets,
                         const GRAPHICS_APPEARANCE& appearance) {
  // Failures inside the block are stored, not thrown, so the file is closed at the block's end
  // before any removal.
  int error = 0;
  {
    FILE_HANDLE f(std::fopen(path.c_str(), "wbe"));
    if (!f) throw std::runtime_error(system_error("Cannot open the graphics file", path, errno));
    // In chunks: a million facets need no second copy of the whole section.
    std::string chunk = graphics_header(facets.size());
    const size_t per_chunk = 8192;
    // Runs at least once, so an empty list still writes header and appearance.
    for (size_t i = 0; i <= facets.size() && !error; i += per_chunk) {
      chunk.reserve(per_chunk * kFacetBytes + kGraphicsHeader);
      for (size_t k = i; k < std::min(facets.size(), i + per_chunk); ++k) put_facet(chunk, facets[k]);
      // True only on the last pass: with 8192 facets the first pass writes header and facets, and
      // a second pass with no facets writes the appearance alone; with 0 facets one pass writes
      // header and appearance.
      if (i + per_chunk > facets.size()) put_appearance(chunk, appearance);
      // errno may be 0 after a short write, hence the EIO fallback.
      if (std::fwrite(chunk.data(), 1, chunk.size(), f.get()) != chunk.size()) error = errno ? errno : EIO;
      chunk.clear();
    }
    if (!error && std::fflush(f.get()) != 0) error = errno ? errno : EIO;
    // release() gives the FILE to fclose so the handle does not close it twice.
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
  // The dummy record comes first and the graphics section must end the bytes; any deviation throws
  // LIGHTWEIGHT_FILE_ERROR.
  READER r(bytes, name);
  LIGHTWEIGHT_PACKAGE out;

  r.magic("HXDB", "dummy record");
  uint64_t length = r.uint(4, "dummy record");
  // Text reads are bounded by the whole range, not by end, so an overrun shows only in the
  // comparisons after the fields.
  r.need(size_t(length), "dummy record");
  size_t end = r.at() + size_t(length);
  out.record.sysid = r.text("dummy record");
  out.record.type = r.text("dummy record");
  out.record.cluster_name = r.text("dummy record");
  out.record.cluster_version = uint32_t(r.uint(4, "dummy record"));
  if (r.at() > end) r.fail("malformed (its dummy record is longer than it says)");
  if (r.at() < end) r.fail("malformed (its dummy record is shorter than it says)");

  const uint32_t format = r.magic("HXGR", "graphics", kGraphicsFormat);
  uint64_t count = r.uint(8, "graphics");
  if (count == 0) r.fail("malformed (its graphics hold no facet)");
  // Only format 2 carries the 36 appearance bytes. The following check tests left against tail
  // before subtracting so the subtraction cannot wrap, and divides so a huge count cannot
  // overflow.
  const size_t tail = format >= 2 ? kAppearanceBytes : 0;
  // Checked before allocating: the count must fit the bytes present.
  if (r.left() < tail || count > (r.left() - tail) / kFacetBytes)
    r.fail("truncated (graphics: " + std::to_string(count) + " facets announced)");
  // Exact size: a count of 2 in format 2 needs 2 × 96 + 36 = 228 bytes left.
  if (r.left() != count * kFacetBytes + tail) r.fail("malformed (bytes after its graphics)");
  out.facets.resize(size_t(count));
  for (STL_FACET& f : out.facets) {
    f.normal.x = r.real("graphics"), f.normal.y = r.real("graphics"), f.normal.z = r.real("graphics");
    for (POSITION3& p : f.corner) p.x = r.real("graphics"), p.y = r.real("graphics"), p.z = r.real("graphics");
  }
  // A format 1 section leaves out.appearance as constructed.
  if (format >= 2) {
    // Only bits 0 and 1 are read; other bits are ignored.
    const uint64_t flags = r.uint(4, "graphics");
    GRAPHICS_APPEARANCE& a = out.appearance;
    a.has_color = flags & 1u;
    a.has_transparency = flags & 2u;
    // Stored as doubles but narrowed to float here.
    a.color.red = float(r.real("graphics")), a.color.green = float(r.real("graphics"));
    a.color.blue = float(r.real("graphics"));
    a.transparency = float(r.real("graphics"));
  }
  return out;
}

LIGHTWEIGHT_PACKAGE read_lightweight_package(const std::string& path) {
  FILE_HANDLE f(std::fopen(path.c_str(), "rbe"));
  if (!f) throw LIGHTWEIGHT_FILE_ERROR(system_error("Cannot open the lightweight file", path, errno));
  struct stat st;
  // The size from fstat sizes the buffer, and only a regular file is read.
  if (::fstat(::fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
    throw LIGHTWEIGHT_FILE_ERROR("The lightweight file " + path + " is not a regular file");
  std::string bytes(size_t(st.st_size), '\0');
  // A short read alone throws nothing; only ferror does.
  size_t n = std::fread(bytes.data(), 1, bytes.size(), f.get());
  if (std::ferror(f.get())) throw LIGHTWEIGHT_FILE_ERROR(system_error("Cannot read the lightweight file", path, errno));
  bytes.resize(n);  // a file that shrank while read parses as truncated
  return parse_lightweight_package(bytes, path);
}
