// mf_data_export_test.cpp: WRITE-3MF-DATA as Lisp calls it, over a small
// host model made with the TORV functions and hand-written binary STL files.
// Written files are read back with lib3mf (through the adapter) and, when it
// is installed, with assimp, an independent 3MF reader.
// Guards against: argument errors found after a file was started, a mesh
// read twice for parts sharing an STL file, placements composed in the wrong
// order or with the wrong parcel's placement, an assembly's geometry doubled
// when it is listed twice, an object the build never reaches (a part listed
// once per instance of its assembly), a mirrored part's mesh turned inside
// out, lost colour or metadata, a C++ exception or a partial file left
// behind by a failed build or write.
#include "../../fixtures/module_environment.h"
#include "../../fixtures/case_name.h"
#include "test_files.h"

#include "host/kernel/services/break_status.h"
#include "host/kernel/services/error_report.h"
#include "host/lisp/runtime/runtime.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

const auto* const g_module = ::testing::AddGlobalTestEnvironment(new MODULE_ENVIRONMENT);

class Environment : public ::testing::Environment {
public:
  void SetUp() override {
    // The selection item of a parcel, found from the model root.
    hx_eval_text(
        "(defun cl-user::sel-of (parcel)"
        "  (labels ((walk (path)"
        "             (let ((last (car (last path))))"
        "               (if (eq last parcel)"
        "                   path"
        "                   (loop for i below (torv::inq_num_children last)"
        "                         thereis (walk (append path (list (torv::inq_child last i)))))))))"
        "    (torv::make-sel_item :item parcel :type :part-assembly"
        "                         :path (walk (list (torv::sel_item-item torv::root-parcel-sel-item))))))");
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

std::string eval_ok(const std::string& text) {
  HX_EVAL_RESULT r = hx_eval_text(text);
  EXPECT_TRUE(r.ok) << text << " -> " << r.error;
  while (!r.values.empty() && (r.values.back() == '\n' || r.values.back() == ' ')) r.values.pop_back();
  return r.values;
}

// The report of the Lisp error the form signals; "" when it returns.
std::string eval_error(const std::string& text) {
  HX_EVAL_RESULT r = hx_eval_text(text);
  return r.ok ? std::string() : r.error;
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// A tetrahedron with corners at the origin and the unit points: 4 facets.
std::string tetrahedron_stl() {
  const float o[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
  auto facet = [](const float* a, const float* b, const float* c) {
    BIN_FACET f{};
    for (int i = 0; i < 3; ++i) {
      f.values[3 + i] = a[i];
      f.values[6 + i] = b[i];
      f.values[9 + i] = c[i];
    }
    return f;
  };
  return binary_stl({facet(o, y, x), facet(o, x, z), facet(o, z, y), facet(x, y, z)}, 4);
}

std::string stl_file(const std::string& name) {
  const std::string path = scratch_path(name);
  write_file(path, tetrahedron_stl());
  return path;
}

// A fresh model below the root: the assembly "owner" (with placement tm),
// and whatever the form adds; *owner* names it.
void fresh_owner(const std::string& tm = "(g5::make-matrix-3d)") {
  eval_ok("(progn (when (boundp '*owner*) (torv::delete_3d *owner*))"
          " (defparameter *root* (torv::sel_item-item torv::root-parcel-sel-item))"
          " (defparameter *owner* (torv::create_nasmb3))"
          " (torv::assign_name *owner* (torv::get_system_name *root* torv::nasmb3_type :string \"owner\"))"
          " (torv::insert_child *root* -1 *owner*) (torv::set_tm *owner* " + tm + ") t)");
}

// A new part or assembly named name under parent (a Lisp form), placed by tm.
void add_parcel(const std::string& var, const std::string& kind, const std::string& name, const std::string& parent,
                const std::string& tm = "(g5::make-matrix-3d)") {
  eval_ok("(progn (defparameter " + var + " (torv::create_" + kind + ")) (torv::assign_name " + var + " \"" + name +
          "\") (torv::insert_child " + parent + " -1 " + var + ") (torv::set_tm " + var + " " + tm + ") t)");
}

std::string sel_of(const std::string& var) { return "(cl-user::sel-of " + var + ")"; }

std::string part_spec(const std::string& var, const std::string& stl) {
  return "(list :id " + var + " :name (torv::inquire_name " + var + ") :mesh " + quoted(stl) + ")";
}

std::string assembly_spec(const std::string& var, const std::string& children) {
  return "(list :id " + var + " :name (torv::inquire_name " + var + ") :components (list " + children + "))";
}

std::string write_form(const std::string& file, const std::string& objects, const std::string& build_items,
                       const std::string& extra = "") {
  return "(zvx.x:write-3mf-data " + quoted(file) + " :resource-objects (list " + objects +
         ") :build (list :id *root* :name \"<build>\" :components (list " + build_items +
         ")) :metadata '((\"Application\" . \"Formvane test\"))" + extra + ")";
}

template <class T>
std::vector<std::shared_ptr<T>> all_of(const std::shared_ptr<LIB3MF_RESOURCE_ITERATOR>& it) {
  std::vector<std::shared_ptr<T>> out;
  while (it->MoveNext()) {
    if constexpr (std::is_same_v<T, LIB3MF_MESH_OBJECT>)
      out.push_back(it->GetCurrentMeshObject());
    else
      out.push_back(it->GetCurrentComponentsObject());
  }
  return out;
}

std::shared_ptr<LIB3MF_MODEL> read_back(const std::string& file) {
  return Lib3mfAdapter::GetInstance()->LoadModel(wide(file), LIB3MF_CONTENT_3MF, nullptr);
}

// Nothing but the fixtures' own files in the scratch folder: no target and no
// partial file of a failed call.
std::vector<std::string> leftovers_of(const std::string& target) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(fs::path(target).parent_path()))
    if (e.path().filename().string().rfind(fs::path(target).filename().string(), 0) == 0)
      out.push_back(e.path().filename().string());
  return out;
}

// ---- arguments --------------------------------------------------------------

struct ARGUMENT_CASE {
  const char* fault;
  const char* arguments;  // after the function name
  const char* type;
};

class WriteArguments : public ::testing::TestWithParam<ARGUMENT_CASE> {};

TEST_P(WriteArguments, AreTypeErrorsBeforeAnyFileExists) {
  const ARGUMENT_CASE& c = GetParam();
  const std::string target = scratch_path("arguments.3mf");
  std::string args = c.arguments;
  args = std::regex_replace(args, std::regex("TARGET"), quoted(target));
  args = std::regex_replace(args, std::regex("STL"), quoted(stl_file("arguments.stl")));
  fresh_owner();
  add_parcel("*p*", "npart3", "p", "*owner*");
  const std::string got = eval_ok(
      "(handler-case (progn (zvx.x:write-3mf-data " + args + ") :returned)"
      " (type-error (e) (type-error-expected-type e)))");
  EXPECT_EQ(got, c.type) << c.fault;
  EXPECT_TRUE(leftovers_of(target).empty()) << c.fault;
}

#define OBJECTS "(list (list :id *p* :name \"p\" :mesh STL))"
#define BUILD "(list :components (list (cl-user::sel-of *p*)))"
#define META "'((\"Application\" . \"x\"))"

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteArguments,
    ::testing::Values(
        ARGUMENT_CASE{"file name a number", "42 :build " BUILD " :resource-objects " OBJECTS " :metadata " META,
                      "STRING"},
        ARGUMENT_CASE{"file name a symbol, keys fine otherwise",
                      "'target :build " BUILD " :resource-objects " OBJECTS " :metadata " META, "STRING"},
        ARGUMENT_CASE{"build absent", "TARGET :resource-objects " OBJECTS " :metadata " META, "LIST"},
        ARGUMENT_CASE{"build not a list", "TARGET :build 5 :resource-objects " OBJECTS " :metadata " META, "LIST"},
        ARGUMENT_CASE{"resource objects absent", "TARGET :build " BUILD " :metadata " META, "LIST"},
        ARGUMENT_CASE{"resource objects NIL", "TARGET :build " BUILD " :resource-objects nil :metadata " META,
                      "LIST"},
        ARGUMENT_CASE{"resource objects a string",
                      "TARGET :build " BUILD " :resource-objects \"p\" :metadata " META, "LIST"},
        ARGUMENT_CASE{"metadata absent", "TARGET :build " BUILD " :resource-objects " OBJECTS, "LIST"},
        ARGUMENT_CASE{"metadata NIL", "TARGET :build " BUILD " :resource-objects " OBJECTS " :metadata nil",
                      "LIST"},
        ARGUMENT_CASE{"metadata a vector",
                      "TARGET :build " BUILD " :resource-objects " OBJECTS " :metadata #(1 2)", "LIST"}),
    case_name<ARGUMENT_CASE>);

#undef OBJECTS
#undef BUILD
#undef META

TEST(WriteArguments, ConversionErrorsLeaveNoFile) {
  const std::string target = scratch_path("conversion.3mf");
  const std::string stl = stl_file("conversion.stl");
  fresh_owner();
  add_parcel("*p*", "npart3", "p", "*owner*");
  for (const std::string& objects : {std::string("(list (list :id 7 :name \"p\" :mesh ") + quoted(stl) + "))",
                                     std::string("(list (list :id *p* :name 'p :mesh ") + quoted(stl) + "))",
                                     std::string("(list (list :name \"p\" :mesh ") + quoted(stl) + "))",
                                     // The accuracy the save adds: (distance angle), both positive.
                                     std::string("(list (list :id *p* :name \"p\" :mesh ") + quoted(stl) +
                                         " :accuracy '(0.05d0)))",
                                     std::string("(list (list :id *p* :name \"p\" :mesh ") + quoted(stl) +
                                         " :accuracy '(0.05d0 -1)))",
                                     std::string("(list (list :id *p* :name \"p\" :mesh ") + quoted(stl) +
                                         " :accuracy \"fine\"))"}) {
    EXPECT_NE(eval_error("(zvx.x:write-3mf-data " + quoted(target) + " :resource-objects " + objects +
                         " :build (list :components (list " + sel_of("*p*") + ")) :metadata '((\"a\" . \"b\")))"),
              "")
        << objects;
    EXPECT_TRUE(leftovers_of(target).empty()) << objects;
  }
}

// ---- the written package ----------------------------------------------------

TEST(Write3mfData, PartsSharingAnStlFileShareOneMeshObject) {
  const std::string target = scratch_path("shared.3mf");
  const std::string stl = stl_file("shared.stl");
  fresh_owner();
  add_parcel("*p1*", "npart3", "p1", "*owner*");
  add_parcel("*p2*", "npart3", "p2", "*owner*", "(g5::make-matrix-3d :t0 5d0)");
  EXPECT_EQ(eval_ok(write_form(target, part_spec("*p1*", stl) + " " + part_spec("*p2*", stl),
                               sel_of("*p1*") + " " + sel_of("*p2*"))),
            "T");

  auto model = read_back(target);
  auto meshes = all_of<LIB3MF_MESH_OBJECT>(model->GetMeshObjects());
  auto objects = all_of<LIB3MF_COMPONENTS_OBJECT>(model->GetComponentsObjects());
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0]->GetName(), "MeshBody");
  EXPECT_EQ(meshes[0]->GetTriangleCount(), 4u);
  EXPECT_EQ(meshes[0]->GetVertexCount(), 4u);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]->GetName(), "p1");
  EXPECT_EQ(objects[1]->GetName(), "p2");
  for (const auto& o : objects) {
    ASSERT_EQ(o->GetComponentCount(), 1u);
    EXPECT_EQ(o->GetComponent(0)->GetObjectResourceID(), meshes[0]->GetResourceID());
  }
  EXPECT_FLOAT_EQ(objects[1]->GetComponent(0)->GetTransform().m_fFields[0][3], 5.0f);
  auto items = model->GetBuildItems();
  int n = 0;
  while (items->MoveNext()) ++n;
  EXPECT_EQ(n, 2);
}

