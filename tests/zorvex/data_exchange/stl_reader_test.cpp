// stl_reader_test.cpp: the STL facet readers: the choice of text or binary,
// every solid of a file, malformed and hostile files ending with a module
// message (never a crash or a read past the end), numbers, progress and the
// user break.
#include "../../fixtures/case_name.h"
#include "test_files.h"

#include "host/kernel/services/break_status.h"
#include "host/kernel/services/errors.h"
#include "host/kernel/services/progress.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/data_exchange/src/exact_stl_reader.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/split_string.h"
#include "zorvex/data_exchange/src/stl_bin_reader.h"
#include "zorvex/data_exchange/src/stl_reader.h"
#include "zorvex/data_exchange/src/stl_text_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <limits>
#include <stdexcept>

namespace {

std::string text_facet(const std::string& a = "0 0 0", const std::string& b = "1 0 0",
                       const std::string& c = "0 1 0", const std::string& normal = "0 0 1") {
  return "  facet normal " + normal + "\n    outer loop\n      vertex " + a + "\n      vertex " +
         b + "\n      vertex " + c + "\n    endloop\n  endfacet\n";
}

std::string text_solid(const std::string& name, int facets) {
  std::string s = "solid " + name + "\n";
  for (int i = 0; i < facets; ++i) s += text_facet();
  return s + "endsolid " + name + "\n";
}

BIN_FACET bin_facet(float base = 0.0f, const std::string& attribute = "") {
  return {{0, 0, 1, base, 0, 0, base + 1, 0, 0, base, 1, 0}, attribute};
}

BIN_FACET with_field(BIN_FACET f, int32_t field) {
  f.field = field;
  return f;
}

// What reading a whole file gave: the facets counted at each "false" answer
// up to the end of the input, or the way it failed.
struct OUTCOME {
  std::vector<int> solids;
  int message = -1;           // module message id raised, -1 for none
  std::string std_exception;  // "invalid_argument" / "out_of_range" / ""
  bool is_text = false;
};

OUTCOME read_all(const std::string& bytes, const std::string& name) {
  const std::string path = scratch_path(name);
  write_file(path, bytes);
  OUTCOME out;
  auto reader = STL_READER::make_stl_reader(wide(path), nullptr);
  if (!reader) ADD_FAILURE() << "no reader for " << name;
  out.is_text = dynamic_cast<STL_TEXT_READER*>(reader.get()) != nullptr;
  try {
    TRIANGLULAR_FACET f;
    int count = 0;
    // A bound keeps a faulty reader from looping for ever.
    for (int calls = 0; calls < 10000 && !reader->end_of_input(); ++calls) {
      if (reader->read_facet(f)) {
        ++count;
      } else {
        out.solids.push_back(count);
        count = 0;
      }
    }
  } catch (const HX_EXCEPTION&) {
    out.message = sModule.current_id();
  } catch (const std::invalid_argument&) {
    out.std_exception = "invalid_argument";
  } catch (const std::out_of_range&) {
    out.std_exception = "out_of_range";
  }
  return out;
}

struct FILE_CASE {
  const char* fault;
  std::string bytes;
  std::vector<int> solids;
  int message;
  bool is_text;
};

class StlFiles : public ::testing::TestWithParam<FILE_CASE> {};

TEST_P(StlFiles, ReadsEverySolidOrFailsWithTheRightMessage) {
  const FILE_CASE& c = GetParam();
  const OUTCOME got = read_all(c.bytes, "case.stl");
  EXPECT_EQ(got.is_text, c.is_text) << c.fault;
  EXPECT_EQ(got.message, c.message) << c.fault;
  if (c.message < 0) {
    EXPECT_EQ(got.solids, c.solids) << c.fault;
  }
}

const std::string kCrLf = [] {
  std::string s = text_solid("a", 2), out;
  for (char ch : s) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  return out;
}();

// Every line followed by a blank line, some of a blank and a carriage return.
const std::string kBlankLines = [] {
  std::string s = text_solid("a", 2), out;
  bool odd = false;
  for (char ch : s) out += ch == '\n' ? ((odd = !odd) ? "\n\n" : "\n \r\n") : std::string(1, ch);
  return out;
}();

INSTANTIATE_TEST_SUITE_P(
    Text, StlFiles,
    ::testing::Values(
        FILE_CASE{"one solid of two facets", text_solid("a", 2), {2, 0}, -1, true},
        FILE_CASE{"two solids", text_solid("a", 2) + text_solid("b", 1), {2, 1, 0}, -1, true},
        FILE_CASE{"an empty solid hides none after it",
                  text_solid("a", 4) + text_solid("b", 0) + text_solid("c", 6), {4, 0, 6, 0}, -1,
                  true},
        FILE_CASE{"CR LF line ends", kCrLf, {2, 0}, -1, true},
        FILE_CASE{"no line feed after the last line", "solid a\n" + text_facet() + "endsolid a",
                  {1, 0}, -1, true},
        FILE_CASE{"tabs, runs of blanks, trailing blanks",
                  "solid t\n\tfacet  normal\t0 0 1 \n outer   loop \n\t vertex 0 0 0  \n"
                  "vertex\t1 0 0\t\nvertex 0 1 0 \n endloop \n endfacet\t\nendsolid t\n",
                  {1, 0}, -1, true},
        FILE_CASE{"any word after facet is read as a facet line",
                  "solid a\n" + std::string("facet whatever 0 0 1\n") +
                      text_facet().substr(text_facet().find("    outer")) + "endsolid\n",
                  {1, 0}, -1, true},
        FILE_CASE{"a facet line with two numbers is skipped",
                  "solid a\nfacet normal 0 0\nendsolid a\n", {0, 0}, -1, true},
        // Passed over, its facet's lines were passed over too: a facet lost
        // without a word, and the body open.
        FILE_CASE{"a facet line without its normal, then its facet's lines",
                  "solid a\nfacet\n" + text_facet().substr(text_facet().find("    outer")) + text_facet() + "endsolid a\n",
                  {}, MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"a misspelt facet line, then its facet's lines",
                  "solid a\n" + text_facet() + "facit normal 0 0 1\n" +
                      text_facet().substr(text_facet().find("    outer")) + "endsolid a\n",
                  {}, MSG_FILE_UNKNOWN_FORMAT, true},
        // A binary file cut short whose header begins with "solid": it fails
        // the binary layout, and as text it held no facet.
        FILE_CASE{"lines ended by carriage returns alone", [] {
                    std::string s = text_solid("a", 2);
                    std::replace(s.begin(), s.end(), '\n', '\r');
                    return s;
                  }(), {}, MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"a binary file cut short behind a \"solid\" header",
                  "solid tet" + std::string(71, ' ') + std::string("\x04\0\0\0", 4) + std::string(20, '\0'), {},
                  MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"vertex line with four numbers",
                  "solid a\n" + text_facet("0 0 0 7") + "endsolid a\n", {}, MSG_FILE_UNKNOWN_FORMAT,
                  true},
        FILE_CASE{"facet cut off after outer loop",
                  "solid a\n  facet normal 0 0 1\n    outer loop\n", {}, MSG_FILE_UNKNOWN_FORMAT,
                  true},
        FILE_CASE{"endfacet missing", "solid a\n" + text_facet().substr(0, text_facet().rfind("  endfacet")) + "endsolid a\n",
                  {}, MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"long solid line pushes the first facet past byte 80",
                  "solid " + std::string(120, 'n') + "\n" + text_facet() + "endsolid\n", {1, 0}, -1,
                  true},
        FILE_CASE{"solid line longer than the read buffer",
                  "solid " + std::string(300000, 'n') + "\n" + text_facet() + "endsolid\n", {1, 0},
                  -1, true},
        FILE_CASE{"comment line before the first facet",
                  "solid a\n; exported by a tool that writes a long comment line here\n" +
                      text_facet() + "endsolid a\n",
                  {1, 0}, -1, true},
        FILE_CASE{"nan corner", "solid a\n" + text_facet("nan 0 0") + "endsolid a\n", {},
                  MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"infinite corner", "solid a\n" + text_facet("0 -inf 0") + "endsolid a\n", {},
                  MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"normal as the Microsoft runtime printed NaN and infinity",
                  "solid a\n" + text_facet("0 0 0", "1 0 0", "0 1 0", "-1.#IND00e+000 1.#QNAN0 -1.#INF00") +
                      "endsolid a\n",
                  {1, 0}, -1, true},
        FILE_CASE{"corner as the Microsoft runtime printed NaN",
                  "solid a\n" + text_facet("1.#QNAN0 0 0") + "endsolid a\n", {}, MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"nan normal is no error", "solid a\n" + text_facet("0 0 0", "1 0 0", "0 1 0", "-nan nan nan") + "endsolid a\n",
                  {1, 0}, -1, true},
        FILE_CASE{"first line \"solid\" alone", "solid\n" + text_facet() + "endsolid\n", {1, 0}, -1,
                  true},
        FILE_CASE{"\"solid\" then a tab", "solid\tpart\n" + text_facet() + "endsolid\tpart\n", {1, 0},
                  -1, true},
        FILE_CASE{"blanks before \"solid\"", " \t solid a\r\n" + text_facet() + "endsolid a\n", {1, 0},
                  -1, true},
        FILE_CASE{"UTF-8 byte order mark before \"solid\", CR LF line ends", "\xEF\xBB\xBF" + kCrLf, {2, 0}, -1,
                  true},
        FILE_CASE{"blank lines between and inside facets", kBlankLines, {2, 0}, -1, true},
        FILE_CASE{"blank lines, then the end inside a facet", "solid a\n  facet normal 0 0 1\n    outer loop\n\n \r\n",
                  {}, MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"keywords in capitals",
                  "SOLID A\nFACET NORMAL 0 0 1\nOUTER LOOP\nVERTEX 0 0 0\nVERTEX 1 0 0\nVERTEX 0 1 0\n"
                  "ENDLOOP\nENDFACET\nENDSOLID A\n",
                  {1, 0}, -1, true},
        FILE_CASE{"decimal comma", "solid a\n" + text_facet("0 0 0", "1,5 0 0") + "endsolid a\n", {},
                  MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"letters after a number", "solid a\n" + text_facet("0 0 10.0abc") + "endsolid a\n",
                  {}, MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"hexadecimal float", "solid a\n" + text_facet("0x1p3 0 0") + "endsolid a\n", {},
                  MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"letters after a normal component",
                  "solid a\n" + text_facet("0 0 0", "1 0 0", "0 1 0", "0 0 1x") + "endsolid a\n", {},
                  MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"cut inside a facet line", "solid a\n" + text_facet() + text_facet() + "  facet normal 0 0",
                  {}, MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"cut inside a facet line, then blank lines", "solid a\n" + text_facet() + "  facet normal 0\n\n \n",
                  {}, MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"cut inside endloop", "solid a\n" + text_facet() + text_facet().substr(0, text_facet().find("endloop") + 4),
                  {}, MSG_FILE_UNKNOWN_FORMAT, true},
        FILE_CASE{"cut inside endfacet", "solid a\n" + text_facet() + text_facet().substr(0, text_facet().size() - 3),
                  {}, MSG_FILE_UNKNOWN_FORMAT, true},
        // Writers that leave out "endsolid": the end of the file ends the solid.
        FILE_CASE{"whole facets but no endsolid", "solid a\n" + text_facet() + text_facet(), {2}, -1, true},
        FILE_CASE{"no endsolid, no line end after the last endfacet",
                  "solid a\n" + text_facet() + text_facet().substr(0, text_facet().size() - 1), {2}, -1, true},
        FILE_CASE{"no endsolid, blank lines at the end", "solid a\n" + text_facet() + "\n \r\n\n", {1}, -1, true},
        FILE_CASE{"cut inside endsolid", "solid a\n" + text_facet() + "endso", {1}, -1, true},
        FILE_CASE{"second solid without endsolid", text_solid("a", 1) + "solid b\n" + text_facet(), {1, 1}, -1,
                  true},
        FILE_CASE{"a file of \"solid\" alone", "solid", {0}, -1, true}),
    case_name<FILE_CASE>);

INSTANTIATE_TEST_SUITE_P(
    Binary, StlFiles,
    ::testing::Values(
        FILE_CASE{"two facets", binary_stl({bin_facet(), bin_facet(5)}, 2), {2}, -1, false},
        FILE_CASE{"count 0", binary_stl({}, 0), {0}, -1, false},
        FILE_CASE{"attribute bytes are skipped",
                  binary_stl({bin_facet(0, "abc"), bin_facet(5)}, 2), {2}, -1, false},
        FILE_CASE{"count larger than the data", binary_stl({bin_facet(), bin_facet(5)}, 3), {},
                  MSG_FILE_UNKNOWN_FORMAT, false},
        // Writers that stream their facets leave the count 0 or short.
        FILE_CASE{"count 0 before whole records", binary_stl({bin_facet(), bin_facet(5)}, 0), {2}, -1, false},
        FILE_CASE{"count short of whole records", binary_stl({bin_facet(), bin_facet(5), bin_facet(9)}, 1), {3},
                  -1, false},
        FILE_CASE{"\"solid\" header and a count short of whole records",
                  binary_stl({bin_facet(), bin_facet(5)}, 1, "solid x facet normal"), {2}, -1, false},
        FILE_CASE{"\"solid\" header, colours in the fields and a count short of whole records",
                  binary_stl({with_field(bin_facet(), 0x9234), with_field(bin_facet(5), 0xFC00),
                              with_field(bin_facet(9), 0x801F)},
                             1, "solid x"),
                  {3}, -1, false},
        FILE_CASE{"byte order mark and \"solid\" in the header of a consistent count",
                  binary_stl({bin_facet()}, 1, "\xEF\xBB\xBFsolid exported"), {1}, -1, false},
        FILE_CASE{"count and attribute bytes that fill the file",
                  binary_stl({bin_facet(0, std::string(50, 'a')), bin_facet(5)}, 2), {2}, -1, false},
        FILE_CASE{"bytes after records whose fields are all 0",
                  binary_stl({bin_facet(), bin_facet(5)}, 2) + std::string(3, '\0'), {2}, -1, false},
        FILE_CASE{"part of a record after records whose fields are all 0",
                  binary_stl({bin_facet(), bin_facet(5)}, 2) + binary_stl({bin_facet(9)}, 1).substr(84, 30), {2}, -1,
                  false},
        FILE_CASE{"data in a field and bytes after the records",
                  binary_stl({with_field(bin_facet(), 7), bin_facet(5), bin_facet(9)}, 3) + std::string(20, '\0'), {},
                  MSG_FILE_UNKNOWN_FORMAT, false},
        FILE_CASE{"colours in every field and bytes after the records", colour_box_stl() + "\r\n", {},
                  MSG_FILE_UNKNOWN_FORMAT, false},
        FILE_CASE{"count of four billion", binary_stl({bin_facet()}, 0xFFFFFFFFu), {},
                  MSG_FILE_UNKNOWN_FORMAT, false},
        FILE_CASE{"attribute bytes run past the end",
                  binary_stl({bin_facet(0, "0123456789"), bin_facet(5)}, 2).substr(0, 192) +
                      std::string("\x2c\x01", 2) + "12345",
                  {}, MSG_FILE_UNKNOWN_FORMAT, false},
        FILE_CASE{"field 255 in a file of 50-byte records is data",
                  binary_stl({bin_facet(0, "")}, 1).substr(0, 132) + std::string("\xff\x00", 2), {1},
                  -1, false},
        FILE_CASE{"colours in every field, COLOR= in the header", colour_box_stl(), {260}, -1, false},
        FILE_CASE{"two spaces of filler in every field", filler_torus_stl(), {894}, -1, false},
        FILE_CASE{"header holding \"solid ... facet normal\"",
                  binary_stl({bin_facet(), bin_facet(5)}, 2, "solid part facet normal 0 0 1 outer loop"),
                  {2}, -1, false},
        FILE_CASE{"\"solid\" header with filler in the fields",
                  binary_stl({with_field(bin_facet(), 0x2020)}, 1, "solid x facet normal"), {1}, -1,
                  false},
        FILE_CASE{"\"solid\" header and attribute bytes",
                  binary_stl({bin_facet(0, "abc"), bin_facet(5)}, 2, "SOLID x\nfacet normal"), {2}, -1,
                  false},
        FILE_CASE{"header cut short", std::string(40, 'x'), {}, MSG_FILE_UNKNOWN_FORMAT, false},
        FILE_CASE{"empty file", "", {}, MSG_FILE_UNKNOWN_FORMAT, false},
        FILE_CASE{"fewer than six bytes", "sol", {}, MSG_FILE_UNKNOWN_FORMAT, false},
        FILE_CASE{"header beginning \"solid \" with a consistent count",
                  binary_stl({bin_facet()}, 1, "solid exported by a binary writer"), {1}, -1,
                  false},
        FILE_CASE{"NaN corner",
                  binary_stl({{{0, 0, 1, 0, std::numeric_limits<float>::quiet_NaN(), 0, 1, 0, 0, 0, 1, 0}, ""}}, 1),
                  {}, MSG_FILE_UNKNOWN_FORMAT, false}),
    case_name<FILE_CASE>);

TEST(StlTextReader, ReadsValuesAsWrittenWhateverTheLocale) {
  // A decimal-comma locale must not change how "1.5" reads (skip the locale
  // part where it is not installed).
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old ? old : "C";
  const bool comma_locale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  const std::string path = scratch_path("values.stl");
  write_file(path, "solid v\n" +
                       text_facet("1.5 -2 3e2", "+4 1e-320 .25", "-0 7E-1 1000000", "0 0 2") +
                       "endsolid v\n");
  auto reader = STL_READER::make_stl_reader(wide(path), nullptr);
  ASSERT_TRUE(reader);
  TRIANGLULAR_FACET f;
  ASSERT_TRUE(reader->read_facet(f));
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(f.normal[2], 2.0);
  EXPECT_EQ(f.corner[0][0], 1.5) << "comma locale active: " << comma_locale;
  EXPECT_EQ(f.corner[0][1], -2.0);
  EXPECT_EQ(f.corner[0][2], 300.0);
  EXPECT_EQ(f.corner[1][0], 4.0);
  EXPECT_GT(f.corner[1][1], 0.0);  // the denormal is kept, not an error
  EXPECT_LT(f.corner[1][1], 1e-319);
  EXPECT_EQ(f.corner[1][2], 0.25);
  EXPECT_EQ(f.corner[2][1], 0.7);
  EXPECT_EQ(f.corner[2][2], 1e6);
  EXPECT_FALSE(reader->read_facet(f));
  EXPECT_FALSE(reader->read_facet(f));
  EXPECT_TRUE(reader->end_of_input());
}

TEST(StlTextReader, RuntimeNanAndInfinityFormsReadAsSuchAndNearMissesAreRefused) {
  for (const char* nan : {"-1.#IND00e+000", "1.#QNAN0", "+1.#SNAN", "1.#IND"})
    EXPECT_TRUE(std::isnan(stl_text_to_double(nan))) << nan;
  EXPECT_EQ(stl_text_to_double("1.#INF00"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(stl_text_to_double("-1.#INF00e+000"), -std::numeric_limits<double>::infinity());
  for (const char* bad : {"1.#INDx", "1.#IND00e", "1.#IND00e+", "2.#INF", "1.#NAN", "1.#QNAN0e+0x"})
    EXPECT_THROW(stl_text_to_double(bad), HX_EXCEPTION) << bad;
}

TEST(StlTextReader, BadNumbersThrowTheStandardConversionErrors) {
  EXPECT_THROW(stl_text_to_double("abc"), std::invalid_argument);
  EXPECT_THROW(stl_text_to_double("-"), std::invalid_argument);
  EXPECT_THROW(stl_text_to_double("1e400"), std::out_of_range);
  EXPECT_EQ(stl_text_to_double("1e-400"), 0.0);
  EXPECT_EQ(read_all("solid a\n" + text_facet("x 0 0") + "endsolid\n", "letters.stl").std_exception,
            "invalid_argument");
}

TEST(StlBinReader, ReadsFloatsAndSkipsAttributeBytes) {
  const std::string path = scratch_path("attr.stl");
  write_file(path, binary_stl({bin_facet(0, "xyz"), bin_facet(5)}, 2));
  auto reader = STL_READER::make_stl_reader(wide(path), nullptr);
  ASSERT_TRUE(reader);
  TRIANGLULAR_FACET f;
  ASSERT_TRUE(reader->read_facet(f));
  ASSERT_TRUE(reader->read_facet(f));
  // The second record starts 53 bytes after the first.
  EXPECT_EQ(f.normal[2], 1.0);
  EXPECT_EQ(f.corner[0][0], 5.0);
  EXPECT_EQ(f.corner[1][0], 6.0);
  EXPECT_EQ(f.corner[2][1], 1.0);
  EXPECT_FALSE(reader->read_facet(f));
  EXPECT_TRUE(reader->end_of_input());
  EXPECT_EQ(reader->facets_read(), 2);
}

// A file cut at any byte either still reads (facets before the cut) or ends
// with the unknown-format message or a number conversion error: never a
// crash, never a facet made of bytes past the end, never a solid cut short
// read as if whole.
// Facets over a pool of positions on a grid, some a float step from a grid
// point, some at -0, every 97th with a repeated corner; as a binary and a
// text file, and welded beside a plain ordered map. Corners mostly near the
// last one, so a position's first corner may lie chunks before its others.
struct WELD_FIXTURE {
  EXACT_MESH expected;
  std::string binary, text;
};

WELD_FIXTURE make_weld_fixture(int facet_count, int positions) {
  std::mt19937 random(11);
  std::vector<std::array<float, 3>> pool;
  for (int i = 0; i < positions; ++i) {
    std::array<float, 3> p = {float(i % 250) * 0.5f, float(i / 250) * 0.25f, i % 5 == 0 ? -0.0f : 0.0f};
    if (i % 7 == 0) p[0] = std::nextafter(p[0], 1e9f);  // a float step from a grid point
    pool.push_back(p);
  }
  std::uniform_int_distribution<size_t> anywhere(0, pool.size() - 1), near(0, 40);
  std::vector<std::array<std::array<float, 3>, 3>> facets;
  size_t last = 0;
  for (int f = 0; f < facet_count; ++f) {
    std::array<std::array<float, 3>, 3> facet;
    for (auto& corner : facet) {
      last = near(random) < 30 ? (last + near(random)) % pool.size() : anywhere(random);
      corner = pool[last];
    }
    if (f % 97 == 0) facet[2] = facet[0];
    facets.push_back(facet);
  }
  WELD_FIXTURE out;
  EXACT_MESH& expected = out.expected;
  std::map<std::array<float, 3>, uint32_t> index;
  for (const auto& facet : facets) {
    std::array<uint32_t, 3> t;
    for (size_t k = 0; k < 3; ++k) {
      const std::array<float, 3> p = {facet[k][0] + 0.0f, facet[k][1] + 0.0f, facet[k][2] + 0.0f};
      const auto [at, fresh] = index.emplace(p, uint32_t(expected.vertices.size()));
      if (fresh) expected.vertices.push_back(p);
      t[k] = at->second;
    }
    if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0])
      ++expected.collapsed;
    else
      expected.triangles.push_back(t);
  }
  std::vector<BIN_FACET> records;
  std::string text = "solid welded\n";
  char line[200];
  for (const auto& facet : facets) {
    BIN_FACET r{{0, 0, 1}, ""};
    text += "facet normal 0 0 1\nouter loop\n";
    for (size_t k = 0; k < 3; ++k) {
      for (size_t c = 0; c < 3; ++c) r.values[3 + 3 * k + c] = facet[k][c];
      std::snprintf(line, sizeof line, "vertex %.9g %.9g %.9g\n", facet[k][0], facet[k][1], facet[k][2]);
      text += line;
    }
    text += "endloop\nendfacet\n";
    records.push_back(r);
  }
  text += "endsolid welded\n";
  out.binary = binary_stl(records, uint32_t(records.size()));
  out.text = std::move(text);
  return out;
}

// More positions than facets (40,000 over 50,000): a table sized for a
// closed mesh fills up, and the threads' weld hands over to the serial one.
const WELD_FIXTURE& weld_fixture() {
  static const WELD_FIXTURE fixture = make_weld_fixture(40000, 50000);
  return fixture;
}

// Positions shared as in a closed mesh (30,000 facets over 12,000), over
// several of the threads' chunks.
const WELD_FIXTURE& shared_weld_fixture() {
  static const WELD_FIXTURE fixture = make_weld_fixture(30000, 12000);
  return fixture;
}

// Worker counts for the weld: the machine's default, the calling thread
// alone, and from one to eight workers.
const std::vector<std::optional<unsigned>> weld_workers = {std::nullopt, 0u, 1u, 2u, 3u, 7u, 8u};

// The exact weld beside a plain ordered map: vertices in the order of their
// first corner, merged only at identical float positions (-0 as +0), facets
// with a repeated corner left out and counted. A binary file says how many
// facets come; a text file does not, so the table grows while it reads. The
// same mesh whatever the weld's worker threads, also where the threads'
// table fills up and the serial weld goes on.
TEST(ExactWeld, MergesIdenticalPositionsOnlyInTheFilesOrder) {
  for (const WELD_FIXTURE* fixture : {&weld_fixture(), &shared_weld_fixture()}) {
    const EXACT_MESH& expected = fixture->expected;
    ASSERT_GT(expected.vertices.size(), 10000u);
    for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"weld_binary.stl", fixture->binary},
                                      std::pair<std::string, std::string>{"weld_text.stl", fixture->text}}) {
      write_file(scratch_path(name), bytes);
      for (const std::optional<unsigned> workers : weld_workers) {
        SCOPED_TRACE(name + ", " + std::to_string(expected.vertices.size()) + " positions, workers " +
                     (workers ? std::to_string(*workers) : "default"));
        const EXACT_MESH mesh = read_stl_exactly(wide(scratch_path(name)), {}, workers);
        EXPECT_EQ(mesh.collapsed, expected.collapsed);
        EXPECT_TRUE(mesh.vertices == expected.vertices) << mesh.vertices.size() << " vertices";
        EXPECT_TRUE(mesh.triangles == expected.triangles) << mesh.triangles.size() << " triangles";
      }
    }
  }
}

