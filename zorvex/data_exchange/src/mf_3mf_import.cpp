// mf_3mf_import.cpp: build items, components objects, mesh objects with their
// names and colours, and metadata, read through the 3MF adapter.
#include "zorvex/data_exchange/src/mf_3mf_import.h"

#include "host/kernel/brep/resolution.h"
#include "host/kernel/services/break_status.h"
#include "zorvex/core/src/module_message.h"
#include "zorvex/data_exchange/src/special_file.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/mf_3mf_read.h"
#include "zorvex/data_exchange/src/mesh_builder.h"

namespace {

// An item or component without a transform gets no placement at all, not an identity one; the
// default sTransform its caller passes in that case is never read.
std::optional<TRANSFORM3> placement_of(bool has_transform, const sTransform& transform, eModelUnit unit) {
  if (!has_transform) return std::nullopt;
  return Lib3mfAdapter::from_3mf_transform(transform, unit);
}

// lib3mf's refusal of the package reads as a refusal: its cause first.
// A user break stays lib3mf's own error, the unknown error of the written
// design.
MF_3MF_READ load_package(const IMPORT_OPTIONS& options) {
  // lib3mf failures while reading the package become ZVX_INPUT_REFUSED; any other exception passes
  // through unchanged.
  try {
    return read_3mf_package(options.path, options.progress);
  } catch (const ELib3MFException& e) {
    // A pending user break rethrows the original ELib3MFException, so a cancel is not reported as
    // a refused package.
    if (BREAK_STATUS::pending()) throw;
    // With an empty lib3mf message the text is just the code ("... cannot be read: Lib3MF Error
    // N."); otherwise the code follows the message in parentheses.
    const std::string code = "Lib3MF Error " + std::to_string(e.getErrorCode());
    throw ZVX_INPUT_REFUSED("The 3MF package cannot be read: " +
                            (e.getErrorMessage().empty() ? code : e.getErrorMessage() + " (" + code + ")") + ".");
  }
}

// Names are converted from UTF-8 first; an unnamed object, or one whose conversion comes out
// empty, takes the fallback, such as L"Mesh".
std::wstring name_or(const std::string& utf8, const wchar_t* fallback) {
  std::wstring name = Lib3mfAdapter::utf8_to_utf16(utf8);
  return name.empty() ? std::wstring(fallback) : name;
}

// What the load report says of a PrusaSlicer volume left out of its object.
std::string slicer_volume_warning(const MF_SLICER_VOLUME& v) {
  // Known PrusaSlicer type strings map to readable words; any other type keeps the wording "volume
  // of type X".
  static const std::pair<const char*, const char*> kKinds[] = {{"ParameterModifier", "modifier"},
                                                                {"NegativeVolume", "negative volume"},
                                                                {"SupportEnforcer", "support enforcer"},
                                                                {"SupportBlocker", "support blocker"}};
  std::string kind = "volume of type " + v.type;
  for (const auto& [type, words] : kKinds)
    if (v.type == type) kind = words;
  const std::string what = "Object " + std::to_string(v.object) + " holds PrusaSlicer's " + kind + " \"" + v.name +
                           "\" (its triangles " + std::to_string(v.written_first) + " to " + std::to_string(v.written_last) + ")";
  // Only negative volumes get the extra note that nothing was cut, since skipping them changes the
  // solid's shape.
  if (v.type == "NegativeVolume")
    return what + ", which PrusaSlicer cuts out of the object as it slices; it was not imported, and nothing was cut.";
  return what + ", which is no part of the object's solid; it was not imported.";
}

}  // namespace

IMPORT_RESULT import_3mf_file(const IMPORT_OPTIONS& options) {
  // Special files are refused before lib3mf is asked to open anything.
  if (is_special_file(options.path)) zvx_raise(MSG_CANNOT_OPEN_FILE);
  MF_3MF_READ package = load_package(options);
  const std::shared_ptr<LIB3MF_MODEL>& model = package.model;
  const eModelUnit unit = model->GetUnit();

  IMPORT_RESULT result;
  result.mode = options.mode;
  result.root_name = import_root_name(options.path);
  // Build items become root components in build order, each holding its optional placement and the
  // resource ID of the object it places.
  for (auto items = model->GetBuildItems(); items->MoveNext();) {
    std::shared_ptr<LIB3MF_BUILD_ITEM> item = items->GetCurrent();
    const bool has = item->HasObjectTransform();
    result.root_components.push_back(
        {placement_of(has, has ? item->GetObjectTransform() : sTransform{}, unit), item->GetObjectResourceID()});
  }

  // Each components object becomes an assembly whose components keep lib3mf's index order; an
  // unnamed one is called "Components".
  for (auto objects = model->GetComponentsObjects(); objects->MoveNext();) {
    std::shared_ptr<LIB3MF_COMPONENTS_OBJECT> object = objects->GetCurrentComponentsObject();
    IMPORT_ASSEMBLY assembly;
    for (uint32_t i = 0, n = object->GetComponentCount(); i < n; ++i) {
      std::shared_ptr<LIB3MF_COMPONENT> c = object->GetComponent(i);
      const bool has = c->HasTransform();
      assembly.components.push_back(
          {placement_of(has, has ? c->GetTransform() : sTransform{}, unit), c->GetObjectResourceID()});
    }
    assembly.id = object->GetResourceID();
    assembly.name = name_or(object->GetName(), L"Components");
    result.assemblies.push_back(std::move(assembly));
  }

  // One builder serves every mesh object, so all of them are repaired at the same minimum
  // resolution.
  MESH_BUILDER builder(resolution::_min_resabs);
  auto meshes = model->GetMeshObjects();
  // With no mesh objects, no IMPORT_BODY_MAKER is made.
  if (const uint32_t count = meshes->Count()) {
    IMPORT_BODY_MAKER maker(options, count, result);
    while (meshes->MoveNext()) {
      std::shared_ptr<LIB3MF_MESH_OBJECT> object = meshes->GetCurrentMeshObject();
      // PrusaSlicer keeps a project's modifiers, negative volumes and support
      // volumes in their object's mesh; they are no part of its solid.
      std::vector<std::pair<uint32_t, uint32_t>> left_out;
      // Volumes are matched to this object by resource ID. A volume whose last triangle is not
      // below the object's triangle count is neither left out nor warned about.
      for (const MF_SLICER_VOLUME& v : package.slicer_volumes)
        if (v.object == object->GetResourceID() && v.last < object->GetTriangleCount()) {
          left_out.emplace_back(v.first, v.last);
          result.warnings.push_back(slicer_volume_warning(v));
        }
      std::unique_ptr<MESH> mesh = builder.make_mesh(object, unit, left_out);
      // An object without an object-level colour keeps an all-zero RGBA.
      RGBA_COLOR color(0.0f, 0.0f, 0.0f, 0.0f);
      sColor c{};
      if (object->GetObjectLevelColor(c)) color = Lib3mfAdapter::from_3mf_color(c);
      maker.add(*mesh, object->GetResourceID(), name_or(object->GetName(), L"Mesh"), color);
    }
  }

  std::vector<std::pair<std::string, std::string>> metadata;
  for (uint32_t i = 0, n = model->GetMetaDataCount(); i < n; ++i) {
    LIB3MF_METADATA m = model->GetMetaData(i);
    metadata.emplace_back(std::move(m.name), std::move(m.value));
  }
  result.metadata = std::move(metadata);
  // What the reading let pass with a word: the load report shows it.
  // The package's words come before the bodies'.
  result.warnings.insert(result.warnings.begin(), package.warnings.begin(), package.warnings.end());
  return result;
}
