// lib3mf_adapter_test.cpp: the 3MF adapter against hand-written 3MF packages:
// units, placements, colours, names, metadata, progress, the user break and
// lib3mf's errors.
#include "test_files.h"

#include "host/kernel/services/break_status.h"
#include "host/kernel/services/progress.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Joins the vertex and triangle elements into one 3MF mesh element as given, with no escaping, so
// callers must pass well-formed XML fragments.
std::string mesh_xml(const std::string& vertices, const std::string& triangles) {
  return "<mesh><vertices>" + vertices + "</vertices><triangles>" + triangles +
         "</triangles></mesh>";
}

// One triangle over the three unit-axis points; objects 7, 8 and 9 of kModel each hold a copy, so
// every mesh object read back has 3 vertices and 1 triangle.
const std::string kTriangle = mesh_xml(
    "<vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/><vertex x=\"0\" y=\"0\" z=\"1\"/>",
    "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>");

// Inches, a non-symmetric build transform, a colour group, base materials,
// components, metadata and a name outside the Basic Multilingual Plane.
// The transform row order is the 3MF file's: m00 m01 m02 m10 ... m30 m31 m32,
// applied as [x y z 1] * M.
const std::string kModel =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<model unit=\"inch\" xml:lang=\"en-US\" "
    "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
    "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\">"
    "<metadata name=\"Title\">Adapter fixture</metadata>"
    "<metadata name=\"Designer\">Zorvex &amp; tests &lt;&#38;&#xE9;&#x1F600;&gt; &apos;&quot;</metadata>"
    "<resources>"
    "<m:colorgroup id=\"20\"><m:color color=\"#FF0080FF\"/><m:color color=\"#00FF0080\"/></m:colorgroup>"
    "<basematerials id=\"30\"><base name=\"steel\" displaycolor=\"#102030FF\"/></basematerials>"
    "<object id=\"7\" name=\"coloured \xF0\x9F\x98\x80\" type=\"model\" pid=\"20\" pindex=\"1\">" +
    kTriangle +
    "</object>"
    "<object id=\"8\" type=\"model\" pid=\"30\" pindex=\"0\">" + kTriangle +
    "</object>"
    "<object id=\"9\" name=\"plain\" type=\"model\">" + kTriangle +
    "</object>"
    "<object id=\"12\" name=\"assembly\" type=\"model\"><components>"
    "<component objectid=\"7\" transform=\"1 0 0 0 1 0 0 0 1 0 0 2\"/><component objectid=\"8\"/>"
    "</components></object>"
    "</resources><build>"
    "<item objectid=\"12\" transform=\"1 2 0 0 1 0 0 0 1 3 4 5\"/><item objectid=\"9\"/>"
    "</build></model>";

// Each test gets kModel written afresh to a scratch file.
class Lib3mfAdapterTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_path = scratch_path("fixture.3mf");
    write_3mf(m_path, kModel);
  }
  // Tests that request a break leave the flag set; clearing it here keeps later tests' loads and
  // saves from aborting.
  void TearDown() override { BREAK_STATUS::clear(); }

  // The bar is handed to LoadModel as is; nullptr means nothing reports progress.
  std::shared_ptr<LIB3MF_MODEL> load(PROGRESS* bar = nullptr) {
    return Lib3mfAdapter::GetInstance()->LoadModel(wide(m_path), LIB3MF_CONTENT_3MF, bar);
  }

  std::string m_path;
};

// to_factor is what to_3mf_length makes of 1 mm in the unit, from_factor what from_3mf_length
// makes of 1 unit in millimetres.
struct UNIT_CASE {
  uint32_t unit;
  double to_factor;
  double from_factor;
};