// What a follower is handed while the weld runs: joined, the welded mesh
// itself; in every run no triangle over a vertex not yet handed; nothing for
// a file whose facets all collapse (its mesh has vertices but no triangle);
// and a weld that fails (a pending break) still ends its follower. A lib3mf
// mesh object given the runs holds what SetGeometry of the whole gives it,
// so its package is the same. Whatever the worker threads, also when the
// threads' table fills up after some runs and the serial weld goes on.
TEST(ExactWeld, FollowerIsHandedTheMeshInRunsAsItIsWelded) {
  BIN_FACET collapsed{{0, 0, 1}, ""};
  for (size_t k = 3; k < 12; ++k) collapsed.values[k] = k < 6 || k >= 9 ? 1.0f : 2.0f;  // first and last corner equal
  const struct {
    const char* name;
    std::string bytes;
    bool pending_break;
    size_t least_runs;
  } cases[] = {
      {"binary, more positions than facets", weld_fixture().binary, false, 1},
      {"binary, shared positions", shared_weld_fixture().binary, false, 2},
      {"text", weld_fixture().text, false, 1},
      {"collapsed facets alone", binary_stl(std::vector<BIN_FACET>(5000, collapsed), 5000), false, 0},
      {"a break pending", weld_fixture().binary, true, 0},
      {"a break pending, shared positions", shared_weld_fixture().binary, true, 0},
  };
  for (const auto& c : cases) {
    const std::string path = scratch_path("followed.stl");
    write_file(path, c.bytes);
    for (const std::optional<unsigned> workers : weld_workers) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + (workers ? std::to_string(*workers) : "default"));
      EXACT_MESH joined;
      size_t runs = 0;
      const auto model = Lib3mfAdapter::CreateModel();
      const auto followed = model->AddMeshObject();
      if (c.pending_break) BREAK_STATUS::request_break();
      EXACT_MESH mesh;
      int message = -1;
      try {
        mesh = read_stl_exactly(
            wide(path),
            [&](std::span<const std::array<float, 3>> vertices, std::span<const std::array<uint32_t, 3>> triangles) {
              ++runs;
              joined.vertices.insert(joined.vertices.end(), vertices.begin(), vertices.end());
              for (const auto& t : triangles)
                if (std::max({t[0], t[1], t[2]}) >= joined.vertices.size()) ADD_FAILURE() << "a vertex handed too late";
              joined.triangles.insert(joined.triangles.end(), triangles.begin(), triangles.end());
              followed->AddGeometry(vertices, triangles);
            },
            workers);
      } catch (const HX_EXCEPTION&) {
        message = sModule.current_id();
      }
      BREAK_STATUS::clear();
      if (c.pending_break) {
        EXPECT_EQ(message, MSG_CANCELLED);
        continue;
      }
      ASSERT_EQ(message, -1);
      // The threads hand each chunk as a run of its own; how often the
      // serial weld's follower looks depends on when it is scheduled.
      EXPECT_GE(runs, workers && *workers > 0 ? c.least_runs : std::min<size_t>(c.least_runs, 1));
      if (mesh.triangles.empty()) {
        EXPECT_GT(mesh.vertices.size(), 0u);
        EXPECT_EQ(runs, 0u);
        EXPECT_EQ(followed->GetVertexCount(), 0u);
        continue;
      }
      EXPECT_TRUE(joined.vertices == mesh.vertices) << joined.vertices.size() << " of " << mesh.vertices.size();
      EXPECT_TRUE(joined.triangles == mesh.triangles) << joined.triangles.size() << " of " << mesh.triangles.size();
      std::vector<sPosition> got_vertices, set_vertices;
      std::vector<sTriangle> got_triangles, set_triangles;
      followed->GetVertices(got_vertices);
      followed->GetTriangleIndices(got_triangles);
      const auto whole_model = Lib3mfAdapter::CreateModel();
      const auto whole = whole_model->AddMeshObject();
      whole->SetGeometry(mesh.vertices, mesh.triangles);
      whole->GetVertices(set_vertices);
      whole->GetTriangleIndices(set_triangles);
      ASSERT_EQ(got_vertices.size(), set_vertices.size());
      ASSERT_EQ(got_triangles.size(), set_triangles.size());
      EXPECT_EQ(std::memcmp(got_vertices.data(), set_vertices.data(), set_vertices.size() * sizeof(sPosition)), 0);
      EXPECT_EQ(std::memcmp(got_triangles.data(), set_triangles.data(), set_triangles.size() * sizeof(sTriangle)), 0);
    }
  }
}

