// The host's lightweight store without Lisp: package files read back exactly
// and refused cleanly when damaged, the one dummy file, part graphics kept by
// checkpoints, and host programs run with an argument vector (hxcat).
#include "tests/fixtures/case_name.h"
#include "host/kernel/services/host_program.h"
#include "host/kernel/model/lightweight_store.h"
#include "host/kernel/model/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

namespace fs = std::filesystem;

namespace {

// The second facet's coordinates have no short exact decimal form (0.1, 1.0 / 3) and span wide
// magnitudes (-1e9, 2.5e-7), so exact-equality read-back checks that each double passes through
// unchanged.
std::vector<STL_FACET> two_facets() {
  STL_FACET a{{0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
  STL_FACET b{{0, 0, -1}, {{0.1, 0.2, 0.3}, {-1e9, 2.5e-7, 3}, {1.0 / 3, 2, 4}}};
  return {a, b};
}

// A package is a dummy record followed by the graphics section; the damage cases cut, extend or
// overwrite bytes of this string.
std::string package_bytes() {
  return encode_dummy_record({"0A-01", "P", "cluster-0A-01", 1}) + encode_graphics(two_facets());
}

// A folder of its own per test, removed afterwards.
struct TEMP_DIR {
  // Joining the process id and the current test's name keeps concurrent runs and different tests
  // out of each other's folders.
  fs::path path = fs::temp_directory_path() / ("hx-lw-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TEMP_DIR() { fs::create_directories(path); }
  // remove_all deletes the whole tree, including files a failing test left behind.
  ~TEMP_DIR() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
};

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this a string construction rather than a function declaration; a
  // file that cannot be opened reads as an empty string, so a missing output and an empty one
  // compare alike.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LightweightPackage, ReadsBackTheRecordAndEveryCoordinateExactly) {
  LIGHTWEIGHT_PACKAGE p = parse_lightweight_package(package_bytes(), "x.hxpc");
  EXPECT_EQ(p.record.sysid, "0A-01");
  EXPECT_EQ(p.record.type, "P");
  EXPECT_EQ(p.record.cluster_name, "cluster-0A-01");
  EXPECT_EQ(p.record.cluster_version, 1u);
  auto want = two_facets();
  ASSERT_EQ(p.facets.size(), want.size());
  // Coordinates are compared with EXPECT_EQ, not a tolerance, so any rounding in encoding or
  // parsing fails.
  for (size_t i = 0; i < want.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(p.facets[i].corner[k].x, want[i].corner[k].x);
      EXPECT_EQ(p.facets[i].corner[k].y, want[i].corner[k].y);
      EXPECT_EQ(p.facets[i].corner[k].z, want[i].corner[k].z);
    }
  // Only the second facet's normal is checked, the one whose z is negative.
  EXPECT_EQ(p.facets[1].normal.z, -1.0);
}

// A lightweight part made from the graphics shows the part's colour; files
// written before the graphics carried it still read, without one.
TEST(LightweightPackage, KeepsThePartsColourAndTransparencyAndReadsTheEarlierFormat) {
  GRAPHICS_APPEARANCE appearance;
  appearance.has_color = true;
  appearance.color = {0.2f, 0.4f, 0.6f};
  appearance.has_transparency = true;
  appearance.transparency = 0.25f;
  const std::string record = encode_dummy_record({"0A-01", "P", "cluster-0A-01", 1});
  EXPECT_EQ(parse_lightweight_package(record + encode_graphics(two_facets(), appearance), "x.hxpc").appearance,
            appearance);

  std::string earlier = encode_graphics(two_facets());
  // Cutting 36 bytes drops the appearance block that encode_graphics appends after the facets.
  earlier.resize(earlier.size() - 36);  // no appearance after the facets
  // Byte 4 of the graphics section is set to 1 to mark the shortened section as the earlier
  // format, which the parser must then accept with two facets.
  earlier[4] = 1;
  const LIGHTWEIGHT_PACKAGE p = parse_lightweight_package(record + earlier, "x.hxpc");
  EXPECT_EQ(p.facets.size(), 2u);
  // A default-constructed appearance stands for no colour and no transparency.
  EXPECT_EQ(p.appearance, GRAPHICS_APPEARANCE{});
}

// fault labels the case in failure messages, damage turns the intact package bytes into damaged
// ones, and says is a substring the error text must contain.
struct DAMAGE_CASE {
  const char* fault;
  std::function<std::string(std::string)> damage;
  const char* says;
};

class DamagedPackage : public ::testing::TestWithParam<DAMAGE_CASE> {};

TEST_P(DamagedPackage, IsRefusedWithTheFileNamed) {
  const DAMAGE_CASE& c = GetParam();
  try {
    // The name, with its space, appears only in the error message; the bytes come from memory, so
    // no file is opened.
    parse_lightweight_package(c.damage(package_bytes()), "/tmp/bad file.hxpc");
    // Reached only if parsing returned; an exception of another type leaves the try block and the
    // test fails.
    FAIL() << c.fault << ": accepted";
  } catch (const LIGHTWEIGHT_FILE_ERROR& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("/tmp/bad file.hxpc"), std::string::npos) << c.fault << ": " << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.fault << ": " << text;
  }
}

// kRecord is the offset where the graphics section begins, so kRecord + n addresses byte n of that
// section.
const size_t kRecord = encode_dummy_record({"0A-01", "P", "cluster-0A-01", 1}).size();

// s is taken by value so each damage lambda returns a changed copy.
std::string set_byte(std::string s, size_t at, char v) {
  s[at] = v;
  return s;
}

// Because the message is matched as a substring, cases expecting plain "truncated" also pass on a
// message that names the truncated section. The empty-file, no-facet and NaN cases ignore the
// input and build their own bytes, so kRecord offsets are not used in them.
INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedPackage,
    ::testing::Values(
        DAMAGE_CASE{"empty file", [](std::string) { return std::string(); }, "truncated"},
        DAMAGE_CASE{"the record alone: hxcat lost its second input", [](std::string s) { return s.substr(0, kRecord); },
                    "truncated (graphics)"},
        DAMAGE_CASE{"cut inside the last facet", [](std::string s) { return s.substr(0, s.size() - 5); }, "truncated"},
        DAMAGE_CASE{"cut inside the record's strings", [](std::string s) { return s.substr(0, 20); }, "truncated"},
        DAMAGE_CASE{"a byte after the graphics", [](std::string s) { return s + "x"; }, "bytes after"},
        DAMAGE_CASE{"not a package (an STL file)", [](std::string s) { return "solid x\n" + s; }, "no dummy record"},
        DAMAGE_CASE{"graphics tag damaged", [](std::string s) { return set_byte(s, kRecord, 'Y'); }, "no graphics"},
        DAMAGE_CASE{"a later format", [](std::string s) { return set_byte(s, 4, 2); }, "of format 2"},
        DAMAGE_CASE{"record length too short for its strings", [](std::string s) { return set_byte(s, 8, 4); },
                    "longer than it says"},
        DAMAGE_CASE{"record length beyond the file", [](std::string s) { return set_byte(s, 11, 0x7f); },
                    "truncated (dummy record)"},
        DAMAGE_CASE{"a string length beyond the record", [](std::string s) { return set_byte(s, 15, 0x7f); },
                    "truncated"},
        DAMAGE_CASE{"facet count huge: checked before allocating",
                    [](std::string s) { return set_byte(s, kRecord + 15, 0x7f); }, "facets announced"},
        DAMAGE_CASE{"facet count one too many", [](std::string s) { return set_byte(s, kRecord + 8, 3); },
                    "truncated"},
        DAMAGE_CASE{"no facets", [](std::string s) { return encode_dummy_record({"a", "P", "c", 1}) + encode_graphics({}); },
                    "no facet"},
        DAMAGE_CASE{"a NaN corner",
                    [](std::string s) {
                      auto f = two_facets();
                      // One NaN coordinate is encoded normally, so only the parser's finiteness
                      // check can refuse the package.
                      f[1].corner[2].y = std::numeric_limits<double>::quiet_NaN();
                      return encode_dummy_record({"a", "P", "c", 1}) + encode_graphics(f);
                    },
                    "not finite"}),
    case_name<DAMAGE_CASE>);

TEST(LightweightPackage, MissingFileOrAFolderIsRefusedByName) {
  TEMP_DIR dir;
  // One path lies under a folder that does not exist, the other is an existing directory; each
  // must be refused with its own path in the message.
  for (const std::string& path : {std::string("/nonexistent/lw.hxpc"), dir.path.string()}) {
    try {
      read_lightweight_package(path);
      FAIL() << path;
    } catch (const LIGHTWEIGHT_FILE_ERROR& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  // A good file in the same folder then reads, so the refusals above depended on the path alone.
  write_file(dir.file("good.hxpc"), package_bytes());
  EXPECT_EQ(read_lightweight_package(dir.file("good.hxpc")).facets.size(), 2u);
}

TEST(DummyFile, RefusesMisuseAndReleasesAnAbandonedFile) {
  TEMP_DIR dir;
  // The dummy file is state shared across calls, so anything left open earlier is closed first and
  // the result is ignored.
  hx_db_close_dummy_file();
  EXPECT_FALSE(hx_db_close_dummy_file()) << "nothing open";
  EXPECT_THROW(hx_db_generate_dummy({"s", "P", "c", 1}), std::runtime_error) << "no open file";
  EXPECT_THROW(hx_db_open_dummy_file(dir.file("no/such/folder")), std::runtime_error);

  // Opening while another dummy file is open is accepted; the abandoned file is released and "d"
  // becomes the open one.
  hx_db_open_dummy_file(dir.file("abandoned"));  // an error left it open
  hx_db_open_dummy_file(dir.file("d"));
  hx_db_generate_dummy({"s", "P", "c", 7});
  EXPECT_THROW(hx_db_generate_dummy({"s", "P", "c", 7}), std::runtime_error) << "one record per file";
  EXPECT_TRUE(hx_db_close_dummy_file());
  EXPECT_FALSE(hx_db_close_dummy_file());
  // The file holds exactly one encoded record, the one with version 7.
  EXPECT_EQ(read_file(dir.file("d")), encode_dummy_record({"s", "P", "c", 7}));
}

TEST(GraphicsFile, WritesTheSectionAndLeavesNoFileWhenItCannot) {
  TEMP_DIR dir;
  write_graphics_file(dir.file("g"), two_facets());
  EXPECT_EQ(read_file(dir.file("g")), encode_graphics(two_facets()));
  // A write into a missing folder throws and leaves no partial file.
  EXPECT_THROW(write_graphics_file(dir.file("missing/g"), two_facets()), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir.file("missing/g")));
}

TEST(PartGraphics, CheckpointsRestoreThemAndInstancesShareThem) {
  MODEL m;
  auto* part = static_cast<NPART3*>(m.create_parcel(PARCEL_KIND::PART));
  // The checkpoint is set before the graphics so that returning to it removes them.
  CHECKPOINT* before = m.set_checkpoint();
  m.set_graphics(part, std::make_shared<const std::vector<STL_FACET>>(two_facets()));
  EXPECT_TRUE(part->shared_data()->lightweight());
  NPARCEL* instance = m.create_instance(part);
  // Instances share the part's data, so they hold the same graphics pointer.
  EXPECT_EQ(instance->shared_data()->graphics(), part->shared_data()->graphics());
  m.insert_child(m.root(), -1, part, true);
  EXPECT_NE(m.tree_text().find("[lightweight part]"), std::string::npos) << m.tree_text();
  // Returning clears the graphics, and the part stops counting as lightweight.
  m.return_to_checkpoint(before);
  EXPECT_FALSE(part->shared_data()->graphics());
  EXPECT_FALSE(part->shared_data()->lightweight());
}

// ---- host programs ---------------------------------------------------------------

TEST(HostProgram, HxcatJoinsFilesWhoseNamesAShellWouldSplit) {
  TEMP_DIR dir;
  // Spaces, semicolons, quotes, $( ) and & would split arguments or run commands if passed through
  // a shell; a "hacked" file appearing would show that a shell ran them.
  const std::string a = dir.file("a b;touch hacked 'q'\".dat"), b = dir.file("$(echo x) & b");
  write_file(a, "first|");
  write_file(b, "second");
  const std::string out = dir.file("out put;.hxpc");
  // The third argument names the output file; status 0 means both inputs were joined into it.
  EXPECT_EQ(hx_run_host_program("hxcat", {a, b}, &out), 0);
  EXPECT_EQ(read_file(out), "first|second");
  EXPECT_FALSE(fs::exists(dir.path / "hacked"));
  EXPECT_FALSE(fs::exists("hacked"));
}

TEST(HostProgram, FailuresAreAStatusOrAnError) {
  TEMP_DIR dir;
  write_file(dir.file("a"), "first");
  const std::string out = dir.file("out");
  // A missing input gives status 1, and the output stays empty because both inputs are opened
  // before anything is written.
  EXPECT_EQ(hx_run_host_program("hxcat", {dir.file("a"), dir.file("missing")}, &out), 1) << "missing input";
  EXPECT_EQ(read_file(out), "") << "nothing written before both inputs opened";
  // One input instead of two is a wrong call, status 2.
  EXPECT_EQ(hx_run_host_program("hxcat", {dir.file("a")}, &out), 2) << "wrong call";
  // An unknown program is an exception, not a status.
  EXPECT_THROW(hx_run_host_program("no-such-program", {}, &out), std::runtime_error);
  // Program names containing a slash, absolute or relative, are refused with an exception.
  EXPECT_THROW(hx_run_host_program("/bin/sh", {"-c", "true"}, nullptr), std::runtime_error) << "a path";
  EXPECT_THROW(hx_run_host_program("../bin/hxcat", {}, nullptr), std::runtime_error) << "a path";
  // Where /dev/full exists, every write to it fails for lack of space, so hxcat must report status
  // 1.
  if (fs::exists("/dev/full")) {
    const std::string full = "/dev/full";
    EXPECT_EQ(hx_run_host_program("hxcat", {dir.file("a"), dir.file("a")}, &full), 1) << "short write";
  }
  const std::string bad_out = dir.file("no/such/out");
  // An output that cannot be created is an exception, unlike a missing input, which gives status
  // 1.
  EXPECT_THROW(hx_run_host_program("hxcat", {dir.file("a"), dir.file("a")}, &bad_out), std::runtime_error);
}

}  // namespace
