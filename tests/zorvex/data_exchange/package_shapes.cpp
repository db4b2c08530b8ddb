// package_shapes.cpp: the packages of package_shapes.h.
#include "package_shapes.h"

#include "test_files.h"

namespace {

const std::string kCoreSpace = "http://schemas.microsoft.com/3dmanufacturing/core/2015/02";
const std::string kMaterialSpace = "http://schemas.microsoft.com/3dmanufacturing/material/2015/02";

// Unlike the test file's model(), the build has no default, and passing "" leaves an empty build
// element. `head` goes between the model tag and resources, and `model_attributes` go inside the
// model tag, so each needs a leading blank.
std::string model_xml(const std::string& model_attributes, const std::string& head, const std::string& resources,
                      const std::string& build) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" xmlns=\"" +
         kCoreSpace + "\"" + model_attributes + ">" + head + "<resources>" + resources + "</resources><build>" +
         build + "</build></model>";
}

std::string model_relationships() { return relationship_xml("/3D/3dmodel.model", kModelRelationshipType); }

// As a slicer writes it: its own namespace and metadata, every build item
// placed and flagged printable, a thumbnail relationship without the
// thumbnail, a configuration part nothing relates, deflated.
std::string slicer_package(int objects) {
  // Each object is a 4-triangle tetrahedron with its own build item, so a package of n objects
  // carries 4n triangles: 12 for three. Item id 2, for example, is translated by 40 in x and 5 in
  // y.
  std::string resources, build;
  for (int id = 1; id <= objects; ++id) {
    resources += tetrahedron_object(id);
    build += "<item objectid=\"" + std::to_string(id) + "\" transform=\"1 0 0 0 1 0 0 0 1 " +
             std::to_string(20 * id) + " 5 0\" printable=\"1\"/>";
  }
  // The slic3rpe prefix is bound in the model tag, so the first metadata name is a namespaced
  // name. Designer is present but empty.
  const std::string model =
      model_xml(" xmlns:slic3rpe=\"http://schemas.slic3r.org/3mf/2017/06\"",
                "<metadata name=\"slic3rpe:Version3mf\">1</metadata><metadata name=\"Title\">tetra</metadata>"
                "<metadata name=\"Designer\"></metadata><metadata name=\"Application\">Slicer-2.5.0</metadata>",
                resources, build);
  // No relationship names this configuration part; the package just carries it alongside the
  // model.
  const std::string config =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><object id=\"1\" instances_count=\"1\">"
      "<metadata type=\"object\" key=\"name\" value=\"tetra.stl\"/></object></config>";
  // The thumbnail relationship (id rel-2) has no thumbnail part behind it, which yields the
  // dangling-part warning the slicer shapes expect. The final true deflates the package.
  return package_3mf(model_relationships() + relationship_xml("/Metadata/thumbnail.png",
                                                              kThumbnailRelationshipType, "rel-2"),
                     {{"3D/3dmodel.model", model}, {"Metadata/Slic3r_PE_model.config", config}}, true);
}

// Two colours, indices 0 and 1. The second is written with an alpha byte, eight hex digits.
const std::string kColours =
    "<m:colorgroup id=\"5\"><m:color color=\"#FF0000\"/><m:color color=\"#00FF0080\"/></m:colorgroup>";
// Two bases, 0 Red and 1 Blue. The colour-replacing case sets its object to index 1 and its first
// triangle to index 0.
const std::string kBases =
    "<basematerials id=\"4\"><base name=\"Red\" displaycolor=\"#FF0000\"/>"
    "<base name=\"Blue\" displaycolor=\"#0000FF\"/></basematerials>";
// Texture 3 names the part /3D/Texture/checker.png, which materials_package adds. Group 2 refers
// to it through texid and holds coordinates 0 to 2; multiproperties index 2 reaches the last one.
const std::string kTexture =
    "<m:texture2d id=\"3\" path=\"/3D/Texture/checker.png\" contenttype=\"image/png\"/>"
    "<m:texture2dgroup id=\"2\" texid=\"3\"><m:tex2coord u=\"0\" v=\"0\"/><m:tex2coord u=\"1\" v=\"0\"/>"
    "<m:tex2coord u=\"0\" v=\"1\"/></m:texture2dgroup>";