// A corner that is not finite, in any chunk of a binary file, fails the weld
// with the readers' message whatever its worker threads, and its follower
// still ends.
TEST(ExactWeld, CornerNotFiniteFailsWithTheUnknownFormatMessage) {
  const WELD_FIXTURE& fixture = shared_weld_fixture();
  for (const size_t facet : {size_t(0), size_t(4095), size_t(17000), size_t(29999)}) {
    for (const float bad : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
      std::string bytes = fixture.binary;
      std::memcpy(bytes.data() + 84 + 50 * facet + 12 + 4 * (facet % 9), &bad, sizeof bad);
      const std::string path = scratch_path("not_finite.stl");
      write_file(path, bytes);
      for (const std::optional<unsigned> workers : weld_workers) {
        SCOPED_TRACE("facet " + std::to_string(facet) + ", workers " + (workers ? std::to_string(*workers) : "default"));
        int message = -1;
        try {
          read_stl_exactly(wide(path), [](auto, auto) {}, workers);
        } catch (const HX_EXCEPTION&) {
          message = sModule.current_id();
        }
        EXPECT_EQ(message, MSG_FILE_UNKNOWN_FORMAT);
      }
    }
  }
}

// A binary count beyond what the file holds is refused at the first read,
// whatever the count: the weld sized its arrays by it first, and faulted in
// tens of gigabytes for a count of four billion.
TEST(ExactWeld, CountTheFileCannotHoldFailsWithTheUnknownFormatMessage) {
  for (const uint32_t count : {96u, 808464432u, 0xFFFFFFFFu}) {
    const std::string path = scratch_path("count_beyond.stl");
    write_file(path, binary_stl(std::vector<BIN_FACET>(95, bin_facet()), count) + "18 bytes of filler");
    for (const std::optional<unsigned> workers : weld_workers) {
      SCOPED_TRACE("count " + std::to_string(count) + ", workers " + (workers ? std::to_string(*workers) : "default"));
      int message = -1;
      try {
        read_stl_exactly(wide(path), {}, workers);
      } catch (const HX_EXCEPTION&) {
        message = sModule.current_id();
      }
      EXPECT_EQ(message, MSG_FILE_UNKNOWN_FORMAT);
    }
  }
}