// Where a file's build puts a mesh vertex: build item, then each components
// level down to the mesh (one component per level in these fixtures).
POSITION3 placed_first_vertex(const LIB3MF_MODEL& model) {
  auto items = model.GetBuildItems();
  EXPECT_TRUE(items->MoveNext());
  auto item = items->GetCurrent();
  std::vector<TRANSFORM3> chain = {Lib3mfAdapter::from_3mf_transform(item->GetObjectTransform(), MODELUNIT_MILLIMETER)};
  uint32_t id = item->GetObjectResourceID();
  auto objects = all_of<LIB3MF_COMPONENTS_OBJECT>(model.GetComponentsObjects());
  for (bool found = true; found;) {
    found = false;
    for (const auto& o : objects) {
      if (o->GetResourceID() != id) continue;
      EXPECT_EQ(o->GetComponentCount(), 1u);
      auto c = o->GetComponent(0);
      chain.push_back(Lib3mfAdapter::from_3mf_transform(c->GetTransform(), MODELUNIT_MILLIMETER));
      id = c->GetObjectResourceID();
      found = true;
    }
  }
  auto meshes = all_of<LIB3MF_MESH_OBJECT>(model.GetMeshObjects());
  EXPECT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0]->GetResourceID(), id);
  const sPosition v = meshes[0]->GetVertex(0);
  POSITION3 p(v.m_Coordinates[0], v.m_Coordinates[1], v.m_Coordinates[2]);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = it->apply(p);
  return p;
}

