// mf_package_check_test.cpp: 3MF packages read through read_3mf_package
// that lib3mf alone would take silently, wrongly or slowly: each rule's
// fixture is refused with a message naming the rule; packages whose faults
// lie in data the module does not read import whole with a warning; a
// package with a dangling thumbnail relationship, as a common slicer writes
// it, imports from a repaired copy that does not outlive the call.
#include "../../fixtures/case_name.h"
#include "package_shapes.h"
#include "test_files.h"

#include "support/temp_files.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/mf_3mf_read.h"
#include "zorvex/data_exchange/src/mf_package_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

const std::string kModelHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
    "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\" "
    "xmlns:m=\"http://schemas.microsoft.com/3dmanufacturing/material/2015/02\"";

// A tetrahedron object; extra goes into the object's tag, corner_properties
// into its first triangle's.
std::string tetra(int id, const std::string& extra = "", const std::string& corner_properties = "") {
  // Returns one object of four vertices and four triangles, so every case built from it expects 4
  // triangles per object. `extra` is spliced into the object tag, and `corner_properties` goes
  // just before the "/>" of the first triangle (0 2 1). Callers rely on the text `x="1"`, `y="1"`,
  // `z="1"` and `v3="1"` appearing first in this string when they rewrite a single value.
  return "<object id=\"" + std::to_string(id) + "\" type=\"model\" " + extra +
         "><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
         "<vertex x=\"0\" y=\"1\" z=\"0\"/><vertex x=\"0\" y=\"0\" z=\"1\"/></vertices><triangles>"
         "<triangle v1=\"0\" v2=\"2\" v3=\"1\" " +
         corner_properties +
         "/><triangle v1=\"0\" v2=\"1\" v3=\"3\"/><triangle v1=\"1\" v2=\"2\" v3=\"3\"/>"
         "<triangle v1=\"2\" v2=\"0\" v3=\"3\"/></triangles></mesh></object>";
}

// Passing "" as `build` leaves an empty build element; the other-part fixtures use that.
// `before_resources` lands between the model tag and resources, which is where model metadata
// goes. `model_attributes` go inside the still-open tag from kModelHead, so each one needs a
// leading blank.
std::string model(const std::string& resources, const std::string& build = "<item objectid=\"1\"/>",
                  const std::string& before_resources = "", const std::string& model_attributes = "") {
  return kModelHead + model_attributes + ">" + before_resources + "<resources>" + resources + "</resources><build>" +
         build + "</build></model>";
}

// Objects 2 .. depth+1, each holding the one before it; the last one built.
std::string chain(int depth) {
  // For example, chain(1) gives mesh object 1 and object 2 holding it, and builds object 2. The
  // mesh is therefore reached through `depth` component levels, which is what the cases at
  // kMaxComponentDepth and one past it test.
  std::string objects = tetra(1);
  for (int i = 2; i <= depth + 1; ++i)
    objects += "<object id=\"" + std::to_string(i) + "\" type=\"model\"><components><component objectid=\"" +
               std::to_string(i - 1) + "\"/></components></object>";
  return model(objects, "<item objectid=\"" + std::to_string(depth + 1) + "\"/>");
}

// Object 1 a tetrahedron, and each object up to levels + 1 holding the one
// below it twice.
std::string diamond(int levels) {
  // Each level doubles the number of placements, the second copy shifted 5 in x. Object levels+1
  // places 2^levels meshes: with 30 levels that is 1073741824, far past the 1000000 the refusal
  // names. Only resources are returned, so the caller must build object levels+1 itself.
  std::string xml = tetra(1);
  for (int id = 2; id <= levels + 1; ++id)
    xml += "<object id=\"" + std::to_string(id) + "\" type=\"model\"><components><component objectid=\"" +
           std::to_string(id - 1) + "\"/><component objectid=\"" + std::to_string(id - 1) +
           "\" transform=\"1 0 0 0 1 0 0 0 1 5 0 0\"/></components></object>";
  return xml;
}

std::string model_relationship() { return relationship_xml("/3D/3dmodel.model", kModelRelationshipType); }

// Makes a package with just the root model part and the package relationship that names it. Cases
// that pick bytes out of the archive rely on its part being stored, as the damaged case does.
std::string package(const std::string& model_xml) {
  return package_3mf(model_relationship(), {{"3D/3dmodel.model", model_xml}});
}

const std::string kProductionSpace =
    " xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\"";