std::array<uint64_t, 12> facet_bits(const TRIANGLULAR_FACET& f) {
  std::array<uint64_t, 12> b;
  for (size_t k = 0; k < 3; ++k) b[k] = std::bit_cast<uint64_t>(f.normal[k]);
  for (size_t k = 0; k < 9; ++k) b[3 + k] = std::bit_cast<uint64_t>(f.corner[k / 3][k % 3]);
  return b;
}

// The binary reader's runs of corners, and of whole facets, beside its facets
// one by one: the same values bit for bit in the same order (a normal not
// finite as NaN), whatever the run lengths and the buffer's refills, records
// with attribute bytes included; the same failure at a corner that is not
// finite (after no facet past it), at a count the file cannot hold and at a
// pending break; every facet counted, the input's end told where it is.
TEST(StlBinReader, RunsOfCornersAreTheFacetsOneByOne) {
  std::vector<BIN_FACET> plain;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
  for (int f = 0; f < 9000; ++f) {
    BIN_FACET r = bin_facet();
    for (float& v : r.values) v = value(random);
    if (f % 11 == 0) r.values[4] = -0.0f;
    if (f % 13 == 0) r.values[0] = std::numeric_limits<float>::quiet_NaN();  // read as NaN, or not at all
    plain.push_back(r);
  }
  std::vector<BIN_FACET> attributed(plain.begin(), plain.begin() + 3000);
  for (size_t f = 0; f < attributed.size(); f += 7) attributed[f].attribute_bytes = std::string(f % 5, 'a');
  std::vector<BIN_FACET> bad_corner = plain;
  bad_corner[6000].values[7] = std::numeric_limits<float>::infinity();
  struct CASE {
    const char* what;
    std::string bytes;
    int message;        // -1: the whole file reads
    int last_good = 0;  // facets before the failing one
    bool pending_break = false;
  };
  const CASE cases[] = {
      {"fixed records", binary_stl(plain, uint32_t(plain.size())), -1},
      {"attribute bytes", binary_stl(attributed, uint32_t(attributed.size())), -1},
      {"a corner not finite", binary_stl(bad_corner, uint32_t(bad_corner.size())), MSG_FILE_UNKNOWN_FORMAT, 6000},
      {"a count the file cannot hold", binary_stl(plain, uint32_t(plain.size() + 1)), MSG_FILE_UNKNOWN_FORMAT, 0},
      {"a break pending", binary_stl(plain, uint32_t(plain.size())), MSG_CANCELLED, 0, true},
  };
  const auto bits = [](float v) { return std::bit_cast<uint32_t>(v); };
  for (const CASE& c : cases) {
    const std::string path = scratch_path("runs.stl");
    write_file(path, c.bytes);
    // One by one, as the reference.
    std::vector<std::array<uint32_t, 9>> expected;
    std::vector<std::array<uint64_t, 12>> expected_facets;  // normal and corners, as read_facet gives them
    int expected_message = -1;
    {
      auto reader = STL_READER::make_stl_reader(wide(path), nullptr);
      ASSERT_TRUE(dynamic_cast<STL_BIN_READER*>(reader.get())) << c.what;
      if (c.pending_break) BREAK_STATUS::request_break();
      try {
        TRIANGLULAR_FACET f;
        while (reader->read_facet(f)) {
          std::array<uint32_t, 9> corners;
          for (size_t k = 0; k < 9; ++k) corners[k] = bits(float(f.corner[k / 3][k % 3]));
          expected.push_back(corners);
          expected_facets.push_back(facet_bits(f));
        }
      } catch (const HX_EXCEPTION&) {
        expected_message = sModule.current_id();
      }
      BREAK_STATUS::clear();
    }
    EXPECT_EQ(expected_message, c.message) << c.what;
    // Runs of corners, and runs of whole facets (normals too: fewer than
    // asked only at the end), each as the reference.
    const auto corner_runs = [&](STL_READER& reader, size_t run, size_t& read) {
      auto& binary = dynamic_cast<STL_BIN_READER&>(reader);
      std::vector<std::array<float, 9>> got(run);
      for (size_t n; (n = binary.read_corners(got.data(), run)) > 0; read += n)
        for (size_t i = 0; i < n; ++i)
          for (size_t k = 0; k < 9; ++k) ASSERT_EQ(bits(got[i][k]), expected.at(read + i)[k]) << "facet " << read + i;
      EXPECT_TRUE(reader.end_of_input());
    };
    const auto facet_runs = [&](STL_READER& reader, size_t run, size_t& read) {
      std::vector<TRIANGLULAR_FACET> got(run);
      for (size_t n = run; n == run; read += n) {
        n = reader.read_facets(got.data(), run);
        EXPECT_EQ(reader.end_of_input(), n < run);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(facet_bits(got[i]), expected_facets.at(read + i)) << "facet " << read + i;
      }
    };
    for (const bool whole : {false, true})
      for (const size_t run : {size_t(1), size_t(64), size_t(5000), size_t(20000)}) {
        SCOPED_TRACE(std::string(c.what) + (whole ? ", facets" : ", corners") + ", run " + std::to_string(run));
        auto reader = STL_READER::make_stl_reader(wide(path), nullptr);
        if (c.pending_break) BREAK_STATUS::request_break();
        size_t read = 0;
        int message = -1;
        try {
          if (whole) facet_runs(*reader, run, read);
          else corner_runs(*reader, run, read);
          EXPECT_EQ(reader->facets_read(), int(expected.size()));
        } catch (const HX_EXCEPTION&) {
          message = sModule.current_id();
        }
        BREAK_STATUS::clear();
        EXPECT_EQ(message, c.message);
        if (c.message == -1) EXPECT_EQ(read, expected.size());
        else EXPECT_LE(read, size_t(c.last_good));
      }
  }
}

