// zip_records_test.cpp: the ZIP64 rewrite of saved 3MF packages: a package
// laid out as lib3mf writes it becomes classic and stays readable by lib3mf;
// classic archives are left alone; damaged archives are refused, never read
// past their end.
#include "../../fixtures/case_name.h"
#include "test_files.h"

#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/zip_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// Appends the n low bytes of v, least significant first, as ZIP fields are stored; put(s, 0x0102,
// 2) appends 0x02 then 0x01.
void put(std::string& s, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
}

// Stored entries with ZIP64 records as lib3mf 1.8.1 writes them: 0xFFFFFFFF
// sizes and a ZIP64 extra field in each local header, ZIP64 extra fields in
// the directory, a ZIP64 end record, its locator, and a classic end record
// whose directory offset is 0xFFFFFFFF.
std::string zip64_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Local headers go to out as each entry is written, and directory entries collect apart so the
  // directory can follow all the data.
  std::string out, directory;
  for (const auto& [name, data] : entries) {
    // Start of this entry's local header, which the directory entry records twice: once in 4 bytes
    // and once in its ZIP64 extra field.
    const uint64_t offset = out.size();
    put(out, 0x04034b50, 4);
    // 45 as the version needed, the value paired with ZIP64 records.
    put(out, 45, 2);
    put(out, 0, 2);  // flags
    put(out, 0, 2);  // stored
    put(out, 0, 4);  // time, date
    put(out, crc32(data), 4);
    // Both sizes marked full so a reader takes them from the ZIP64 extra field that follows the
    // name.
    put(out, 0xFFFFFFFF, 4);
    put(out, 0xFFFFFFFF, 4);
    put(out, name.size(), 2);
    // Extra field length 20: a 2-byte id, a 2-byte size and two 8-byte sizes.
    put(out, 20, 2);
    out += name;
    // Extra field id 1 with 16 bytes of data: uncompressed size, then compressed size.
    put(out, 1, 2);
    put(out, 16, 2);
    put(out, data.size(), 8);
    put(out, data.size(), 8);
    out += data;

    put(directory, 0x02014b50, 4);
    put(directory, 45, 2);
    put(directory, 45, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, crc32(data), 4);
    // The directory keeps real 32-bit sizes and offset here, yet still carries the 28-byte ZIP64
    // extra field (4-byte header, two sizes, offset).
    put(directory, data.size(), 4);
    put(directory, data.size(), 4);
    put(directory, name.size(), 2);
    put(directory, 28, 2);
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, offset, 4);
    directory += name;
    put(directory, 1, 2);
    put(directory, 24, 2);
    put(directory, data.size(), 8);
    put(directory, data.size(), 8);
    put(directory, offset, 8);
  }
  // Where the directory starts; the ZIP64 end record stores it.
  const uint64_t directory_offset = out.size();
  out += directory;
  // Offset of the ZIP64 end record, which the locator points back to.
  const uint64_t record = out.size();
  put(out, 0x06064b50, 4);
  // Record size counting only the bytes after this field: 56 in all minus 12 gives 44.
  put(out, 44, 8);
  put(out, 45, 2);
  put(out, 45, 2);
  put(out, 0, 4);
  put(out, 0, 4);
  put(out, entries.size(), 8);
  put(out, entries.size(), 8);
  put(out, directory.size(), 8);
  put(out, directory_offset, 8);
  // The locator: disk of the record, its offset and a total of one disk.
  put(out, 0x07064b50, 4);
  put(out, 0, 4);
  put(out, record, 8);
  put(out, 1, 4);
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, entries.size(), 2);
  put(out, entries.size(), 2);
  put(out, directory.size(), 4);
  // The classic end record leaves the directory offset full, so readers must follow the locator.
  put(out, 0xFFFFFFFF, 4);
  put(out, 0, 2);
  return out;
}

// One triangle, so a loaded package shows a triangle count of 1.
const char* const kModel =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"millimeter\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">"
    "<resources><object id=\"1\" type=\"model\"><mesh><vertices>"
    "<vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/>"
    "</vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object></resources>"
    "<build><item objectid=\"1\"/></build></model>";

// The three parts a package needs: content types, a relationship to the model, and the model.
std::vector<std::pair<std::string, std::string>> package_entries() {
  return {{"[Content_Types].xml",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"model\" ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/>"
           "</Types>"},
          {"_rels/.rels",
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
           "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>"},
          {"3D/3dmodel.model", kModel}};
}