// Builds objects 1 and 8 every time, so each caller's resources must define both ids. The texture
// part holds just the eight PNG signature bytes, so the path in kTexture names a part the package
// holds.
std::string materials_package(const std::string& model_attributes, const std::string& resources) {
  return package_3mf(model_relationships(),
                     {{"3D/3dmodel.model",
                       model_xml(" xmlns:m=\"" + kMaterialSpace + "\"" + model_attributes, "", resources,
                                 "<item objectid=\"1\"/><item objectid=\"8\"/>")},
                      {"3D/Texture/checker.png", "\x89PNG\r\n\x1a\n"}});
}

const std::string kProductionSpace = "http://schemas.microsoft.com/3dmanufacturing/production/2015/06";

// As the multi-file slicers lay a package out: the root model holds one
// components object per part, whose component names a mesh object in a
// model part of its own (object 1 in each), with the identifiers the
// production extension requires; every model part has its build element.
std::string production_package(int parts) {
  // Every model part, root and others alike, declares the production namespace and requires it.
  const std::string space = " xmlns:p=\"" + kProductionSpace + "\" requiredextensions=\"p\"";
  // The last group is 100000000000 + n, giving twelve digits; n = 13 yields 100000000013. Callers
  // pass 10·n + k with k from 0 to 3 for part n, so part 1 uses 10 to 13 and part 2 uses 20 to 23,
  // and the build's id(0) is distinct from all of them.
  const auto id = [](int n) { return "p:UUID=\"00000000-0000-4000-8000-" + std::to_string(100000000000 + n) + "\""; };
  std::string resources, build, related;
  std::vector<std::pair<std::string, std::string>> files;
  for (int n = 1; n <= parts; ++n) {
    // The entry name has no leading slash, while relationship targets and p:path take it with one
    // prepended.
    const std::string part = "3D/Objects/object_" + std::to_string(n) + ".model";
    // Each part holds only object 1 and an empty build element, so the same object id recurs
    // across parts without clashing.
    files.push_back({part, model_xml(space, "", tetrahedron_object(1, id(10 * n)), "")});
    related += relationship_xml("/" + part, kModelRelationshipType, "rel-" + std::to_string(n));
    // Root objects are numbered 100 + n so they never collide with object 1 of the parts. Their
    // single component, with an identity transform, points at object 1 of part n.
    resources += "<object id=\"" + std::to_string(100 + n) + "\" type=\"model\" " + id(10 * n + 1) +
                 "><components><component p:path=\"/" + part + "\" objectid=\"1\" " + id(10 * n + 2) +
                 " transform=\"1 0 0 0 1 0 0 0 1 0 0 0\"/></components></object>";
    build += "<item objectid=\"" + std::to_string(100 + n) + "\" " + id(10 * n + 3) + " transform=\"1 0 0 0 1 0 0 0 1 " +
             std::to_string(20 * n) + " 5 0\" printable=\"1\"/>";
  }
  std::string root = model_xml(space, "<metadata name=\"Application\">Slicer-01.09</metadata>", resources, build);
  // "<build>" is seven characters, so find + 6 is its closing '>'. Inserting there gives `<build
  // p:UUID=...>`, the build identifier the production extension requires.
  root.insert(root.find("<build>") + 6, " " + id(0));
  // The root model part goes first and its relationships part second, ahead of the object parts
  // pushed in the loop.
  files.insert(files.begin(), {"3D/3dmodel.model", root});
  files.insert(files.begin() + 1,
               {"3D/_rels/3dmodel.model.rels",
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + related +
                    "</Relationships>"});
  return package_3mf(model_relationships(), files, true);
}

// As Cura writes it (through its 3MF library): its namespace, each object's
// settings in a metadata group, the model's metadata after the build.
std::string cura_package() {
  std::string resources, build;
  for (int id = 1; id <= 2; ++id) {
    // The two objects are named "part 1" and "part 2".
    std::string object = tetrahedron_object(id, "name=\"part " + std::to_string(id) + "\"");
    // The metadata group goes inside the object, before its mesh. The expected warning for this
    // shape names only metadatagroup.
    object.insert(object.find("<mesh>"), "<metadatagroup><metadata name=\"cura:extruder_nr\">0</metadata></metadatagroup>");
    resources += object;
    // The transform swaps the y and z axes (with a sign) and translates by 110 in x and y.
    build += "<item objectid=\"" + std::to_string(id) + "\" transform=\"1 0 0 0 0 1 0 -1 0 110 110 0\" />";
  }
  // The XML declaration carries no encoding, and the model's metadata follows the build element
  // rather than preceding resources.
  const std::string model =
      "<?xml version=\"1.0\"?>\n<model unit=\"millimeter\" xmlns=\"" + kCoreSpace +
      "\" xmlns:cura=\"http://software.ultimaker.com/xml/cura/3mf/2015/10\" xml:lang=\"en-US\"><resources>" +
      resources + "</resources><build>" + build +
      "</build><metadata name=\"Application\">Cura 4.13.1</metadata><metadata name=\"cura:version\">4.13.1</metadata>"
      "</model>";
  // No relationship names the profile part; it is deflated with the rest.
  return package_3mf(model_relationships(), {{"3D/3dmodel.model", model}, {"Cura/print_profile.cfg", "[general]"}}, true);
}

}  // namespace