TEST(StlTruncation, EveryCutEndsCleanly) {
  const std::string text = text_solid("a", 2) + text_solid("b", 1);
  const std::string binary = binary_stl({bin_facet(0, "ab"), bin_facet(5)}, 2);
  for (const std::string* whole : {&text, &binary}) {
    for (std::size_t cut = 0; cut < whole->size(); ++cut) {
      const OUTCOME got = read_all(whole->substr(0, cut), "cut.stl");
      int facets = 0;
      for (int n : got.solids) facets += n;
      const bool failed = got.message == MSG_FILE_UNKNOWN_FORMAT || !got.std_exception.empty();
      EXPECT_TRUE(failed || got.message == -1) << "cut at " << cut;
      EXPECT_LE(facets, 3) << "cut at " << cut;
      if (whole == &binary) {
        // Cut to 84 + 2 x 50 bytes, the file has the layout of two 50-byte
        // records with data in their fields, and reads as such.
        if (cut != 84 + 2 * 50) {
          EXPECT_TRUE(failed) << "a cut binary file must be refused, cut at " << cut;
        }
      } else if (!failed) {
        // Read as far as it goes: a facet cut inside its lines is refused,
        // and the end of the file ends a solid as "endsolid" does.
        const std::size_t facets_before = [&] {
          std::size_t n = 0;
          for (std::size_t at = text.find("endfacet"); at != std::string::npos && at + 8 <= cut;
               at = text.find("endfacet", at + 8))
            ++n;
          return n;
        }();
        EXPECT_EQ(std::size_t(facets), facets_before) << "cut at " << cut;
      } else {
        const std::size_t facet_at = text.rfind("facet normal", cut), end_at = text.rfind("endfacet", cut);
        const bool inside_a_facet = facet_at != std::string::npos && cut > facet_at &&
                                    (end_at == std::string::npos || end_at < facet_at || cut < end_at + 8);
        // Short of "solid", the bytes are no STL at all.
        EXPECT_TRUE(inside_a_facet || cut < 5) << "a text file cut between facets must read, cut at " << cut;
      }
    }
  }
}