TEST(Lib3mfLengths, UseTheFactorsOfTheUnitTableExactly) {
  // The last row uses the unit value 6, which has no name here, and expects the factor 1 both
  // ways.
  const UNIT_CASE table[] = {{MODELUNIT_MICROMETER, 1000.0, 0.001},
                             {MODELUNIT_MILLIMETER, 1.0, 1.0},
                             {MODELUNIT_CENTIMETER, 0.1, 10.0},
                             {MODELUNIT_INCH, 0.0394, 25.4},
                             {MODELUNIT_FOOT, 0.0033, 304.8},
                             {MODELUNIT_METER, 0.001, 1000.0},
                             {6, 1.0, 1.0}};
  for (const UNIT_CASE& c : table) {
    const auto unit = eModelUnit(c.unit);
    // The comparisons are exact, so each conversion must be a single multiplication by the table
    // factor. The 7.5 line checks that it scales linearly, e.g. 7.5 mm in centimetres is exactly
    // 7.5 * 0.1.
    EXPECT_EQ(Lib3mfAdapter::to_3mf_length(1.0, unit), c.to_factor) << c.unit;
    EXPECT_EQ(Lib3mfAdapter::from_3mf_length(1.0, unit), c.from_factor) << c.unit;
    EXPECT_EQ(Lib3mfAdapter::to_3mf_length(7.5, unit), 7.5 * c.to_factor) << c.unit;
  }
  // The rounded factors are kept: 25.4 mm is not exactly one inch.
  EXPECT_EQ(Lib3mfAdapter::to_3mf_length(25.4, MODELUNIT_INCH), 0.0394 * 25.4);
  // 25.4 * 0.0394 is about 1.00076, so the result is not 1.
  EXPECT_NE(Lib3mfAdapter::to_3mf_length(25.4, MODELUNIT_INCH), 1.0);
  EXPECT_EQ(Lib3mfAdapter::from_3mf_length(2.0, MODELUNIT_CENTIMETER), 20.0);
}

TEST_F(Lib3mfAdapterTest, BuildTransformKeepsTheFileOrderAndConvertsOnlyTheTranslation) {
  const auto model = load();
  ASSERT_EQ(model->GetUnit(), MODELUNIT_INCH);
  auto items = model->GetBuildItems();
  ASSERT_TRUE(items->MoveNext());
  const auto item = items->GetCurrent();
  ASSERT_TRUE(item->HasObjectTransform());
  // Only the translation is scaled by the unit. The file's (3, 4, 5) inch becomes (76.2, 101.6,
  // 127) mm; the linear part has no unit and stays as written.
  const TRANSFORM3 t = Lib3mfAdapter::from_3mf_transform(item->GetObjectTransform(), MODELUNIT_INCH);
  // The file maps the point (1, 0, 0) inch to (1+3, 2+4, 0+5) inch; the
  // placement acts on millimetres.
  const POSITION3 p = POSITION3(25.4, 0, 0) * t;
  // Traced: (25.4, 0, 0) times the first row (1, 2, 0) gives (25.4, 50.8, 0). Adding the
  // translation gives (101.6, 152.4, 127), which is (4, 6, 5) * 25.4.
  EXPECT_NEAR(p.x, 4 * 25.4, 1e-9);
  EXPECT_NEAR(p.y, 6 * 25.4, 1e-9);
  EXPECT_NEAR(p.z, 5 * 25.4, 1e-9);
  // The second row (0, 1, 0) adds only to y: 25.4 + 101.6 = 127 mm gives 5 inch, while x keeps the
  // translation's 3 inch.
  const POSITION3 q = POSITION3(0, 25.4, 0) * t;  // (0, 1, 0) inch goes to (3, 5, 5)
  EXPECT_NEAR(q.x, 3 * 25.4, 1e-9);
  EXPECT_NEAR(q.y, 5 * 25.4, 1e-9);

  // Back to the file's form in millimetres, and round trip.
  const sTransform back = Lib3mfAdapter::to_3mf_transform(t, MODELUNIT_MILLIMETER);
  // In sTransform the first index picks the output coordinate and the second the input, with index
  // 3 as the translation. So [1][0] is the file's m01 (2) and [0][1] its m10 (0), the transpose of
  // the file's order.
  EXPECT_EQ(back.m_fFields[1][0], 2.0f);  // y' = 2x + y + t
  EXPECT_EQ(back.m_fFields[0][1], 0.0f);
  // The translation comes back in millimetres: 5 inch is 127 mm, stored as a float.
  EXPECT_FLOAT_EQ(back.m_fFields[2][3], float(5 * 25.4));
  const TRANSFORM3 again = Lib3mfAdapter::from_3mf_transform(back, MODELUNIT_MILLIMETER);
  // sTransform holds floats, so the round trip is only compared to 1e-4.
  EXPECT_NEAR((POSITION3(1, 2, 3) * again).y, (POSITION3(1, 2, 3) * t).y, 1e-4);

  // The second build item, object 9, has no transform attribute.
  ASSERT_TRUE(items->MoveNext());
  EXPECT_FALSE(items->GetCurrent()->HasObjectTransform());
  EXPECT_FALSE(items->MoveNext());
}