// Rotations and translations that do not commute, so any other order or a
// placement taken from the wrong parcel lands elsewhere.
const char* const kOwnerTm = "(g5::make-matrix-3d :a22 0d0 :a23 -1d0 :a32 1d0 :a33 0d0 :t2 10d0)";  // x axis, up
const char* const kAssemblyTm = "(g5::make-matrix-3d :a11 0d0 :a12 -1d0 :a21 1d0 :a22 0d0 :t0 3d0)";  // z axis
const char* const kPartTm = "(g5::make-matrix-3d :t0 1d0 :t1 2d0 :t2 3d0)";

TEST(Write3mfData, VertexLandsAtOwnerTimesAssemblyTimesPart) {
  const std::string target = scratch_path("placements.3mf");
  const std::string stl = stl_file("placements.stl");
  fresh_owner(kOwnerTm);
  add_parcel("*a*", "nasmb3", "a", "*owner*", kAssemblyTm);
  add_parcel("*p*", "npart3", "p", "*a*", kPartTm);
  // The assembly is also listed twice: its part must still appear once.
  const std::string objects = part_spec("*p*", stl) + " " + assembly_spec("*a*", "*p*") + " " +
                              part_spec("*p*", stl) + " " + assembly_spec("*a*", "*p*");
  EXPECT_EQ(eval_ok(write_form(target, objects, sel_of("*a*"))), "T");

  auto model = read_back(target);
  for (const auto& o : all_of<LIB3MF_COMPONENTS_OBJECT>(model->GetComponentsObjects()))
    EXPECT_GE(o->GetComponentCount(), 1u) << "an empty components object for the repeated assembly";
  const POSITION3 got = placed_first_vertex(*model);
  const sPosition v = all_of<LIB3MF_MESH_OBJECT>(model->GetMeshObjects())[0]->GetVertex(0);
  // part: +(1,2,3); assembly: z rotation (x,y) -> (-y,x), then +(3,0,0);
  // owner: x rotation (y,z) -> (-z,y), then +(0,0,10).
  double x = v.m_Coordinates[0] + 1, y = v.m_Coordinates[1] + 2, z = v.m_Coordinates[2] + 3;
  double ax = -y + 3, ay = x, az = z;
  const POSITION3 want(ax, -az, ay + 10);
  EXPECT_NEAR(got.x, want.x, 1e-5);
  EXPECT_NEAR(got.y, want.y, 1e-5);
  EXPECT_NEAR(got.z, want.z, 1e-5);
}