TEST(StlReaderChoice, MissingFileFolderOrFifoGivesNoReader) {
  EXPECT_FALSE(STL_READER::make_stl_reader(wide(scratch_path("no_such.stl")), nullptr));
  EXPECT_FALSE(STL_READER::make_stl_reader(wide(scratch_path("")), nullptr));
  const FIFO_FILE fifo(scratch_path("fifo.stl"));
  EXPECT_FALSE(STL_READER::make_stl_reader(wide(fifo.path()), nullptr));
}

class StlProgress : public ::testing::Test {
protected:
  void TearDown() override { BREAK_STATUS::clear(); }
};

TEST_F(StlProgress, BarHoldsTheWholePercentReadAndEndsAtOneHundred) {
  std::vector<BIN_FACET> facets(250, bin_facet());
  const std::string bytes = binary_stl(facets, 250);
  const std::string path = scratch_path("progress.stl");
  write_file(path, bytes);
  PROGRESS bar;
  {
    auto reader = STL_READER::make_stl_reader(wide(path), &bar);
    TRIANGLULAR_FACET f;
    for (int k = 1; k <= 250; ++k) {
      ASSERT_TRUE(reader->read_facet(f));
      EXPECT_EQ(bar.ticks(), int(100.0 * (84 + 50 * k) / double(bytes.size()))) << k;
    }
  }
  EXPECT_EQ(bar.ticks(), 100);
}