// A single file of three entries is built with ZIP64 records; the rewrite must drop every ZIP64
// mark and keep the package loadable.
TEST(DropZip64Records, Lib3mfLayoutBecomesClassicAndStaysReadable) {
  const std::string in = zip64_archive(package_entries());
  std::string out;
  ASSERT_TRUE(drop_zip64_records(in, out));
  EXPECT_EQ(out.find(std::string("PK\x06\x06", 4)), std::string::npos) << "ZIP64 end record left";
  EXPECT_EQ(out.find(std::string("PK\x06\x07", 4)), std::string::npos) << "ZIP64 locator left";
  // The search covers the whole archive, so it would also hit 0xFF bytes in entry data; the XML
  // entries here have none.
  EXPECT_EQ(out.find(std::string("\xFF\xFF\xFF\xFF", 4)), std::string::npos) << "a size or offset left full";

  const std::string path = scratch_path("classic.3mf");
  write_file(path, out);
  auto model = Lib3mfAdapter::GetInstance()->LoadModel(wide(path), LIB3MF_CONTENT_3MF, nullptr);
  auto meshes = model->GetMeshObjects();
  ASSERT_TRUE(meshes->MoveNext());
  EXPECT_EQ(meshes->GetCurrentMeshObject()->GetTriangleCount(), 1u);

  std::string again;
  // Returning false on a second pass shows that classic input produces no rewrite.
  EXPECT_FALSE(drop_zip64_records(out, again)) << "a classic archive is left alone";
}

TEST(DropZip64Records, FileIsRewrittenInPlace) {
  const std::string path = scratch_path("in_place.3mf");
  write_file(path, zip64_archive(package_entries()));
  EXPECT_TRUE(drop_zip64_records_in_file(path));
  // The file is already classic after the first call, so a second call reports no change; a
  // missing file throws.
  EXPECT_FALSE(drop_zip64_records_in_file(path));
  EXPECT_THROW(drop_zip64_records_in_file(scratch_path("no_such.3mf")), std::runtime_error);
}

// A label for the failure message and a function that damages a copy of the one-entry archive.
struct DAMAGE_CASE {
  const char* fault;
  std::string (*damage)(std::string archive);
};

// Overwrites n bytes little-endian in place; at + n must lie within s.
void set(std::string& s, std::size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) s[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

// Offsets within the archive of one entry, "x" with data "yz".
constexpr std::size_t kLocator = 30 + 1 + 20 + 2 + 46 + 1 + 28 + 56;
// For "x"/"yz": local header 30+1+20 plus 2 data bytes = 53, directory entry 46+1+28 = 75, so the
// ZIP64 record starts at 128 and the 56-byte record puts the locator at 184.
constexpr std::size_t kRecord = kLocator - 56;
// The single directory entry follows the 53-byte local header and its data.
constexpr std::size_t kDirectory = 30 + 1 + 20 + 2;

class DropZip64RecordsDamaged : public ::testing::TestWithParam<DAMAGE_CASE> {};

TEST_P(DropZip64RecordsDamaged, IsRefused) {
  const DAMAGE_CASE& c = GetParam();
  const std::string archive = c.damage(zip64_archive({{"x", "yz"}}));
  std::string out;
  EXPECT_THROW(drop_zip64_records(archive, out), std::runtime_error) << c.fault;
  // A refused archive must leave out untouched, so no partial output escapes.
  EXPECT_TRUE(out.empty()) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DropZip64RecordsDamaged,
    ::testing::Values(
        DAMAGE_CASE{"empty file", [](std::string) { return std::string(); }},
        DAMAGE_CASE{"no zip at all", [](std::string) { return std::string(200, 'a'); }},
        DAMAGE_CASE{"cut before the end record", [](std::string a) { return a.substr(0, a.size() - 10); }},
        DAMAGE_CASE{"locator points past the end",
                    [](std::string a) {
                      set(a, kLocator + 8, a.size() + 100, 8);
                      // Locator field at +8 holds the ZIP64 record's offset.
                      return a;
                    }},
        DAMAGE_CASE{"directory offset past the end",
                    [](std::string a) {
                      set(a, kRecord + 48, uint64_t(1) << 40, 8);
                      // +48 in the ZIP64 record is the directory offset; 2^40 lies far beyond the
                      // archive.
                      return a;
                    }},
        DAMAGE_CASE{"a billion entries",
                    [](std::string a) {
                      set(a, kRecord + 32, 1000000000, 8);
                      // +32 is the total entry count, far more than the 75-byte directory can
                      // hold.
                      return a;
                    }},
        DAMAGE_CASE{"local header offset into the directory",
                    [](std::string a) {
                      set(a, kDirectory + 42, kDirectory, 4);
                      // +42 in the directory entry is the local header offset; 53 points at the
                      // directory's own signature.
                      return a;
                    }},
        DAMAGE_CASE{"entry data longer than the archive",
                    [](std::string a) {
                      set(a, kDirectory + 20, 0x7FFFFFF0, 4);
                      // +20 is the compressed size, near 2 GiB for an archive of a few hundred
                      // bytes.
                      return a;
                    }},
        DAMAGE_CASE{"extra field longer than its entry",
                    [](std::string a) {
                      set(a, kDirectory + 30, 0xFFF0, 2);
                      // +30 is the extra field length, which would run past the entry.
                      return a;
                    }}),
    case_name<DAMAGE_CASE>);

}  // namespace