// The resource ids a file's build reaches, through every level of components.
std::set<uint32_t> built_ids(const LIB3MF_MODEL& model) {
  std::map<uint32_t, std::vector<uint32_t>> children;
  for (const auto& o : all_of<LIB3MF_COMPONENTS_OBJECT>(model.GetComponentsObjects()))
    for (uint32_t i = 0; i < o->GetComponentCount(); ++i)
      children[o->GetResourceID()].push_back(o->GetComponent(i)->GetObjectResourceID());
  std::set<uint32_t> reached;
  std::vector<uint32_t> open;
  for (auto items = model.GetBuildItems(); items->MoveNext();) open.push_back(items->GetCurrent()->GetObjectResourceID());
  while (!open.empty()) {
    const uint32_t id = open.back();
    open.pop_back();
    if (reached.insert(id).second)
      for (uint32_t c : children[id]) open.push_back(c);
  }
  return reached;
}

// Two instances of an assembly share its part, so the save's description
// lists the part once per instance; a printer builds only what the build
// reaches, and an object for each listing left all but one unbuilt.
// WRITE-3MF-DATA of the model description of the selection items (Lisp
// forms), every part's mesh the file stl.
std::string write_selection_form(const std::string& target, const std::string& stl, const std::string& items) {
  return "(let ((model (zvx.x::make-3mf-model-spec (list " + items + "))))"
         " (dolist (s (getf model :resource-objects))"
         "   (when (eq (getf s :mesh) t) (setf (getf s :mesh) " + quoted(stl) + ")))"
         " (zvx.x:write-3mf-data " + quoted(target) + " :build (getf model :build)"
         "  :resource-objects (getf model :resource-objects) :metadata '((\"Application\" . \"x\"))))";
}