TEST_F(StlProgress, BreakRaisesCancelledAfterTheFirstFacetAndTheBarStillEndsAtOneHundred) {
  for (const bool text : {true, false}) {
    const std::string path = scratch_path("break.stl");
    write_file(path, text ? text_solid("a", 5) : binary_stl(std::vector<BIN_FACET>(5, bin_facet()), 5));
    PROGRESS bar;
    {
      auto reader = STL_READER::make_stl_reader(wide(path), &bar);
      BREAK_STATUS::request_break();
      TRIANGLULAR_FACET f;
      try {
        reader->read_facet(f);
        ADD_FAILURE() << "no break raised, text " << text;
      } catch (const HX_EXCEPTION&) {
        EXPECT_EQ(sModule.current_id(), MSG_CANCELLED);
      }
      EXPECT_EQ(reader->facets_read(), 1);
      BREAK_STATUS::clear();
    }
    EXPECT_EQ(bar.ticks(), 100) << "text " << text;
  }
}

TEST_F(StlProgress, FailedReadStillCompletesTheBar) {
  const std::string path = scratch_path("bad_progress.stl");
  write_file(path, "solid a\n" + text_facet() + text_facet("0 0 0 9") + "endsolid a\n");
  PROGRESS bar;
  {
    auto reader = STL_READER::make_stl_reader(wide(path), &bar);
    TRIANGLULAR_FACET f;
    ASSERT_TRUE(reader->read_facet(f));
    EXPECT_THROW(reader->read_facet(f), HX_EXCEPTION);
  }
  EXPECT_EQ(bar.ticks(), 100);
}