// The file's ids 7, 8, 9 and 12 are not assumed. Component and build-item references are compared
// with the resource ids read back, so the test holds whatever numbering the reader assigns. Mesh
// objects come in file order: 7, 8, 9.
TEST_F(Lib3mfAdapterTest, ReferencesMatchTheRenumberedResourceIds) {
  const auto model = load();
  auto meshes = model->GetMeshObjects();
  EXPECT_EQ(meshes->Count(), 3u);
  std::vector<uint32_t> mesh_ids;
  while (meshes->MoveNext()) mesh_ids.push_back(meshes->GetCurrentMeshObject()->GetResourceID());
  auto assemblies = model->GetComponentsObjects();
  ASSERT_TRUE(assemblies->MoveNext());
  const auto assembly = assemblies->GetCurrentComponentsObject();
  EXPECT_EQ(assembly->GetName(), "assembly");
  ASSERT_EQ(assembly->GetComponentCount(), 2u);
  EXPECT_EQ(assembly->GetComponent(0)->GetObjectResourceID(), mesh_ids[0]);
  EXPECT_EQ(assembly->GetComponent(1)->GetObjectResourceID(), mesh_ids[1]);
  EXPECT_TRUE(assembly->GetComponent(0)->HasTransform());
  // The first component carries the file's translation of 2 along z.
  EXPECT_EQ(assembly->GetComponent(0)->GetTransform().m_fFields[2][3], 2.0f);
  EXPECT_FALSE(assembly->GetComponent(1)->HasTransform());
  auto items = model->GetBuildItems();
  ASSERT_TRUE(items->MoveNext());
  EXPECT_EQ(items->GetCurrent()->GetObjectResourceID(), assembly->GetResourceID());
  ASSERT_TRUE(items->MoveNext());
  EXPECT_EQ(items->GetCurrent()->GetObjectResourceID(), mesh_ids[2]);
}