TEST(Write3mfData, EveryObjectIsBuiltWhenInstancesShareAPart) {
  const std::string target = scratch_path("instances.3mf");
  const std::string stl = stl_file("instances.stl");
  fresh_owner();
  add_parcel("*a*", "nasmb3", "a", "*owner*");
  add_parcel("*p*", "npart3", "p", "*a*", kPartTm);
  eval_ok("(let ((i (torv::create_instance *a*))) (torv::insert_child *owner* -1 i)"
          " (torv::set_tm i (g5::make-matrix-3d :a11 -1d0 :t0 20d0)) t)");
  EXPECT_EQ(eval_ok(write_selection_form(target, stl, sel_of("*owner*"))), "T");

  auto model = read_back(target);
  const std::set<uint32_t> built = built_ids(*model);
  auto objects = all_of<LIB3MF_COMPONENTS_OBJECT>(model->GetComponentsObjects());
  auto meshes = all_of<LIB3MF_MESH_OBJECT>(model->GetMeshObjects());
  std::vector<std::string> unbuilt;
  for (const auto& o : objects)
    if (!built.count(o->GetResourceID())) unbuilt.push_back(o->GetName());
  EXPECT_EQ(unbuilt, std::vector<std::string>{});
  EXPECT_EQ(objects.size(), 4u) << "owner, the assembly, its instance and the part";
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_TRUE(built.count(meshes[0]->GetResourceID()));
}

// 3MF holds no components object without components, and readers refuse
// the whole file for one: an assembly with no part below it (an empty
// assembly, a container, or assemblies of those) gets no object and no
// build item, and what is saved beside it is whole.
TEST(Write3mfData, AssemblyWithNoPartBelowItGetsNoObject) {
  const std::string target = scratch_path("no_part_below.3mf");
  const std::string stl = stl_file("no_part_below.stl");
  fresh_owner();
  add_parcel("*outer*", "nasmb3", "outer", "*owner*");
  add_parcel("*inner*", "nasmb3", "inner", "*outer*");
  add_parcel("*held*", "cont", "held", "*inner*");
  add_parcel("*hidden*", "npart3", "hidden", "*held*");
  add_parcel("*p*", "npart3", "p", "*owner*");
  EXPECT_EQ(eval_ok(write_selection_form(target, stl, sel_of("*outer*") + " " + sel_of("*p*"))), "T");
  auto model = read_back(target);
  std::vector<std::string> names;
  for (const auto& o : all_of<LIB3MF_COMPONENTS_OBJECT>(model->GetComponentsObjects())) {
    names.push_back(o->GetName());
    EXPECT_GT(o->GetComponentCount(), 0u) << o->GetName();
  }
  EXPECT_EQ(names, std::vector<std::string>{"p"});
  std::size_t items = 0;
  for (auto it = model->GetBuildItems(); it->MoveNext();) ++items;
  EXPECT_EQ(items, 1u);
}