// Edges are 10 long along each axis, ten times tetra's in the test file. `object_attributes` go
// into the object tag and `triangle_attributes` into the first triangle (0 2 1).
std::string tetrahedron_object(int id, const std::string& object_attributes, const std::string& triangle_attributes) {
  return "<object id=\"" + std::to_string(id) + "\" type=\"model\" " + object_attributes +
         "><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"10\" y=\"0\" z=\"0\"/>"
         "<vertex x=\"0\" y=\"10\" z=\"0\"/><vertex x=\"0\" y=\"0\" z=\"10\"/></vertices><triangles>"
         "<triangle v1=\"0\" v2=\"2\" v3=\"1\" " +
         triangle_attributes +
         "/><triangle v1=\"0\" v2=\"1\" v3=\"3\"/><triangle v1=\"1\" v2=\"2\" v3=\"3\"/>"
         "<triangle v1=\"2\" v2=\"0\" v3=\"3\"/></triangles></mesh></object>";
}

namespace {

// A package of one tetrahedron, laid out as asked.
std::string plain_package(bool deflate, ZIP_LAYOUT layout = ZIP_LAYOUT::PLAIN) {
  // `deflate` and `layout` are passed straight to package_3mf; only the zip layout differs between
  // the shapes that use this.
  return package_3mf(model_relationships(),
                     {{"3D/3dmodel.model", model_xml("", "", tetrahedron_object(1), "<item objectid=\"1\"/>")}},
                     deflate, layout);
}

const std::string kBeamSpace = "http://schemas.microsoft.com/3dmanufacturing/beamlattice/2017/02";

// The beam joins vertices 0 and 3 inside the mesh. The caller must bind prefix b in the model tag.
std::string with_beams(std::string object) {
  return object.insert(object.find("</mesh>"),
                       "<b:beamlattice minlength=\"0.0001\" radius=\"0.5\"><b:beams><b:beam v1=\"0\" v2=\"3\"/>"
                       "</b:beams></b:beamlattice>");
}

std::string of_type(std::string object, const std::string& type) {
  // 12 is the length of `type="model"`. Only the first occurrence is replaced, which is the object
  // tag's.
  return object.replace(object.find("type=\"model\""), 12, "type=\"" + type + "\"");
}

// The first "UTF-8" is the one in the XML declaration, since model_xml writes that first; its 5
// characters become "UTF8".
std::string encoding_spelled_utf8(std::string xml) { return xml.replace(xml.find("UTF-8"), 5, "UTF8"); }

// A package of the objects, each built.
std::string objects_package(const std::vector<std::string>& objects, bool deflate = false) {
  // Build items name ids 1 to n by position, so the i-th object passed must carry id i + 1, as all
  // the callers do.
  std::string resources, build;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    resources += objects[i];
    build += "<item objectid=\"" + std::to_string(i + 1) + "\"/>";
  }
  return package_3mf(model_relationships(), {{"3D/3dmodel.model", model_xml("", "", resources, build)}}, deflate);
}

// The tetrahedron with triangles that repeat a corner: one after its first
// triangle, closing its own tag, and one last, closed by an end tag.
std::string with_corner_repeated(std::string object) {
  // The two added triangles, 2 2 0 and 1 3 1, each repeat a corner, giving six triangles. Dropping
  // the two leaves 4, plus 4 for the other object, which is the 8 and the "2 triangles of object
  // 2" that the shape expects.
  object.insert(object.find("</triangles>"), "<triangle v1=\"2\" v2=\"2\" v3=\"0\" ></triangle>");
  return object.insert(object.find("<triangle v1=\"0\" v2=\"1\""), "<triangle v1=\"1\" v2=\"3\" v3=\"1\"/>");
}

}  // namespace