// A package laid out as the production extension allows: the root model
// places object target of the model part path (its object 9's component,
// or with as_item a build item of its own), and the root's relationships
// name /3D/other.model, whose model is other.
std::string production(const std::string& other, const std::string& path = "/3D/other.model", int target = 8,
                       bool as_item = false) {
  // The same reference text serves either a component or a build item. Its target defaults to 8,
  // the id the other-part fixtures give their tetrahedron.
  const std::string reference = "p:path=\"" + path + "\" objectid=\"" + std::to_string(target) + "\"";
  // In the item form the root defines no resources, and its build item points straight into the
  // other part. Otherwise object 9 holds one component into that part, and the build places 9.
  const std::string root =
      as_item ? model("", "<item " + reference + "/>", "", kProductionSpace)
              : model("<object id=\"9\" type=\"model\"><components><component " + reference +
                          "/></components></object>",
                      "<item objectid=\"9\"/>", "", kProductionSpace);
  // The root's relationships always name /3D/other.model, whatever `path` says. A case passing
  // /3D/elsewhere.model therefore names a part the relationships do not, and /3d/OTHER.model
  // differs from the held part only in letter case.
  return package_3mf(model_relationship(),
                     {{"3D/3dmodel.model", root},
                      {"3D/_rels/3dmodel.model.rels",
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                           relationship_xml("/3D/other.model", kModelRelationshipType, "rel9") + "</Relationships>"},
                      {"3D/other.model", other}});
}

// Reads the whole package back as raw bytes. Each test compares it with what it wrote to show the
// loader leaves its input file untouched, even when it repairs a copy.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts the entries in hx_temporary_directory. The tests take the count after writing their
// package and again after loading, so a repaired copy left behind, on success, refusal or
// exception alike, shows up as a difference.
std::size_t temporary_file_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(hx_temporary_directory())) ++n;
  return n;
}

MF_3MF_READ load(const std::string& path) { return read_3mf_package(wide(path), nullptr); }

// Sums over the model's mesh objects, not over build items or component placements. A mesh placed
// several times therefore counts once; the three-part production package gives 3 × 4 = 12.
uint32_t triangle_count(const LIB3MF_MODEL& m) {
  uint32_t n = 0;
  for (auto it = m.GetMeshObjects(); it->MoveNext();) n += it->GetCurrentMeshObject()->GetTriangleCount();
  return n;
}

// One refused fixture. `fault` also names the case in failure output. `says` is matched as a
// substring of the exception's text, so each case pins only the rule-specific words.
struct REFUSED_CASE {
  const char* fault;
  std::string bytes;  // the package
  const char* says;   // part of the refusal's text
};

// Prints only the fault, so a failure message never dumps the package bytes; one case holds a 17
// MiB comment.
void PrintTo(const REFUSED_CASE& c, std::ostream* os) { *os << c.fault; }