// 3MF keeps the sign of a solid's volume under a transform that mirrors (the
// consumer turns the triangles), so a mirrored part is its outward mesh and
// the mirror; a mesh turned for the mirror would be built inside out, a void.
TEST(Write3mfData, MirroredPartKeepsItsMeshFacingOut) {
  const std::string target = scratch_path("mirror.3mf");
  const std::string stl = stl_file("mirror.stl");
  fresh_owner();
  add_parcel("*p*", "npart3", "p", "*owner*", "(g5::make-matrix-3d :a11 -1d0 :t0 5d0)");
  EXPECT_EQ(eval_ok(write_form(target, part_spec("*p*", stl), sel_of("*p*"))), "T");

  auto model = read_back(target);
  auto meshes = all_of<LIB3MF_MESH_OBJECT>(model->GetMeshObjects());
  auto objects = all_of<LIB3MF_COMPONENTS_OBJECT>(model->GetComponentsObjects());
  ASSERT_EQ(meshes.size(), 1u);
  ASSERT_EQ(objects.size(), 1u);
  ASSERT_EQ(objects[0]->GetComponentCount(), 1u);
  EXPECT_LT(Lib3mfAdapter::from_3mf_transform(objects[0]->GetComponent(0)->GetTransform(), MODELUNIT_MILLIMETER)
                .determinant(),
            0.0);
  double six_volume = 0;  // of the mesh in its own frame
  for (uint32_t t = 0; t < meshes[0]->GetTriangleCount(); ++t) {
    const sTriangle tri = meshes[0]->GetTriangle(t);
    std::array<sPosition, 3> c;
    for (int k = 0; k < 3; ++k) c[k] = meshes[0]->GetVertex(tri.m_Indices[k]);
    const auto& a = c[0].m_Coordinates;
    const auto& b = c[1].m_Coordinates;
    const auto& d = c[2].m_Coordinates;
    six_volume += a[0] * (b[1] * d[2] - b[2] * d[1]) - a[1] * (b[0] * d[2] - b[2] * d[0]) +
                  a[2] * (b[0] * d[1] - b[1] * d[0]);
  }
  EXPECT_NEAR(six_volume, 1.0, 1e-6) << "the unit tetrahedron, facing out";
}

TEST(Write3mfData, ColourTransparencyAndMetadataReadBack) {
  const std::string target = scratch_path("colour.3mf");
  const std::string red = stl_file("colour_red.stl");
  const std::string plain = stl_file("colour_plain.stl");
  fresh_owner();
  add_parcel("*p*", "npart3", "p", "*owner*");
  add_parcel("*q*", "npart3", "q", "*owner*");
  eval_ok("(torv::set-part-color *p* '(0.2d0 0.4d0 0.6d0) :contents)");
  eval_ok("(torv::set-part-transparency *p* 0.25 :contents)");
  eval_ok("(defparameter *bar* (frame2::create-progress-bar :max-ticks 205))");
  EXPECT_EQ(eval_ok(write_form(target, part_spec("*p*", red) + " " + part_spec("*q*", plain),
                               sel_of("*p*") + " " + sel_of("*q*"), " :progress *bar*")),
            "T");
  EXPECT_GT(std::stoi(eval_ok("(frame2::inquire-progress-ticks *bar*)")), 0);

  auto model = read_back(target);
  auto meshes = all_of<LIB3MF_MESH_OBJECT>(model->GetMeshObjects());
  ASSERT_EQ(meshes.size(), 2u);
  sColor c{};
  ASSERT_TRUE(meshes[0]->GetObjectLevelColor(c));
  EXPECT_EQ(c.m_Red, 51);
  EXPECT_EQ(c.m_Green, 102);
  EXPECT_EQ(c.m_Blue, 153);
  EXPECT_EQ(c.m_Alpha, 191);  // 0.75
  EXPECT_FALSE(meshes[1]->GetObjectLevelColor(c)) << "a part without colour";
  ASSERT_EQ(model->GetMetaDataCount(), 1u);
  EXPECT_EQ(model->GetMetaData(0).name, "Application");
  EXPECT_EQ(model->GetMetaData(0).value, "Formvane test");
}