TEST_F(Lib3mfAdapterTest, ColoursComeFromColourGroupsAndBaseMaterialsOnly) {
  const auto model = load();
  auto meshes = model->GetMeshObjects();
  std::vector<std::shared_ptr<LIB3MF_MESH_OBJECT>> objects;
  while (meshes->MoveNext()) objects.push_back(meshes->GetCurrentMeshObject());
  ASSERT_EQ(objects.size(), 3u);

  // c starts with values no result here gives, so a call that writes nothing would be noticed.
  sColor c{1, 2, 3, 4};
  // Object 7 refers to colour group 20 at index 1, its second colour #00FF0080: green full and
  // alpha 0x80.
  EXPECT_EQ(objects[0]->GetObjectLevelPropertyType(), LIB3MF_PROPERTY_COLOR);
  ASSERT_TRUE(objects[0]->GetObjectLevelColor(c));
  EXPECT_EQ(c.m_Red, 0x00);
  EXPECT_EQ(c.m_Green, 0xFF);
  EXPECT_EQ(c.m_Blue, 0x00);
  EXPECT_EQ(c.m_Alpha, 0x80);

  // Object 8 takes the display colour #102030FF of base material 0, "steel".
  EXPECT_EQ(objects[1]->GetObjectLevelPropertyType(), LIB3MF_PROPERTY_BASE_MATERIALS);
  ASSERT_TRUE(objects[1]->GetObjectLevelColor(c));
  EXPECT_EQ(c.m_Red, 0x10);
  EXPECT_EQ(c.m_Green, 0x20);
  EXPECT_EQ(c.m_Blue, 0x30);
  EXPECT_EQ(c.m_Alpha, 0xFF);

  // lib3mf answers opaque white for an object without colour; we do not.
  sColor untouched{1, 2, 3, 4};
  EXPECT_EQ(objects[2]->GetObjectLevelPropertyType(), LIB3MF_PROPERTY_NONE);
  EXPECT_FALSE(objects[2]->GetObjectLevelColor(untouched));
  EXPECT_EQ(untouched.m_Red, 1);

  // Each channel is divided by 255, so 128 gives about 0.502.
  const RGBA_COLOR rgba = Lib3mfAdapter::from_3mf_color(sColor{255, 0, 128, 255});
  EXPECT_EQ(rgba.Red(), 1.0f);
  EXPECT_EQ(rgba.Green(), 0.0f);
  EXPECT_NEAR(rgba.Blue(), 0.502f, 1e-3f);
  EXPECT_EQ(int32_t(rgba), int32_t(0xFFFF0080u));
  // 0.5 * 255 is 127.5, which comes out as 128, so the channel is rounded to nearest rather than
  // cut. A channel outside 0..1 such as 1.5 throws.
  EXPECT_EQ(Lib3mfAdapter::FloatRGBAToColor(1.0f, 0.5f, 0.0f, 1.0f).m_Green, 128);
  EXPECT_THROW(Lib3mfAdapter::FloatRGBAToColor(1.5f, 0, 0, 1), ELib3MFException);
}

TEST_F(Lib3mfAdapterTest, NamesAndMetadataSurviveOutsideTheBasicPlane) {
  const auto model = load();
  auto meshes = model->GetMeshObjects();
  ASSERT_TRUE(meshes->MoveNext());
  const std::wstring name = Lib3mfAdapter::utf8_to_utf16(meshes->GetCurrentMeshObject()->GetName());
  EXPECT_EQ(name, L"coloured \U0001F600");
  EXPECT_EQ(Lib3mfAdapter::utf16_to_utf8(name), "coloured \xF0\x9F\x98\x80");
  ASSERT_TRUE(meshes->MoveNext());
  // Object 8 has no name attribute and reads back as the empty string.
  EXPECT_EQ(meshes->GetCurrentMeshObject()->GetName(), "");

  // Metadata comes back in file order, with the entity and character references of the Designer
  // value resolved into UTF-8 bytes.
  ASSERT_EQ(model->GetMetaDataCount(), 2u);
  EXPECT_EQ(model->GetMetaData(0).name, "Title");
  EXPECT_EQ(model->GetMetaData(0).value, "Adapter fixture");
  EXPECT_EQ(model->GetMetaData(1).name, "Designer");
  EXPECT_EQ(model->GetMetaData(1).value, "Zorvex & tests <&\xC3\xA9\xF0\x9F\x98\x80> '\"");

  // Each malformed UTF-8 input throws std::range_error rather than being replaced or skipped.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"})
    EXPECT_THROW(Lib3mfAdapter::utf8_to_utf16(bad), std::range_error) << bad;
  // A lone surrogate code unit such as 0xD800 cannot be written as UTF-8 and throws too.
  EXPECT_THROW(Lib3mfAdapter::utf16_to_utf8(std::wstring(1, wchar_t(0xD800))), std::range_error);
}

