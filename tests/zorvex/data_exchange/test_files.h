// test_files.h: scratch files for the data-exchange tests: a private folder
// per test program, byte-exact file writing, binary STL records and small 3MF
// packages made from hand-written model XML (so the 3MF side of a test does
// not come from the code under test).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// A path (UTF-8) inside this program's scratch folder, made on first use.
std::string scratch_path(const std::string& name);
std::wstring wide(const std::string& utf8_path);

void write_file(const std::string& path, const std::string& bytes);
// The file's bytes (none when it cannot be read).
std::string file_text(const std::string& path);
// The names of the files in dir, sorted.
std::vector<std::string> names_in(const std::string& dir);

// A FIFO at path, removed with this object. A reader that opens it is let go
// (it reads an empty file) rather than left waiting for ever for a writer, so
// a test of code that should not open it fails instead of hanging.
class FIFO_FILE {
public:
  explicit FIFO_FILE(std::string path);
  ~FIFO_FILE();
  const std::string& path() const { return m_path; }

private:
  std::string m_path;
  std::atomic<bool> m_done{false};
  std::thread m_release;
};

// The CRC-32 of a zip entry's data.
uint32_t crc32(const std::string& data);

// A binary STL: 80-byte header (its first bytes given), the count, the records.
struct BIN_FACET {
  float values[12];  // normal, corner 1, corner 2, corner 3
  std::string attribute_bytes;
  // The record's 16-bit field: the count of attribute bytes when negative,
  // else this value (data such as a colour; no attribute bytes follow).
  int32_t field = -1;
};
std::string binary_stl(const std::vector<BIN_FACET>& facets, uint32_t count,
                       const std::string& header_start = "binary");

// Binary STL files like those of writers that keep data in every record's
// 16-bit field, each exactly 84 + 50 x count bytes long:
// a closed 5 x 5 x 4 box of 260 facets and 132 corners with "COLOR=" and a
// colour in the header and a 15-bit colour in every field;
// a closed 149 x 3 torus of 894 facets and 447 corners with two spaces
// (0x2020) as filler in every field.
std::string colour_box_stl();
std::string filler_torus_stl();

// How a zip writer lays out its entries: PLAIN puts sizes and checksum in the
// local headers; STREAMED is zip writing to a pipe: a data descriptor after
// each entry's data, the local header keeping only the uncompressed size
// (libzip's strict test calls that inconsistent).
enum class ZIP_LAYOUT { PLAIN, STREAMED };
// A zip archive of the entries (name, data) in order, stored or deflated.
std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate = false,
                        ZIP_LAYOUT layout = ZIP_LAYOUT::PLAIN);

inline const std::string kModelRelationshipType = "http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel";
inline const std::string kThumbnailRelationshipType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail";
// One relationship element of a .rels part.
std::string relationship_xml(const std::string& target, const std::string& type, const std::string& id = "rel0");
// A 3MF package: content types, _rels/.rels holding the relationships, then
// the parts (name, data).
std::string package_3mf(const std::string& relationships, const std::vector<std::pair<std::string, std::string>>& parts,
                        bool deflate = false, ZIP_LAYOUT layout = ZIP_LAYOUT::PLAIN);
// A 3MF package (stored zip) whose 3D/3dmodel.model is model_xml.
void write_3mf(const std::string& path, const std::string& model_xml);

// The independent 3MF samples, or "" when they are not on this machine (a
// test that needs them then fails: a run without them has not checked them).
std::string sample_3mf(const std::string& relative);

// The path of a real CAD mesh of the shared test data (real-cad), read from
// beside the project's tree and kept out of it; empty when it is not there.
std::string real_cad_mesh(const std::string& name);