// ---- every facet reaches the file ---------------------------------------------

BIN_FACET facet_of(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
  BIN_FACET f{};
  for (int i = 0; i < 3; ++i) {
    f.values[3 + i] = float(a[i]);
    f.values[6 + i] = float(b[i]);
    f.values[9 + i] = float(c[i]);
  }
  return f;
}

// A closed tetrahedron whose fourth corner lies 0.0005 from the first.
std::vector<BIN_FACET> near_corner_tetrahedron() {
  const std::array<double, 3> o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, n{0.0003, 0.0003, 0.0003};
  return {facet_of(o, y, x), facet_of(o, x, n), facet_of(o, n, y), facet_of(x, y, n)};
}

// A closed UV sphere of radius r: fans at the poles, two triangles per quad.
std::vector<BIN_FACET> uv_sphere(double r, int slices) {
  const double pi = std::acos(-1.0);
  auto at = [&](int ring, int j) -> std::array<double, 3> {
    if (ring == 0) return {0, 0, r};
    if (ring == slices) return {0, 0, -r};
    const double t = pi * ring / slices, p = 2 * pi * (j % slices) / slices;
    return {r * std::sin(t) * std::cos(p), r * std::sin(t) * std::sin(p), r * std::cos(t)};
  };
  std::vector<BIN_FACET> out;
  for (int ring = 0; ring < slices; ++ring)
    for (int j = 0; j < slices; ++j) {
      if (ring > 0) out.push_back(facet_of(at(ring, j), at(ring + 1, j), at(ring, j + 1)));
      if (ring < slices - 1) out.push_back(facet_of(at(ring, j + 1), at(ring + 1, j), at(ring + 1, j + 1)));
    }
  return out;
}

// Directed edges used once and not undone by their reverse: 0 for a closed,
// consistently oriented mesh.
long unpaired_edges(const std::vector<sTriangle>& triangles) {
  std::map<std::pair<uint32_t, uint32_t>, long> uses;
  for (const sTriangle& t : triangles)
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = t.m_Indices[k], b = t.m_Indices[(k + 1) % 3];
      ++uses[{a, b}];
      --uses[{b, a}];
    }
  long unpaired = 0;
  for (const auto& [edge, n] : uses) unpaired += std::labs(n);
  return unpaired / 2;
}

struct CLOSE_CORNERS_CASE {
  const char* fault;
  std::vector<BIN_FACET> facets;
};

class CloseCorners : public ::testing::TestWithParam<CLOSE_CORNERS_CASE> {};

// lib3mf's own STL reader snaps corners to a 0.001 grid and drops the
// triangles that collapse; the saved mesh must keep them and stay closed.
TEST_P(CloseCorners, EveryFacetIsSavedAndTheMeshStaysClosed) {
  const CLOSE_CORNERS_CASE& c = GetParam();
  const std::string stl = scratch_path("close_corners.stl");
  write_file(stl, binary_stl(c.facets, uint32_t(c.facets.size())));
  const std::string target = scratch_path("close_corners.3mf");
  fresh_owner();
  add_parcel("*p*", "npart3", "p", "*owner*");
  ASSERT_EQ(eval_ok(write_form(target, part_spec("*p*", stl), sel_of("*p*"))), "T");
  auto meshes = all_of<LIB3MF_MESH_OBJECT>(read_back(target)->GetMeshObjects());
  ASSERT_EQ(meshes.size(), 1u);
  std::vector<sTriangle> triangles;
  meshes[0]->GetTriangleIndices(triangles);
  EXPECT_EQ(triangles.size(), c.facets.size()) << c.fault;
  EXPECT_EQ(unpaired_edges(triangles), 0) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CloseCorners,
    ::testing::Values(CLOSE_CORNERS_CASE{"a corner 0.0005 from another", near_corner_tetrahedron()},
                      CLOSE_CORNERS_CASE{"polar ring corners 0.0008 apart", uv_sphere(1.0, 160)}),
    case_name<CLOSE_CORNERS_CASE>);

// ---- failures -----------------------------------------------------------------