// Each step gives the percent reported and the ticks expected afterwards. Negative percents change
// nothing, a lower percent never takes ticks back (30 after 52 stays at 52), and anything over 100
// is held at 100.
TEST(Lib3mfProgress, PercentsBecomeTicksNeverTakenBack) {
  PROGRESS bar;
  PROGRESS_DATA data(&bar);
  const struct {
    int percent;
    int ticks;
  } steps[] = {{-1, 0}, {0, 0}, {1, 1}, {5, 5}, {5, 5}, {-1, 5}, {52, 52},
               {30, 52}, {99, 99}, {100, 100}, {100, 100}, {120, 100}};
  for (const auto& s : steps) {
    data.report(s.percent);
    EXPECT_EQ(bar.ticks(), s.ticks) << s.percent;
  }
  // report with no bar attached must simply do nothing.
  PROGRESS_DATA no_bar(nullptr);
  no_bar.report(50);  // nothing to advance, nothing to crash
}

TEST_F(Lib3mfAdapterTest, LoadAdvancesTheBarAndABreakAbortsIt) {
  PROGRESS bar;
  load(&bar);
  // A full load advances the bar, but never past 100 ticks.
  EXPECT_GT(bar.ticks(), 0);
  EXPECT_LE(bar.ticks(), 100);

  // With the break flag set, the load is stopped through lib3mf and surfaces as its exception;
  // TearDown clears the flag again.
  BREAK_STATUS::request_break();
  PROGRESS second;
  EXPECT_THROW(load(&second), ELib3MFException);
}

TEST_F(Lib3mfAdapterTest, MissingFileGivesLib3mfsErrorText) {
  try {
    Lib3mfAdapter::GetInstance()->LoadModel(wide(scratch_path("absent.3mf")), LIB3MF_CONTENT_3MF,
                                            nullptr);
    FAIL() << "no exception";
  } catch (const ELib3MFException& e) {
    // The message is lib3mf's own text, passed through unchanged, and the code is nonzero.
    EXPECT_EQ(e.getErrorMessage(), "The specified file could not be opened");
    EXPECT_NE(e.getErrorCode(), 0u);
    // rfind with position 0 is a prefix test: what() must begin with "Lib3MF Error ".
    EXPECT_EQ(std::string(e.what()).rfind("Lib3MF Error ", 0), 0u) << e.what();
  }
  // An unknown content type has no reader (an STL file is read by
  // recognized_export_test).
  EXPECT_THROW(Lib3mfAdapter::GetInstance()->LoadModel(wide(m_path), LIB3MF_CONTENT_TYPE(7), nullptr),
               ELib3MFException);
  // GetInstance returns the same object on every call.
  EXPECT_EQ(Lib3mfAdapter::GetInstance(), Lib3mfAdapter::GetInstance());
}

TEST_F(Lib3mfAdapterTest, CancelledSaveLeavesTheEarlierFileIntact) {
  const std::string target = scratch_path("saved.3mf");
  const auto model = Lib3mfAdapter::CreateModel();
  auto mesh = model->AddMeshObject();
  mesh->SetName("tri");
  mesh->SetGeometry({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}}, {{{0, 1, 2}}});
  mesh->SetObjectLevelColor(sColor{10, 20, 30, 255});
  model->AddBuildItem(*mesh, Lib3mfAdapter::to_3mf_transform(TRANSFORM3(), MODELUNIT_MILLIMETER));
  model->AddMetaData("Title", "saved");
  PROGRESS bar;
  // The first save runs without a break and gives the file whose size is kept for comparison.
  Lib3mfAdapter::GetInstance()->SaveModel(model, wide(target), LIB3MF_CONTENT_3MF, &bar);
  EXPECT_GT(bar.ticks(), 0);
  const auto size = std::filesystem::file_size(target);
  ASSERT_GT(size, 0u);

  // The second save is broken off. The earlier file must keep its size, and no sibling with the
  // ".zvx-partial" ending may remain.
  BREAK_STATUS::request_break();
  PROGRESS second;
  EXPECT_THROW(Lib3mfAdapter::GetInstance()->SaveModel(model, wide(target), LIB3MF_CONTENT_3MF, &second),
               ELib3MFException);
  // The flag is cleared before reading back, or the load would be stopped too.
  BREAK_STATUS::clear();
  EXPECT_EQ(std::filesystem::file_size(target), size);
  EXPECT_FALSE(std::filesystem::exists(target + ".zvx-partial"));

  const auto read = Lib3mfAdapter::GetInstance()->LoadModel(wide(target), LIB3MF_CONTENT_3MF, nullptr);
  auto meshes = read->GetMeshObjects();
  ASSERT_TRUE(meshes->MoveNext());
  const auto back = meshes->GetCurrentMeshObject();
  EXPECT_EQ(back->GetTriangleCount(), 1u);
  sColor c{};
  ASSERT_TRUE(back->GetObjectLevelColor(c));
  EXPECT_EQ(c.m_Green, 20);
}

