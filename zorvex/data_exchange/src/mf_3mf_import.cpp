// mf_3mf_import.cpp: build items, components objects, mesh objects with their
// names and colours, and metadata, read through the 3MF adapter.
#include "zorvex/data_exchange/src/mf_3mf_import.h"

#include "host/kernel/brep.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/mesh_builder.h"
#include "zorvex/data_exchange/src/mf_data_import.h"

namespace {

TRANSFORM3 placement_of(bool has_transform, const sTransform& transform, eModelUnit unit) {
  return has_transform ? Lib3mfAdapter::from_3mf_transform(transform, unit) : TRANSFORM3();
}

std::wstring name_or(const std::string& utf8, const wchar_t* fallback) {
  std::wstring name = Lib3mfAdapter::utf8_to_utf16(utf8);
  return name.empty() ? std::wstring(fallback) : name;
}

}  // namespace

LAOBJ* read_3mf_data(const std::wstring& path, std::uint64_t limit, MESH::SURFACE_RECONSTRUCTION mode,
                     LAOBJ* resolution_argument, PROGRESS* progress) {
  const double r = import_resolution(resolution_argument);
  std::shared_ptr<LIB3MF_MODEL> model = Lib3mfAdapter::GetInstance()->LoadModel(path, LIB3MF_CONTENT_3MF, progress);
  const eModelUnit unit = model->GetUnit();

  LAOBJ* root_components = Cnil;
  for (auto items = model->GetBuildItems(); items->MoveNext();) {
    std::shared_ptr<LIB3MF_BUILD_ITEM> item = items->GetCurrent();
    const bool has = item->HasObjectTransform();
    const TRANSFORM3 tm = placement_of(has, has ? item->GetObjectTransform() : sTransform{}, unit);
    root_components = make_cons(make_component_reference(&tm, item->GetObjectResourceID()), root_components);
  }

  LAOBJ* result = Cnil;
  for (auto objects = model->GetComponentsObjects(); objects->MoveNext();) {
    std::shared_ptr<LIB3MF_COMPONENTS_OBJECT> object = objects->GetCurrentComponentsObject();
    LAOBJ* components = Cnil;
    for (uint32_t i = 0, n = object->GetComponentCount(); i < n; ++i) {
      std::shared_ptr<LIB3MF_COMPONENT> c = object->GetComponent(i);
      const bool has = c->HasTransform();
      const TRANSFORM3 tm = placement_of(has, has ? c->GetTransform() : sTransform{}, unit);
      components = make_cons(make_component_reference(&tm, c->GetObjectResourceID()), components);
    }
    result = make_cons(
        make_assembly_properties(object->GetResourceID(), name_or(object->GetName(), L"Components"), components),
        result);
  }

  NEW_BODIES bodies;
  MESH_BUILDER builder(resolution::_min_resabs);
  auto meshes = model->GetMeshObjects();
  if (const uint32_t count = meshes->Count()) {
    BODY_FACTORY factory(progress, static_cast<int>(100 / count));
    while (meshes->MoveNext()) {
      std::shared_ptr<LIB3MF_MESH_OBJECT> object = meshes->GetCurrentMeshObject();
      std::unique_ptr<MESH> mesh = builder.make_mesh(object, unit);
      const std::uint64_t facets = mesh->get_polygon_count();
      std::uint64_t faces = 0;
      BODY* body = factory.make_body(*mesh, r, limit, mode, faces);
      bodies.add(body);
      RGBA_COLOR color(0.0f, 0.0f, 0.0f, 0.0f);
      sColor c{};
      if (object->GetObjectLevelColor(c)) color = Lib3mfAdapter::from_3mf_color(c);
      LAOBJ* entry = make_body_properties(object->GetResourceID(), name_or(object->GetName(), L"Mesh"), body,
                                          resolution(body->resabs(), -1.0).resabs(), facets, faces,
                                          mesh->get_repaired_polygon_count(), mesh->get_degenerate_polygon_count(),
                                          mode, make_color_properties(color));
      result = make_cons(entry, result);
    }
  }

  // Metadata in file order, as the load dialog prints it.
  LAOBJ* metadata = Cnil;
  for (uint32_t i = model->GetMetaDataCount(); i-- > 0;) {
    const LIB3MF_METADATA m = model->GetMetaData(i);
    metadata = make_cons(push_property(Kname, make_simple_string_utf8(m.name),
                                       push_property(Kvalue, make_simple_string_utf8(m.value), Cnil)),
                         metadata);
  }
  // What the package check let pass with a word: the load report shows it.
  LAOBJ* warnings = Cnil;
  for (auto w = model->GetReadWarnings().rbegin(); w != model->GetReadWarnings().rend(); ++w)
    warnings = make_cons(make_simple_string_utf8(*w), warnings);
  LAOBJ* tail = null(warnings) ? Cnil : push_property(make_keyword("WARNINGS"), warnings, Cnil);
  LAOBJ* root = make_assembly_properties(-1, import_root_name(path), root_components,
                                         push_property(Kmeta_data, metadata, tail));
  result = make_cons(root, result);
  bodies.keep();
  return result;
}