// Each entry lists its expected warnings in the order the loader emits them, because the test
// matches them by index. The last list holds expected mesh names, and an empty list leaves names
// unchecked.
std::vector<PACKAGE_SHAPE> package_shapes() {
  // Shared by every shape whose build items carry printable="1", which the reader reports as not
  // read.
  const std::string printable = "attribute printable on item is not read";
  return {
      {"a slicer's package of one object", slicer_package(1), 4, 1,
       {"names /Metadata/thumbnail.png, a part it does not hold", printable}, {}},
      {"a slicer's package of three objects", slicer_package(3), 12, 3,
       {"names /Metadata/thumbnail.png, a part it does not hold", printable}, {}},
      {"multiproperties over a colour group and a texture group",
       materials_package("", kColours + kTexture +
                                 "<m:multiproperties id=\"6\" pids=\"5 2\"><m:multi pindices=\"0 0\"/>"
                                 "<m:multi pindices=\"1 2\"/></m:multiproperties>" +
                                 tetrahedron_object(1, "pid=\"6\" pindex=\"0\"", "p1=\"0\" p2=\"1\" p3=\"0\"") +
                                 tetrahedron_object(8, "pid=\"5\" pindex=\"1\"")),
       8, 2,
       {"triangles of object 1 carry colours or materials of their own",
        "element multiproperties of " + kMaterialSpace + " is not read"}, {}},
      // 3MF's object property is the default its triangles may replace: the
      // part came in blue though every triangle is red, without a word.
      {"triangles whose colour replaces the object's own",
       materials_package("", kBases +
                                 tetrahedron_object(1, "pid=\"4\" pindex=\"1\"", "p1=\"0\"") +
                                 tetrahedron_object(8, "pid=\"4\" pindex=\"1\"", "p1=\"1\"")),
       8, 2, {"triangles of object 1 carry colours or materials of their own, which are not read; they were ignored, "
              "and its part takes the object's colour"}, {}},
      {"triangles textured apart from their object's texture",
       materials_package("", kTexture + tetrahedron_object(1, "pid=\"2\" pindex=\"0\"", "p1=\"1\"") +
                                 tetrahedron_object(8)),
       8, 2, {"triangles of object 1 carry colours or materials of their own, which are not read; they were ignored, "
              "and its part takes no colour"}, {}},
      {"multiproperties over a texture group alone",
       materials_package("", kTexture +
                                 "<m:multiproperties id=\"6\" pids=\"2\"><m:multi pindices=\"1\"/></m:multiproperties>" +
                                 tetrahedron_object(1, "pid=\"6\" pindex=\"0\"") + tetrahedron_object(8)),
       8, 2, {"element multiproperties of " + kMaterialSpace + " is not read"}, {}},
      {"composite materials and multiproperties of an extension the package does not require",
       materials_package(" requiredextensions=\"\"",
                         kBases + kColours +
                             "<m:compositematerials id=\"7\" matid=\"4\" matindices=\"0 1\">"
                             "<m:composite values=\"0.25 0.75\"/><m:composite values=\"0.5 0.5\"/>"
                             "</m:compositematerials>"
                             "<m:multiproperties id=\"6\" pids=\"7 5\" blendmethods=\"multiply\">"
                             "<m:multi pindices=\"1 0\"/></m:multiproperties>" +
                             tetrahedron_object(1, "pid=\"7\" pindex=\"1\"") +
                             tetrahedron_object(8, "", "pid=\"6\" p1=\"0\" p2=\"0\" p3=\"0\"")),
       8, 2,
       {"triangles of object 8 carry colours or materials of their own, which are not read; they were ignored, and "
        "its part takes no colour",
        "element compositematerials of " + kMaterialSpace + " is not read",
        "element multiproperties of " + kMaterialSpace + " is not read"}, {}},
      {"a vendor's element and attribute in a namespace of its own",
       package_3mf(model_relationships(),
                   {{"3D/3dmodel.model",
                     model_xml(" xmlns:v=\"http://vendor.example/3mf\"", "",
                               "<v:support id=\"9\"><v:point x=\"1\"/></v:support>" +
                                   tetrahedron_object(1, "v:finish=\"matte\""),
                               "<item objectid=\"1\"/>")}}),
       4, 1,
       {"element support of http://vendor.example/3mf is not read",
        "attribute finish on object of http://vendor.example/3mf is not read"}, {}},
      // Read by lib3mf, but no part of the imported solid: named, not dropped without a word.
      {"a beam lattice beside the triangles",
       package_3mf(model_relationships(),
                   {{"3D/3dmodel.model",
                     model_xml(" xmlns:b=\"" + kBeamSpace + "\"", "",
                               with_beams(tetrahedron_object(1)), "<item objectid=\"1\"/>")}}),
       4, 1, {"element beamlattice of " + kBeamSpace + " is not read"}, {}},
      {"a support object built beside a model object",
       package_3mf(model_relationships(),
                   {{"3D/3dmodel.model",
                     model_xml("", "", tetrahedron_object(1) + of_type(tetrahedron_object(2), "support"),
                               "<item objectid=\"1\"/><item objectid=\"2\"/>")}}),
       8, 2, {"Object 2 has the type \"support\", which is not kept"}, {}},
      {"an empty build",
       package_3mf(model_relationships(), {{"3D/3dmodel.model", model_xml("", "", tetrahedron_object(1), "")}}), 4, 1,
       {"build places no object"}, {}},
      {"a multi-file slicer's package of one part", production_package(1), 4, 1, {printable}, {}},
      {"a multi-file slicer's package of three parts, each mesh in a model part of its own", production_package(3), 12,
       3, {printable}, {}},
      {"a package written as Cura writes it", cura_package(), 8, 2, {"element metadatagroup is not read"}, {}},
      {"metadata among the resources, as assimp writes it",
       package_3mf(model_relationships(),
                   {{"3D/3dmodel.model",
                     model_xml("", "", "<metadata name=\"Title\">part</metadata>" + tetrahedron_object(1),
                               "<item objectid=\"1\"/>")}}),
       4, 1, {"element metadata in resources is not read"}, {}},
      // libzip's strict test refuses these archives, and lib3mf then reads
      // them by their central directories, as the check does.
      {"a package zipped to a pipe, a data descriptor after each entry", plain_package(true, ZIP_LAYOUT::STREAMED),
       4, 1, {}, {}},
      {"two bytes after the archive's end", plain_package(false) + std::string(2, '\0'), 4, 1, {}, {}},
      {"the model's encoding declared as UTF8",
       package_3mf(model_relationships(),
                   {{"3D/3dmodel.model", encoding_spelled_utf8(model_xml("", "", tetrahedron_object(1),
                                                                           "<item objectid=\"1\"/>"))}}),
       4, 1, {}, {}},
      {"a part of notes named .rels outside any _rels folder",
       package_3mf(model_relationships(), {{"3D/3dmodel.model", model_xml("", "", tetrahedron_object(1),
                                                                          "<item objectid=\"1\"/>")},
                                           {"Metadata/notes.rels", "plain text, no XML"}}),
       4, 1, {}, {}},
      // Where lib3mf's reader stops at 64 KiB of blanks, nothing is left to read.
      {"64 KiB of blanks after the model",
       package_3mf(model_relationships(),
                   {{"3D/3dmodel.model",
                     model_xml("", "", tetrahedron_object(1), "<item objectid=\"1\"/>") + std::string(70000, ' ')}}),
       4, 1, {}, {}},
      // XML reads a tab or line end in an attribute as a blank; lib3mf refused
      // the package ("non-numeric characters").
      {"a build item's transform written over lines and with tabs",
       package_3mf(model_relationships(),
                   {{"3D/3dmodel.model",
                     model_xml("", "", tetrahedron_object(1),
                               "<item objectid=\"1\" transform=\"1 0 0\n 0 1 0\t0 0 1\r\n10\t5 0\"/>")}}),
       4, 1, {}, {}},
      // lib3mf refused the package for the references ("invalid escape character").
      {"object names written with character references",
       objects_package({tetrahedron_object(1, "name=\"Tr&#228;ger\""),
                        tetrahedron_object(2, "name=\"&#x90E8;&#x54C1;\""),
                        tetrahedron_object(3, "name='Nut &#38; &#x3C;bolt&#39;s&gt;'")},
                       true),
       12, 3, {}, {"Tr\xC3\xA4ger", "\xE9\x83\xA8\xE5\x93\x81", "Nut & <bolt's>"}},
      // 3MF forbids them and lib3mf refused the package without naming one;
      // PrusaSlicer reads the rest.
      {"triangles that repeat a corner in one object of two",
       objects_package({tetrahedron_object(1), with_corner_repeated(tetrahedron_object(2))}), 8, 2,
       {"2 triangles of object 2 repeat a corner and were left out."}, {}},
  };
}