// Returns piece concatenated times times; times of zero or less gives the empty string.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A part's name comes from the user or a file name and may hold characters
// XML 1.0 cannot; the package must still read, with them replaced.
TEST_F(Lib3mfAdapterTest, NamesWithCharactersXmlCannotHoldStillGiveAPackageThatReads) {
  // The bytes each character that XML cannot hold is turned into in the file.
  const std::string replaced = "\xEF\xBF\xBD";
  struct NAME_CASE {
    std::string given, read;
  };
  // Worked lengths: 1100 two-byte characters are 2200 bytes, and 1024 of them would make 2048, so
  // 1023 (2046 bytes) are kept. With 2046 'a' plus a bell, the 3-byte replacement would reach
  // 2049, so the replacement is dropped whole and 2046 bytes remain.
  for (const NAME_CASE& c : {NAME_CASE{std::string("bell\a") + "x", "bell" + replaced + "x"},
                             NAME_CASE{std::string("nul\0end", 7), "nul" + replaced + "end"},
                             NAME_CASE{"\xEF\xBF\xBE\xEF\xBF\xBF", replaced + replaced},
                             NAME_CASE{"tab\tkept & \xC3\xA9", "tab\tkept & \xC3\xA9"},
                             // lib3mf writes 2,048 bytes or more as nothing: cut whole characters
                             NAME_CASE{std::string(2047, 'F'), std::string(2047, 'F')},
                             NAME_CASE{std::string(4096, 'G'), std::string(2047, 'G')},
                             NAME_CASE{repeated("\xC3\xBC", 1100), repeated("\xC3\xBC", 1023)},
                             NAME_CASE{std::string(2046, 'a') + "\a", std::string(2046, 'a')}}) {
    SCOPED_TRACE(c.read);
    const std::string target = scratch_path("names.3mf");
    const auto model = Lib3mfAdapter::CreateModel();
    auto mesh = model->AddMeshObject();
    mesh->SetName(c.given);
    mesh->SetGeometry({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}}, {{{0, 1, 2}}});
    model->AddBuildItem(*mesh, Lib3mfAdapter::to_3mf_transform(TRANSFORM3(), MODELUNIT_MILLIMETER));
    // The Title metadata gets the same string and must come back changed the same way as the name.
    model->AddMetaData("Title", c.given);
    Lib3mfAdapter::GetInstance()->SaveModel(model, wide(target), LIB3MF_CONTENT_3MF, nullptr);
    const auto read = Lib3mfAdapter::GetInstance()->LoadModel(wide(target), LIB3MF_CONTENT_3MF, nullptr);
    auto meshes = read->GetMeshObjects();
    ASSERT_TRUE(meshes->MoveNext());
    EXPECT_EQ(meshes->GetCurrentMeshObject()->GetName(), c.read);
    ASSERT_EQ(read->GetMetaDataCount(), 1u);
    EXPECT_EQ(read->GetMetaData(0).value, c.read);
  }
}