std::vector<REFUSED_CASE> refused_cases() {
  // Group 5 has exactly one entry, so only property index 0 is valid in it. The past-the-group
  // case asks for index 3 and expects "which has 1".
  const std::string colours = "<m:colorgroup id=\"5\"><m:color color=\"#FF0000\"/></m:colorgroup>";
  // find returns the position of `x`, and +3 skips `x`, `=` and the quote to reach the digit, so
  // the coordinate becomes 7. This works only because package() stores the model part
  // uncompressed, so its text appears verbatim in the archive bytes.
  std::string damaged = package(model(tetra(1)));
  damaged[damaged.find("x=\"1\"") + 3] = '7';  // well-formed, but no longer the data of its checksum
  // Several cases keep tetra's mesh but rewrite its object tag: they take tetra(1) from its first
  // '>' and put a new `<object ... type=...` prefix in front of it.
  return {
      {"two 3D model parts",
       package_3mf(model_relationship() + relationship_xml("/3D/second.model", kModelRelationshipType, "rel1"),
                   {{"3D/3dmodel.model", model(tetra(1))}, {"3D/second.model", model(tetra(1))}}),
       "names 2 3D model parts"},
      {"model part missing", package_3mf(model_relationship(), {}), "3D/3dmodel.model is missing"},
      // lib3mf alone said "Could not get stream position".
      {"an empty file", "", "The file is empty."},
      {"model part damaged", damaged, "is damaged"},
      {"build item of an object of type other",
       package(model("<object id=\"1\" type=\"other\"" + tetra(1).substr(tetra(1).find('>')))),
       "of type \"other\""},
      {"build item of an assembly holding an object of type other",
       package(model("<object id=\"1\" type=\"other\"" + tetra(1).substr(tetra(1).find('>')) +
                         "<object id=\"2\" type=\"model\"><components><component objectid=\"1\"/></components></object>",
                     "<item objectid=\"2\"/>")),
       "holds object 1 of type \"other\" in its components"},
      {"invalid object type", package(model("<object id=\"1\" type=\"solid\"" + tetra(1).substr(tetra(1).find('>')))),
       "\"solid\", which is no 3MF object type"},
      {"metadata without a name", package(model(tetra(1), "<item objectid=\"1\"/>", "<metadata>Lost</metadata>")),
       "metadata element of the 3D model has no name"},
      {"undefined namespace prefix", package(model(tetra(1, "q:finish=\"matte\""))), "unbound prefix"},
      {"duplicated colour group id", package(model(colours + colours + tetra(1, "pid=\"5\" pindex=\"0\""))),
       "resource id 5 is used more than once"},
      {"colour group id shared with an object",
       package(model(colours + tetra(5))), "resource id 5 is used more than once"},
      {"colour without a value",
       package(model("<m:colorgroup id=\"5\"><m:color/></m:colorgroup>" + tetra(1, "pid=\"5\" pindex=\"0\""))),
       "no colour value"},
      {"colour that is no colour",
       package(model("<m:colorgroup id=\"5\"><m:color color=\"#FFHFFF\"/></m:colorgroup>" + tetra(1))),
       "which is no colour"},
      {"object property index without a group", package(model(tetra(1, "pindex=\"0\""))),
       "Object 1 has a property index but no property group"},
      {"triangle property indices without any group", package(model(tetra(1, "", "p1=\"0\" p2=\"0\" p3=\"0\""))),
       "neither it nor its object names a property group"},
      {"object property group that does not exist", package(model(tetra(1, "pid=\"9\" pindex=\"0\""))),
       "refers to property group 9, which the model does not define"},
      {"property index past the colour group", package(model(colours + tetra(1, "pid=\"5\" pindex=\"3\""))),
       "entry 3 of property group 5, which has 1"},
      {"composite materials over a colour group",
       package(model(colours + "<m:compositematerials id=\"6\" matid=\"5\" matindices=\"0\">"
                               "<m:composite values=\"1\"/></m:compositematerials>" +
                     tetra(1))),
       "refer to 5, which is no base materials group"},
      {"composite materials without base materials",
       package(model("<basematerials id=\"4\"><base name=\"A\" displaycolor=\"#FF0000\"/></basematerials>"
                     "<m:compositematerials id=\"6\" matid=\"4\"><m:composite values=\"1\"/></m:compositematerials>" +
                     tetra(1))),
       "Composite materials 6 name no base materials"},
      {"multiproperties over multiproperties",
       package(model(colours + "<m:multiproperties id=\"6\" pids=\"5\"><m:multi pindices=\"0\"/></m:multiproperties>"
                               "<m:multiproperties id=\"7\" pids=\"6\"><m:multi pindices=\"0\"/></m:multiproperties>" +
                     tetra(1))),
       "refer to other multiproperties"},
      {"build item transform not a number",
       package(model(tetra(1), "<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 nan 0 0\"/>")),
       "Build item 1 has a transform with a value that is not a finite number: \"nan\""},
      {"component transform infinite",
       package(model(tetra(1) + "<object id=\"2\" type=\"model\"><components><component objectid=\"1\" "
                                "transform=\"1 0 0 0 1 0 0 0 1e999 0 0 0\"/></components></object>",
                     "<item objectid=\"2\"/>")),
       "A component of object 2 has a transform with a value that is not a finite number: \"1e999\""},
      {"build item translation past single precision",
       package(model(tetra(1), "<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 1e39 0 0\"/>")),
       "Build item 1 has a transform with a value too large for 3MF: \"1e39\""},
      {"vertex coordinate with a letter after the number",
       package(model(tetra(1).replace(tetra(1).find("x=\"1\""), 5, "x=\"1o\""))),
       "A vertex of object 1 has the coordinate x=\"1o\", which is no number"},
      {"vertex coordinate with a decimal comma",
       package(model(tetra(1).replace(tetra(1).find("y=\"1\""), 5, "y=\"0,5\""))), "y=\"0,5\", which is no number"},
      {"vertex coordinate with two points",
       package(model(tetra(1).replace(tetra(1).find("z=\"1\""), 5, "z=\"1.0.0\""))), "z=\"1.0.0\", which is no number"},
      {"empty vertex coordinate",
       package(model(tetra(1).replace(tetra(1).find("x=\"1\""), 5, "x=\"\""))), "x=\"\", which is no number"},
      {"vertex coordinate in hexadecimal",
       package(model(tetra(1).replace(tetra(1).find("x=\"1\""), 5, "x=\"0x1\""))), "x=\"0x1\", which is no number"},
      {"vertex index past 32 bits, read modulo 2^32 by lib3mf",
       package(model(tetra(1).replace(tetra(1).find("v3=\"1\""), 6, "v3=\"4294967297\""))),
       "A triangle of object 1 has the vertex index v3=\"4294967297\", which is past any vertex"},
      {"component cycle",
       package(model(tetra(1) + "<object id=\"2\" type=\"model\"><components><component objectid=\"3\"/>"
                                "</components></object><object id=\"3\" type=\"model\"><components>"
                                "<component objectid=\"2\"/></components></object>",
                     "<item objectid=\"2\"/>")),
       "contains itself through its components"},
      {"components nested one level past the limit", package(chain(kMaxComponentDepth + 1)),
       "nest deeper than 100 levels"},
      {"a 20,000-deep component chain", package(chain(20000)), "nest deeper than 100 levels"},
      {"document type definition",
       package("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE model [<!ENTITY a \"b\">]>" +
               model(tetra(1)).substr(model(tetra(1)).find('\n') + 1)),
       "holds a document type definition"},
      {"model text not UTF-8",
       package("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" +
               model(tetra(1)).substr(model(tetra(1)).find('\n') + 1)),
       "encoded in ISO-8859-1"},
      {"no build element", package(kModelHead + "><resources>" + tetra(1) + "</resources></model>"),
       "has no build element"},
      {"no resources element", package(kModelHead + "><build/></model>"), "has no resources element"},
      {"composite materials of an extension the package requires",
       package(model("<basematerials id=\"4\"><base name=\"A\" displaycolor=\"#FF0000\"/></basematerials>"
                     "<m:compositematerials id=\"6\" matid=\"4\" matindices=\"0\"><m:composite values=\"1\"/>"
                     "</m:compositematerials>" +
                         tetra(1, "pid=\"6\" pindex=\"0\""),
                     "<item objectid=\"1\"/>", "", " requiredextensions=\"m\"")),
       "requires the extension http://schemas.microsoft.com/3dmanufacturing/material/2015/02, and its element "
       "compositematerials is not read"},
      {"a beam lattice of an extension the package requires",
       package(model(tetra(1).insert(tetra(1).find("</mesh>"),
                                     "<b:beamlattice minlength=\"0.0001\" radius=\"0.5\"><b:beams>"
                                     "<b:beam v1=\"0\" v2=\"3\"/></b:beams></b:beamlattice>"),
                     "<item objectid=\"1\"/>", "",
                     " xmlns:b=\"http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02\" "
                     "requiredextensions=\"b\"")),
       "requires the extension http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02, and its element "
       "beamlattice is not read"},
      {"unsupported required extension",
       package(model(tetra(1), "<item objectid=\"1\"/>", "",
                     " xmlns:q=\"http://example.com/3mf/unknown\" requiredextensions=\"q\"")),
       "requires the extension http://example.com/3mf/unknown (prefix \"q\"), which is not read"},
      // lib3mf reads the other model parts of the production extension's
      // layout as it reads the root one, and as silently.
      {"vertex coordinate with a decimal comma in another model part",
       production(model(tetra(8).replace(tetra(8).find("y=\"1\""), 5, "y=\"0,5\""), "")),
       "In the 3D model part /3D/other.model: A vertex of object 8 has the coordinate y=\"0,5\", which is no number"},
      {"vertex index past 32 bits in another model part",
       production(model(tetra(8).replace(tetra(8).find("v3=\"1\""), 6, "v3=\"4294967297\""), "")),
       "In the 3D model part /3D/other.model: A triangle of object 8 has the vertex index v3=\"4294967297\""},
      {"object colour naming no property group of its model part",
       production(model(tetra(8, "pid=\"5\" pindex=\"0\""), "")),
       "/3D/other.model: Object 8 refers to property group 5, which the model does not define"},
      {"document type definition in another model part",
       production("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE model [<!ENTITY a \"b\">]>" +
                  model(tetra(8), "").substr(model(tetra(8), "").find('\n') + 1)),
       "holds a document type definition"},
      {"another model part without a build element",
       production(kModelHead + "><resources>" + tetra(8) + "</resources></model>"),
       "In the 3D model part /3D/other.model: The 3D model has no build element"},
      {"another model part whose component names a third",
       production(model(tetra(8) + "<object id=\"7\" type=\"model\"><components><component "
                                   "p:path=\"/3D/third.model\" objectid=\"1\"/></components></object>",
                        "", "", kProductionSpace)),
       "A component of object 7 names the model part \"/3D/third.model\"; only the root model's may"},
      {"component naming an object its model part does not define", production(model(tetra(8), ""), "/3D/other.model", 7),
       "A component of object 9 names object 7 of the model part \"/3D/other.model\", which that part does not define"},
      {"component naming a model part the root's relationships do not name",
       production(model(tetra(8), ""), "/3D/elsewhere.model"),
       "which is no 3D model part that 3D/3dmodel.model's relationships name"},
      {"component naming another model part in other letters' case",
       production(model(tetra(8), ""), "/3d/OTHER.model"), "which the package holds as /3D/other.model"},
      // lib3mf 1.8.1's reader stops at a piece of about 64 KiB between two
      // tags, and takes what it read before for the whole model.
      {"64 KiB of blanks before the build",
       [] {
         // The 70000 blanks go directly before `<build>`, so the text between `</resources>` and
         // the build is one piece longer than 64 KiB. lib3mf would stop before the build element,
         // which is why the expected message quotes its "No build section".
         std::string m = model(tetra(1));
         return package(m.insert(m.find("<build>"), std::string(70000, ' ')));
       }(),
       "The 3D model part 3D/3dmodel.model holds 70000 bytes of text, blanks or one tag in one piece (up to line 2); "
       "lib3mf stops reading a model part at a piece of about 64 KiB, and then said \"No build section"},
      {"64 KiB of line ends before the last build item, which lib3mf alone drops without a word",
       package(model(tetra(1) + tetra(2), "<item objectid=\"1\"/>" + std::string(70000, '\n') + "<item objectid=\"2\"/>")),
       "(up to line 70002); lib3mf stops reading a model part at a piece of about 64 KiB, and would import 1 of its 2 "
       "build items"},
      // Expat read the unfinished comment again with each piece: hours for
      // gigabytes, and no break heard.
      // Each level's object holds the next twice: a billion places from a
      // kilobyte, and the model tree took hours and all the memory.
      {"thirty levels of components each used twice", package(model(diamond(30), "<item objectid=\"31\"/>")),
       "The build places more than 1000000 meshes in all through components used again and again."},
      {"a comment of 17 MiB", package(model(tetra(1) + "<!--" + std::string(std::size_t(17) << 20, 'x') + "-->")),
       "holds more than 16777216 bytes of text, blanks, a comment or one tag in one piece (from line 2)"},
      {"metadata text of 64 KiB", package(model(tetra(1), "<item objectid=\"1\"/>",
                                                "<metadata name=\"Description\">" + std::string(70000, 'x') + "</metadata>")),
       "holds 70000 bytes of text, blanks or one tag in one piece"},
      {"build item of an object of type other in another model part",
       production(model("<object id=\"8\" type=\"other\"" + tetra(8).substr(tetra(8).find('>')), ""),
                  "/3D/other.model", 8, true),
       "Build item 1 names object 8 of the model part \"/3D/other.model\", of type \"other\""},
  };
}

