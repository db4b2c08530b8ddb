// test_files.cpp: scratch files for the data-exchange tests (see test_files.h).
#include "test_files.h"

#include "host/kernel/services/error_report.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The scratch folder, removed when the program ends.
struct SCRATCH_DIR {
  std::string path;
  SCRATCH_DIR() {
    auto d = std::filesystem::temp_directory_path() /
             ("zvx_dx_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    path = d.string();
  }
  ~SCRATCH_DIR() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The folder is a function-local static, so it is made on the first call and removed by the
// destructor when the program exits, after every test in the process is done with it.
const std::string& scratch_dir() {
  static const SCRATCH_DIR dir;
  return dir.path;
}

// Little-endian: the low byte goes first, so 0x1234 appends 0x34 then 0x12; only the low 16 bits
// of v are kept.
void put_u16(std::string& s, uint32_t v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void put_u32(std::string& s, uint32_t v) {
  put_u16(s, v & 0xFFFF);
  put_u16(s, v >> 16);
}

}  // namespace

// The first call creates the scratch folder, so any path taken from here lies in an existing
// directory.
std::string scratch_path(const std::string& name) { return scratch_dir() + "/" + name; }

std::wstring wide(const std::string& utf8_path) { return hx_widen(utf8_path); }

void write_file(const std::string& path, const std::string& bytes) {
  // trunc makes every call replace the whole file, so no bytes from an earlier write remain.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // The stream state is checked once after the write, so this throws both when the open failed and
  // when the write failed.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // When the open fails the iterator is already at its end, so an unreadable file yields an empty
  // string rather than an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator visits entries in no set order, so the names are sorted to let tests
  // compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

FIFO_FILE::FIFO_FILE(std::string path) : m_path(std::move(path)) {
  // Any earlier file at the path is removed first, because mkfifo fails when the path already
  // exists.
  std::remove(m_path.c_str());
  if (::mkfifo(m_path.c_str(), 0600) != 0) throw std::runtime_error("cannot make the FIFO " + m_path);
  // The lambda reads m_done, which is declared before m_release, so the flag is already
  // initialised when the thread starts.
  m_release = std::thread([this] {
    while (!m_done) {
      // Opening the writing end succeeds only while a reader waits in its open.
      const int fd = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
      // With O_NONBLOCK the open fails at once when no reader waits; when it succeeds, closing it
      // again gives the waiting reader end-of-file.
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

FIFO_FILE::~FIFO_FILE() {
  // The flag stops the loop within one 20 ms sleep, and join must finish before the FIFO is
  // removed so the thread never reopens a deleted path.
  m_done = true;
  m_release.join();
  std::remove(m_path.c_str());
}

std::string binary_stl(const std::vector<BIN_FACET>& facets, uint32_t count,
                       const std::string& header_start) {
  // The header is zero-filled, and header_start is cut to 80 bytes, so a short text such as
  // "binary" leaves the rest of the header as zero bytes.
  std::string out(80, '\0');
  std::memcpy(out.data(), header_start.data(), std::min<std::size_t>(80, header_start.size()));
  // The count is written exactly as passed and is not checked against facets.size(), so a
  // mismatched count can be produced on purpose.
  put_u32(out, count);
  for (const BIN_FACET& f : facets) {
    for (float v : f.values) {
      uint32_t bits;
      std::memcpy(&bits, &v, 4);
      put_u32(out, bits);
    }
    // A negative field writes the attribute byte count, otherwise field's low 16 bits; each record
    // is then 48 bytes of floats, 2 bytes of field and the attribute bytes.
    put_u16(out, f.field < 0 ? uint32_t(f.attribute_bytes.size()) : uint32_t(f.field));
    out += f.attribute_bytes;
  }
  return out;
}

namespace {

using POINT = std::array<float, 3>;

BIN_FACET facet_of(const POINT& a, const POINT& b, const POINT& c, int32_t field) {
  // The normal is left as zeros; only the three corners are filled in.
  BIN_FACET f{{0, 0, 0, a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]}, "", field};
  return f;
}

// Two facets per grid square of the face at fixed axis k and value w, the
// square's corners in outward order.
void grid_face(std::vector<POINT>& quads, int k, float w, int nu, int nv, bool flip) {
  // u and v follow k cyclically, so for k = 2 the square spans x and y and the counter-clockwise
  // corners 0..3 face +z.
  const int u = (k + 1) % 3, v = (k + 2) % 3;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j) {
      POINT q[4];
      const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
      for (int c = 0; c < 4; ++c) {
        q[c][k] = w;
        q[c][u] = float(i + du[c]);
        q[c][v] = float(j + dv[c]);
      }
      // Swapping corners 1 and 3 reverses the winding, which turns the face at w = 0 to point
      // towards -k.
      if (flip) std::swap(q[1], q[3]);
      for (const POINT& p : q) quads.push_back(p);
    }
}

}  // namespace

std::string colour_box_stl() {
  // Faces perpendicular to x and y hold 5 x 4 squares and those perpendicular to z hold 5 x 5, so
  // the six faces give 2 x (20 + 20 + 25) = 130 squares and 260 facets.
  const int n[3] = {5, 5, 4};
  std::vector<POINT> quads;
  for (int k = 0; k < 3; ++k) {
    const int u = (k + 1) % 3, v = (k + 2) % 3;
    grid_face(quads, k, 0.0f, n[u], n[v], true);
    grid_face(quads, k, float(n[k]), n[u], n[v], false);
  }
  std::vector<BIN_FACET> facets;
  for (std::size_t q = 0; q < quads.size(); q += 4) {
    // 5 bits each of blue, green and red; bit 15 clear: the facet's own colour.
    const int32_t colour = int32_t((q / 4 * 7) % 0x8000);
    // For square 3 the colour is 21, and the second facet gets 21 ^ 0x1F = 10; both stay below
    // 0x8000, so bit 15 stays clear.
    facets.push_back(facet_of(quads[q], quads[q + 1], quads[q + 2], colour));
    facets.push_back(facet_of(quads[q], quads[q + 2], quads[q + 3], colour ^ 0x1F));
  }
  std::string header = "COLOR=";
  header += std::string("\x80\x40\x20\xff", 4);
  header += " MATERIAL=";
  return binary_stl(facets, uint32_t(facets.size()), header);
}

std::string filler_torus_stl() {
  const int around = 149, tube = 3;
  const double pi = 3.14159265358979323846;
  auto point = [&](int i, int j) {
    // i % around and j % tube make index 149 the same point as 0, so the last ring of facets
    // shares corners with the first and the surface closes.
    const double a = 2 * pi * (i % around) / around, b = 2 * pi * (j % tube) / tube;
    const double r = 10 + 3 * std::cos(b);
    return POINT{float(r * std::cos(a)), float(r * std::sin(a)), float(3 * std::sin(b))};
  };
  std::vector<BIN_FACET> facets;
  for (int i = 0; i < around; ++i)
    for (int j = 0; j < tube; ++j) {
      facets.push_back(facet_of(point(i, j), point(i + 1, j), point(i + 1, j + 1), 0x2020));
      facets.push_back(facet_of(point(i, j), point(i + 1, j + 1), point(i, j + 1), 0x2020));
    }
  return binary_stl(facets, uint32_t(facets.size()), "Exported mesh");
}

std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate,
                        ZIP_LAYOUT layout) {
  const bool streamed = layout == ZIP_LAYOUT::STREAMED;
  std::string out, directory;
  for (const auto& [name, data] : entries) {
    // The entry's offset is taken before its local header is written, because the central
    // directory must point at that header.
    const uint32_t offset = uint32_t(out.size());
    // The checksum is taken over the uncompressed data, whether the entry is stored or deflated.
    const uint32_t crc = crc32(data);
    std::string stored = data;
    if (deflate) {  // raw deflate, as zip writers store it
      z_stream z{};
      // A negative window size makes zlib write raw deflate with no zlib header or trailer.
      deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      // deflateBound gives an output size that fits all of the compressed data, so one Z_FINISH
      // call produces the whole stream.
      stored.assign(deflateBound(&z, uLong(data.size())), '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z.avail_in = uInt(data.size());
      z.next_out = reinterpret_cast<Bytef*>(stored.data());
      z.avail_out = uInt(stored.size());
      ::deflate(&z, Z_FINISH);
      stored.resize(z.total_out);
      deflateEnd(&z);
    }
    // The same field layout serves both the local header and the central entry; they differ only
    // when streamed, where the local header leaves the checksum and compressed size as zero.
    const auto header = [&](bool local) {
      std::string h;
      put_u16(h, 20);  // version needed
      put_u16(h, streamed ? 8 : 0);  // flags: a data descriptor follows
      // Method 8 is deflate and 0 is stored.
      put_u16(h, deflate ? 8 : 0);
      put_u16(h, 0);     // time
      put_u16(h, 0x21);  // date 1980-01-01
      put_u32(h, streamed && local ? 0 : crc);
      put_u32(h, streamed && local ? 0 : uint32_t(stored.size()));
      put_u32(h, uint32_t(data.size()));
      put_u16(h, uint32_t(name.size()));
      put_u16(h, 0);  // extra length
      return h;
    };
    put_u32(out, 0x04034b50);
    out += header(true) + name + stored;
    // When streamed, the data descriptor comes right after the data and carries the checksum and
    // sizes that the local header left out.
    if (streamed) {
      put_u32(out, 0x08074b50);
      put_u32(out, crc);
      put_u32(out, uint32_t(stored.size()));
      put_u32(out, uint32_t(data.size()));
    }
    put_u32(directory, 0x02014b50);
    put_u16(directory, 20);  // version made by
    // The central entry reuses header(false), which starts at "version needed" and always carries
    // the real checksum and sizes.
    directory += header(false);
    put_u16(directory, 0);  // comment length
    put_u16(directory, 0);  // disk
    put_u16(directory, 0);  // internal attributes
    put_u32(directory, 0);  // external attributes
    put_u32(directory, offset);
    directory += name;
  }
  const uint32_t directory_offset = uint32_t(out.size());
  out += directory;
  // End-of-central-directory record: both disk numbers are 0, the entry count appears twice (this
  // disk and in total), then the directory size and offset, then a zero comment length.
  put_u32(out, 0x06054b50);
  put_u16(out, 0);
  put_u16(out, 0);
  put_u16(out, uint32_t(entries.size()));
  put_u16(out, uint32_t(entries.size()));
  put_u32(out, uint32_t(directory.size()));
  put_u32(out, directory_offset);
  put_u16(out, 0);
  return out;
}

std::string relationship_xml(const std::string& target, const std::string& type, const std::string& id) {
  // The arguments are inserted exactly as given, with no escaping, so they must already be valid
  // attribute text.
  return "<Relationship Target=\"" + target + "\" Id=\"" + id + "\" Type=\"" + type + "\"/>";
}

std::string package_3mf(const std::string& relationships, const std::vector<std::pair<std::string, std::string>>& parts,
                        bool deflate, ZIP_LAYOUT layout) {
  const std::string content_types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
      "<Default Extension=\"model\" "
      "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>";
  // The content types part comes first and _rels/.rels second, before the caller's parts.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"[Content_Types].xml", content_types},
      {"_rels/.rels", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                          relationships + "</Relationships>"}};
  entries.insert(entries.end(), parts.begin(), parts.end());
  return zip_archive(entries, deflate, layout);
}

void write_3mf(const std::string& path, const std::string& model_xml) {
  // This uses the defaults: relationship id "rel0", stored entries and the plain layout.
  write_file(path, package_3mf(relationship_xml("/3D/3dmodel.model", kModelRelationshipType),
                               {{"3D/3dmodel.model", model_xml}}));
}

std::string sample_3mf(const std::string& relative) {
  const std::string path = std::string(ZVX_SOURCE_ROOT) + "/../shared/testdata/3mf-samples/" + relative;
  // A missing file gives an empty path rather than an exception, and the caller decides what to do
  // with it.
  return std::filesystem::exists(path) ? path : std::string();
}

std::string real_cad_mesh(const std::string& name) {
  const std::string path = std::string(ZVX_SOURCE_ROOT) + "/../shared/testdata/real-cad/" + name;
  return std::filesystem::exists(path) ? path : std::string();
}

uint32_t crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    // The mask 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is XORed in only after shifting out a 1 bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  // The register starts as all ones and is inverted at the end, as zip's CRC-32 requires.
  return ~crc;
}