// A write asked to stop ends with lib3mf's error and leaves the adapter
// usable; done again with the same callback data it gives the package a
// fresh write gives, and the bar never counts the percents twice.
TEST(Lib3mfWrite, AStoppedWriteEndsCleanlyAndIsDoneAgainWithTheSameBar) {
  const auto model = Lib3mfAdapter::CreateModel();
  auto mesh = model->AddMeshObject();
  std::vector<sPosition> v;
  std::vector<sTriangle> t;
  // A strip long enough for lib3mf to ask about progress while it writes.
  for (uint32_t i = 0; i < 20000; ++i) {
    v.push_back({{float(i), 0, 0}});
    v.push_back({{float(i), 1, 0}});
    if (i > 0) {
      t.push_back({{2 * i - 2, 2 * i, 2 * i - 1}});
      t.push_back({{2 * i - 1, 2 * i, 2 * i + 1}});
    }
  }
  mesh->SetGeometry(v, t);
  model->AddBuildItem(*mesh, Lib3mfAdapter::to_3mf_transform(TRANSFORM3(), MODELUNIT_MILLIMETER));
  // Written once with no callback data, as the reference bytes.
  const std::string fresh = Lib3mfAdapter::WriteModel(*model, LIB3MF_CONTENT_3MF, nullptr);

  // The loop runs once without a bar and once with a bar made here and deleted at the end of the
  // round.
  for (PROGRESS* bar : {static_cast<PROGRESS*>(nullptr), new PROGRESS}) {
    SCOPED_TRACE(bar ? "with a bar" : "without a bar");
    PROGRESS_DATA data(bar);
    std::atomic<bool> stop{true};
    data.stop = &stop;
    // The stop flag is already set when the write starts, so it throws. The same data object is
    // then reused with the flag cleared and must give the reference bytes exactly.
    EXPECT_THROW(Lib3mfAdapter::WriteModel(*model, LIB3MF_CONTENT_3MF, data), ELib3MFException);
    stop = false;
    EXPECT_EQ(Lib3mfAdapter::WriteModel(*model, LIB3MF_CONTENT_3MF, data), fresh);
    if (bar) {
      // Both writes report to one bar, yet it stays within 100 ticks.
      EXPECT_GT(bar->ticks(), 0);
      EXPECT_LE(bar->ticks(), 100);
    }
    delete bar;
  }
}

// Models whose packages take a triangle's few hundred bytes, about half a
// MB, and several MB (random corners deflate badly), so the file a save
// begins while lib3mf writes gets none, some or many of the data's bytes
// copied before the package is placed.
std::shared_ptr<LIB3MF_MODEL> model_of(uint32_t corners) {
  const auto model = Lib3mfAdapter::CreateModel();
  auto mesh = model->AddMeshObject();
  std::vector<sPosition> v(corners);
  std::vector<sTriangle> t;
  // The xorshift steps below start from this fixed seed, so every run builds the same coordinates.
  uint64_t state = 88172645463325252ull;
  for (auto& p : v)
    for (float& c : p.m_Coordinates) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      // state % 2000000 / 1000 - 1000 gives coordinates from -1000 to 999.999 in steps of 0.001.
      c = float(state % 2000000) / 1000.0f - 1000.0f;
    }
  // Each three consecutive corners make one triangle; with 3 corners that is a single triangle.
  for (uint32_t i = 0; i + 2 < corners; i += 3) t.push_back({{i, i + 1, i + 2}});
  mesh->SetGeometry(v, t);
  model->AddBuildItem(*mesh, Lib3mfAdapter::to_3mf_transform(TRANSFORM3(), MODELUNIT_MILLIMETER));
  model->AddMetaData("Title", "begun");
  return model;
}