struct SPLIT_CASE {
  const char* what;
  const char* line;
  int count;
  std::vector<std::string> tokens;
};

class SplitString : public ::testing::TestWithParam<SPLIT_CASE> {};

TEST_P(SplitString, TakesAtMostFiveTokens) {
  const SPLIT_CASE& c = GetParam();
  STL_TOKENS t;
  t.fill("stale");
  EXPECT_EQ(split_string(c.line, t), c.count) << c.line;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(std::string(t[i]), i < int(c.tokens.size()) ? c.tokens[i] : "") << c.line << " " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitString,
    ::testing::Values(SPLIT_CASE{"empty line", "", 0, {}}, SPLIT_CASE{"blanks only", " \t ", 0, {}},
                      SPLIT_CASE{"tabs and runs of blanks", "\tvertex  1 2\t3 ", 4, {"vertex", "1", "2", "3"}},
                      SPLIT_CASE{"more than five tokens", "a b c d e f g", 5, {"a", "b", "c", "d", "e"}},
                      SPLIT_CASE{"carriage returns at the end", "endloop\r\r", 1, {"endloop"}},
                      SPLIT_CASE{"carriage return inside a token", "a\rb c", 2, {"a\rb", "c"}}, SPLIT_CASE{"carriage return after a blank", "x \r", 1, {"x"}}),
    case_name<SPLIT_CASE>);

}  // namespace