class RefusedPackage : public ::testing::TestWithParam<REFUSED_CASE> {};

// A refusal must come as MF_PACKAGE_REFUSED. Any other exception escapes the catch and fails the
// test, and a normal return is reported as an import.
TEST_P(RefusedPackage, IsRefusedWithTheRuleItBreaks) {
  const REFUSED_CASE& c = GetParam();
  const std::string path = scratch_path("refused.3mf");
  write_file(path, c.bytes);
  // The count is taken after the package is written, so only files the loader itself creates or
  // leaves behind can change it.
  const std::size_t temporary = temporary_file_count();
  try {
    load(path);
    ADD_FAILURE() << c.fault << ": imported";
  } catch (const MF_PACKAGE_REFUSED& e) {
    EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.fault << ": " << e.what();
  }
  // Refused packages must stay byte for byte as written. The check also covers the loader's own
  // repairs, which must work on a copy.
  EXPECT_EQ(read_bytes(path), c.bytes) << c.fault;
  EXPECT_EQ(temporary_file_count(), temporary) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(Rules, RefusedPackage, ::testing::ValuesIn(refused_cases()),
                         case_name<REFUSED_CASE>);

// One warned fixture: a package that must import with every one of `triangles` present and at most
// one warning.
struct WARNED_CASE {
  const char* fault;
  std::string bytes;
  uint32_t triangles;  // every one of them arrives
  const char* says;    // part of the one warning, or "" for none
};

void PrintTo(const WARNED_CASE& c, std::ostream* os) { *os << c.fault; }

std::vector<WARNED_CASE> warned_cases() {
  // The relationship id is rel1, and no thumbnail part is added, so it dangles. The first case
  // puts it after the model relationship and deflates the package; the second puts it first and
  // stores it, covering both orders and both compressions.
  const std::string thumbnail = relationship_xml("/Metadata/thumbnail.png", kThumbnailRelationshipType, "rel1");
  return {
      {"dangling thumbnail relationship, deflated as a slicer writes it",
       package_3mf(model_relationship() + thumbnail, {{"3D/3dmodel.model", model(tetra(1))}}, true), 4,
       "names /Metadata/thumbnail.png, a part it does not hold"},
      {"dangling thumbnail relationship of a stored package",
       package_3mf(thumbnail + model_relationship(), {{"3D/3dmodel.model", model(tetra(1))}}), 4,
       "/Metadata/thumbnail.png"},
      {"duplicated metadata name",
       package(model(tetra(1), "<item objectid=\"1\"/>",
                     "<metadata name=\"Description\">One</metadata><metadata name=\"Description\">Two</metadata>")),
       4, "The metadata name \"Description\" is used more than once"},
      {"texture group without a texture",
       package(model("<m:texture2dgroup id=\"7\"><m:tex2coord u=\"0\" v=\"0\"/></m:texture2dgroup>" + tetra(1))), 4,
       "Texture group 7 names no texture"},
      {"components nested exactly to the limit", package(chain(kMaxComponentDepth)), 4, ""},
      {"numbers with a sign, blanks, an exponent or a bare point",
       package(model("<object id=\"1\" type=\"model\"><mesh><vertices><vertex x=\"+0\" y=\" -0 \" z=\"0.\"/>"
                     "<vertex x=\"1E0\" y=\".0\" z=\"0e-3\"/><vertex x=\"0\" y=\"\t1.\" z=\"0\"/>"
                     "<vertex x=\"0\" y=\"0\" z=\"10e-1\"/></vertices><triangles>"
                     "<triangle v1=\"0\" v2=\" 2\" v3=\"+1\"/><triangle v1=\"00\" v2=\"1\" v3=\"3\"/>"
                     "<triangle v1=\"1\" v2=\"2\" v3=\"3\"/><triangle v1=\"2\" v2=\"0\" v3=\"0000000000003\"/>"
                     "</triangles></mesh></object>")),
       4, ""},
      {"metadata name outside 3MF's list and without a namespace",
       package(model(tetra(1), "<item objectid=\"1\"/>", "<metadata name=\"Slicer\">x</metadata>")), 4,
       "in data that is not imported: Unknown Model Metadata."},
      {"build item of an object in another model part, without the identifiers it needs",
       package_3mf(model_relationship(),
                   {{"3D/3dmodel.model",
                     model(tetra(1), "<item objectid=\"1\"/><item objectid=\"8\" p:path=\"/3D/other.model\"/>", "",
                           " xmlns:p=\"http://schemas.microsoft.com/3dmanufacturing/production/2015/06\"")},
                    {"3D/_rels/3dmodel.model.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                         relationship_xml("/3D/other.model", kModelRelationshipType, "rel9") + "</Relationships>"},
                    {"3D/other.model", model(tetra(8), "")}}),
       8, "A UUID for a build, build item or object is missing"},
      {"thumbnail that is there", package_3mf(model_relationship() + thumbnail,
                                              {{"3D/3dmodel.model", model(tetra(1))}, {"Metadata/thumbnail.png", "png"}}),
       4, ""},
  };
}

class WarnedPackage : public ::testing::TestWithParam<WARNED_CASE> {};

TEST_P(WarnedPackage, ImportsWholeWithAWarning) {
  const WARNED_CASE& c = GetParam();
  const std::string path = scratch_path("warned.3mf");
  write_file(path, c.bytes);
  const std::size_t temporary = temporary_file_count();
  // A warned package must load without throwing. Any exception here fails the case directly.
  const MF_3MF_READ m = load(path);
  EXPECT_EQ(triangle_count(*m.model), c.triangles) << c.fault;
  // An empty `says` means the case expects no warning at all; the first character is tested to
  // tell the two kinds apart.
  if (*c.says) {
    // ASSERT stops the case when the count differs, so `warnings[0]` below is read only when
    // exactly one warning exists.
    ASSERT_EQ(m.warnings.size(), 1u) << c.fault;
    EXPECT_NE(m.warnings[0].find(c.says), std::string::npos) << c.fault << ": " << m.warnings[0];
  } else {
    // gtest builds the streamed message only when the expectation fails, that is when warnings is
    // not empty, so `warnings[0]` exists whenever it is evaluated.
    EXPECT_TRUE(m.warnings.empty()) << c.fault << ": " << m.warnings[0];
  }
  EXPECT_EQ(read_bytes(path), c.bytes) << c.fault;
  // Shows the repaired copy of a dangling-thumbnail package is removed by the time load returns.
  EXPECT_EQ(temporary_file_count(), temporary) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(Faults, WarnedPackage, ::testing::ValuesIn(warned_cases()),
                         case_name<WARNED_CASE>);

// Packages as writers shape them, read whole: every triangle, and one
// warning for each kind of thing left out, naming it.
class PackageShape : public ::testing::TestWithParam<PACKAGE_SHAPE> {};

// Warnings are compared in order, each expected text as a substring of the warning at the same
// index. Object names are checked only when the case lists some. Unlike the two suites above, this
// one does not count temporary files.
TEST_P(PackageShape, ImportsWholeNamingWhatItLeavesOut) {
  const PACKAGE_SHAPE& c = GetParam();
  const std::string path = scratch_path("shape.3mf");
  write_file(path, c.bytes);
  const MF_3MF_READ m = load(path);
  EXPECT_EQ(triangle_count(*m.model), c.triangles) << c.shape;
  const std::vector<std::string>& said = m.warnings;
  // ASSERT ends the case on a count mismatch, so the loop never indexes past `c.warnings`.
  ASSERT_EQ(said.size(), c.warnings.size()) << c.shape << ::testing::PrintToString(said);
  for (std::size_t i = 0; i < said.size(); ++i)
    EXPECT_NE(said[i].find(c.warnings[i]), std::string::npos) << c.shape << ": " << said[i];
  if (!c.names.empty()) {
    std::vector<std::string> names;
    // Names are collected in the order lib3mf lists its mesh objects, and the expected list must
    // follow that order.
    for (auto it = m.model->GetMeshObjects(); it->MoveNext();) names.push_back(it->GetCurrentMeshObject()->GetName());
    EXPECT_EQ(names, c.names) << c.shape;
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, PackageShape, ::testing::ValuesIn(package_shapes()), case_name<PACKAGE_SHAPE>);

// The repair only drops what is missing: a package whose model lib3mf
// refuses for another reason is still refused, by lib3mf, after the repair.
TEST(RepairedPackage, KeepsLib3mfsRefusalOfADamagedModel) {
  const std::string path = scratch_path("dangling_and_bad.3mf");
  std::string bad = tetra(1);
  // Six characters, `v1="0"`, become `v1="9"`, giving the first triangle a corner at index 9 where
  // the tetrahedron has only vertices 0 to 3.
  bad.replace(bad.find("v1=\"0\" v2=\"2\""), 6, "v1=\"9\"");  // a corner past the vertices
  write_file(path, package_3mf(model_relationship() + relationship_xml("/Metadata/thumbnail.png",
                                                                        kThumbnailRelationshipType, "rel1"),
                               {{"3D/3dmodel.model", model(bad)}}));
  const std::size_t temporary = temporary_file_count();
  // The expected type is lib3mf's own exception, not MF_PACKAGE_REFUSED: the check lets this
  // package through, and lib3mf rejects the repaired copy.
  EXPECT_THROW(load(path), ELib3MFException);
  // Shows the repaired copy is removed on the exception path too.
  EXPECT_EQ(temporary_file_count(), temporary);
}

}  // namespace