TEST(Write3mfData, MissingStlFileIsALispErrorNamingItAndNoFile) {
  const std::string target = scratch_path("missing.3mf");
  fresh_owner();
  add_parcel("*p*", "npart3", "p", "*owner*");
  const std::string error =
      eval_ok("(handler-case (progn " +
              write_form(target, part_spec("*p*", scratch_path("no_such.stl")), sel_of("*p*")) +
              " :returned) (error (e) (princ-to-string e)))");
  EXPECT_NE(error.find("no_such.stl"), std::string::npos) << error;
  EXPECT_TRUE(leftovers_of(target).empty());
}

TEST(Write3mfData, FailedWriteAnswersNilAndKeepsTheEarlierFile) {
  const std::string stl = stl_file("failed.stl");
  fresh_owner();
  add_parcel("*p*", "npart3", "p", "*owner*");
  eval_ok("(defparameter *bar* (frame2::create-progress-bar :max-ticks 205))");
  const std::string objects = part_spec("*p*", stl);

  // A user break: the STL reader ends the call as a cancel (the module's
  // message, a Lisp error here); a break during the write itself is the
  // adapter's (lib3mf aborts, the earlier file stays).
  const std::string target = scratch_path("failed.3mf");
  write_file(target, "earlier");
  BREAK_STATUS::request_break();
  const std::string error = eval_error(write_form(target, objects, sel_of("*p*"), " :progress *bar*"));
  BREAK_STATUS::clear();
  EXPECT_NE(error, "");
  EXPECT_EQ(file_text(target), "earlier");
  EXPECT_EQ(leftovers_of(target), std::vector<std::string>{"failed.3mf"});

  // A folder that does not exist.
  const std::string nowhere = scratch_path("no_folder/x.3mf");
  EXPECT_EQ(eval_ok(write_form(nowhere, objects, sel_of("*p*"))), "NIL");
  EXPECT_FALSE(fs::exists(fs::path(nowhere).parent_path()));
  // The report says what and why, not only the code.
  EXPECT_EQ(hx_last_error_report().code, 2);
  EXPECT_NE(hx_last_error_report().text.find(nowhere + ": No such file or directory"), std::string::npos)
      << hx_last_error_report().text;
}

// ---- an independent reader ----------------------------------------------------

// assimp's "Faces:" count of a file; -1 when it cannot say (out: its report).
long assimp_faces(const std::string& file, std::string& out) {
  const std::string command = "assimp info '" + file + "' --raw 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return -1;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("Faces:\\s*([0-9]+)"))) return -1;
  return std::stol(m[1]);
}

TEST(Write3mfData, AssimpReadsTheSameTriangles) {
  // scripts/setup installs assimp: without it this check would not have run.
  ASSERT_EQ(std::system("command -v assimp > /dev/null 2>&1"), 0) << "assimp is not installed";
  const std::string target = scratch_path("assimp.3mf");
  const std::string stl = stl_file("assimp.stl");
  fresh_owner(kOwnerTm);
  add_parcel("*a*", "nasmb3", "a", "*owner*", kAssemblyTm);
  add_parcel("*p*", "npart3", "p", "*a*", kPartTm);
  add_parcel("*q*", "npart3", "q", "*a*");
  eval_ok("(torv::set-part-color *q* '(1 0 0) :contents)");
  const std::string other = scratch_path("assimp_other.stl");
  write_file(other, tetrahedron_stl());
  // As the owner and its assembly selected together list them: the
  // assembly's subtree twice.
  const std::string subtree =
      part_spec("*p*", stl) + " " + part_spec("*q*", other) + " " + assembly_spec("*a*", "*q* *p*");
  EXPECT_EQ(eval_ok(write_form(target, subtree + " " + assembly_spec("*owner*", "*a*") + " " + subtree,
                               sel_of("*owner*") + " " + sel_of("*a*"))),
            "T");
  auto meshes = all_of<LIB3MF_MESH_OBJECT>(read_back(target)->GetMeshObjects());
  long triangles = 0;
  for (const auto& m : meshes) triangles += m->GetTriangleCount();
  EXPECT_EQ(triangles, 8);
  std::string report;
  EXPECT_EQ(assimp_faces(target, report), triangles) << report;
}

}  // namespace