// The saved file is the package a write in memory gives, byte for byte,
// however much of it was copied while lib3mf wrote (a 3MF package, whose
// records are made classic around the data, and an STL file, which has
// none), also over an earlier file; nothing else is left in the folder.
TEST(Lib3mfWrite, AFileBegunWhileWrittenHoldsTheBytesOfTheWriteInMemory) {
  const std::string dir = scratch_path("begun");
  std::filesystem::create_directories(dir);
  // Three sizes times two content types give six cases; each compares the saved file with
  // WriteModel's bytes for the same model and type.
  for (uint32_t corners : {3u, 30000u, 600000u})
    for (LIB3MF_CONTENT_TYPE type : {LIB3MF_CONTENT_3MF, LIB3MF_CONTENT_STL}) {
      SCOPED_TRACE(std::to_string(corners) + (type == LIB3MF_CONTENT_3MF ? " corners, 3MF" : " corners, STL"));
      const auto model = model_of(corners);
      const std::string fresh = Lib3mfAdapter::WriteModel(*model, type, nullptr);
      const std::string target = dir + "/saved";
      // The second round saves over the file the first one left.
      for (int again = 0; again < 2; ++again) {
        Lib3mfAdapter::GetInstance()->SaveModel(model, wide(target), type, nullptr);
        EXPECT_TRUE(file_text(target) == fresh) << file_text(target).size() << " bytes against " << fresh.size();
        EXPECT_EQ(names_in(dir), std::vector<std::string>{"saved"});
      }
      // Removed so the next case starts with no earlier file.
      std::filesystem::remove(target);
    }
}

// A package begun at one place and dropped, stopped or placed elsewhere
// leaves no file there; placed elsewhere it is written whole.
TEST(Lib3mfWrite, AFileBegunAndNotPlacedThereLeavesNothing) {
  const std::string dir = scratch_path("dropped");
  std::filesystem::create_directories(dir);
  const std::wstring begun = wide(dir + "/begun.3mf");
  const auto model = model_of(600000);
  const std::string fresh = Lib3mfAdapter::WriteModel(*model, LIB3MF_CONTENT_3MF, nullptr);
  {
    PROGRESS_DATA data(nullptr);
    // The package is begun at begun.3mf and goes out of scope at the closing brace without
    // PlaceFile.
    const LIB3MF_PACKAGE package = Lib3mfAdapter::WritePackage(*model, LIB3MF_CONTENT_3MF, data, &begun);
  }
  EXPECT_TRUE(names_in(dir).empty());
  {
    PROGRESS_DATA data(nullptr);
    std::atomic<bool> stop{true};
    data.stop = &stop;
    // A write stopped from the start throws, and must not leave the begun file either.
    EXPECT_THROW(Lib3mfAdapter::WritePackage(*model, LIB3MF_CONTENT_3MF, data, &begun), ELib3MFException);
  }
  EXPECT_TRUE(names_in(dir).empty());
  {
    PROGRESS_DATA data(nullptr);
    const LIB3MF_PACKAGE package = Lib3mfAdapter::WritePackage(*model, LIB3MF_CONTENT_3MF, data, &begun);
    // The package is begun at one path and placed at another. Only the second path ends up in the
    // folder, holding the full reference bytes.
    Lib3mfAdapter::PlaceFile(package, wide(dir + "/elsewhere.3mf"));
    EXPECT_TRUE(file_text(dir + "/elsewhere.3mf") == fresh);
  }
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"elsewhere.3mf"});
}

TEST(Lib3mfSamples, ReadsAnIndependentPackageWithComponents) {
  const std::string path = sample_3mf("core/cube_gears.3mf");
  // An empty path means the sample package could not be found.
  ASSERT_FALSE(path.empty()) << "the 3MF samples are missing";
  const auto model = Lib3mfAdapter::GetInstance()->LoadModel(wide(path), LIB3MF_CONTENT_3MF, nullptr);
  auto items = model->GetBuildItems();
  ASSERT_TRUE(items->MoveNext());
  const TRANSFORM3 t =
      Lib3mfAdapter::from_3mf_transform(items->GetCurrent()->GetObjectTransform(), model->GetUnit());
  // The first item of the file: transform="1 0 0 0 1 0 0 0 1 -1.23762 1.20238 -20.0108".
  EXPECT_NEAR(t.translation_part().x, -1.23762, 1e-5);
  EXPECT_NEAR(t.translation_part().z, -20.0108, 1e-4);
  // The sample holds 17 mesh objects.
  EXPECT_EQ(model->GetMeshObjects()->Count(), 17u);
}

}  // namespace
