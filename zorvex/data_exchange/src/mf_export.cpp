// mf_export.cpp: build_3mf_model (mf_export.h). Each STL file the host's
// export wrote is read once by the module's readers and an exact weld,
// checked against its part's body and mended (save_check.h), and shared by
// every part that names it. The checks run beside lib3mf's writing and
// cost a second write only when they mend; the first stops as soon as one does.
#include "zorvex/data_exchange/src/mf_export.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/model/model.h"
#include "zorvex/data_exchange/src/exact_stl_reader.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/save_check.h"
#include "zorvex/data_exchange/src/seam_closing.h"
#include "zorvex/data_exchange/src/stl_reader.h"
#include "support/thread_heap.h"
#include "zorvex/core/src/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

namespace {

std::string utf8(const std::wstring& text) { return Lib3mfAdapter::utf16_to_utf8(text); }

// 3MF holds a placement in single precision: a field past its range, or no
// number at all, makes a file that no reader takes. name() names the parcel,
// asked only then.
template <class NAME>
sTransform placement_3mf(const TRANSFORM3& placement, const NAME& name) {
  const sTransform out = Lib3mfAdapter::to_3mf_transform(placement, MODELUNIT_MILLIMETER);
  for (const auto& row : out.m_fFields)
    for (float field : row)
      if (!std::isfinite(field))
        throw std::runtime_error("The placement of " + utf8(name()) +
                                 " holds a value that is no finite number in single precision; a 3MF file cannot "
                                 "hold it, and nothing was written.");
  return out;
}

// The part's base colour, alpha from its transparency; none without a base colour.
void set_part_color(LIB3MF_MESH_OBJECT& mesh, const NPARCEL& part) {
  RGB_COLOR base;
  if (!get_base_color(part.shared_data(false), &base)) return;
  float alpha = 1.0f;
  float transparency = 0.0f;
  if (get_part_transparency(dynamic_cast<const NPART3*>(&part), &transparency)) alpha = 1.0f - transparency;
  mesh.SetObjectLevelColor(Lib3mfAdapter::FloatRGBAToColor(base.red, base.green, base.blue, alpha));
}

// A mesh object as its STL file reads, and what its check needs.
struct MESH_READ {
  std::shared_ptr<LIB3MF_MESH_OBJECT> object;
  EXACT_MESH mesh;
  const MF_EXPORT_REQUEST::OBJECT* request = nullptr;
  const BODY* body = nullptr;  // none: graphics only
  TESSELLATION_ACCURACY accuracy;
  bool mended = false;  // the check changed the mesh the object was given
};

// The facets a binary file says it holds, when its size bears that out;
// none for a text file.
std::size_t stated_facets(const std::wstring& path) {
  const std::unique_ptr<STL_READER> reader = STL_READER::make_stl_reader(path, nullptr);
  return reader ? std::size_t(reader->facets_announced()) : 0;
}

MESH_READ make_mesh_object(LIB3MF_MODEL& model, const MF_EXPORT_REQUEST::OBJECT& o) {
  const NPARCEL& part = *o.parcel;
  MESH_READ m;
  m.request = &o;
  m.object = model.AddMeshObject();
  m.object->SetName("MeshBody");
  // Our reader and an exact weld: lib3mf's STL reader snaps corners to a
  // 0.001 grid and drops the triangles that collapse, holes in the file.
  // lib3mf takes the mesh up on a worker while it is welded (a mesh of
  // collapsed facets alone gets no geometry); the model is not touched
  // otherwise meanwhile.
  // For a binary file, its records' memory is readied on that worker before
  // the first run (a closed mesh has half as many vertices as facets): grown
  // page by page as lib3mf adds them, it would keep the write waiting.
  LIB3MF_MESH_OBJECT& object = *m.object;
  const std::size_t facets = stated_facets(o.mesh);
  std::unique_ptr<HX_READIED_HEAP> readied;
  m.mesh = read_stl_exactly(o.mesh, [&object, facets, &readied](std::span<const std::array<float, 3>> vertices,
                                                                std::span<const std::array<uint32_t, 3>> triangles) {
    if (facets > 0 && !readied) readied = LIB3MF_MESH_OBJECT::ReadyToAdd(facets / 2, facets);
    object.AddGeometry(vertices, triangles);
  });
  readied.reset();
  // 3MF holds no empty mesh, and readers refuse the whole file for one: a
  // clear error before anything is written, in place of a file no slicer
  // opens.
  if (m.mesh.triangles.empty())
    throw std::runtime_error("The part " + utf8(o.name) +
                             " has no facets to save (its body has no faces, or every facet collapsed); a 3MF file "
                             "cannot hold an empty mesh, and nothing was written.");
  const auto* as_part = dynamic_cast<const NPART3*>(&part);
  const BODY* body = as_part ? as_part->body() : nullptr;
  if (body && ENTITY::is_live(body)) {
    m.body = body;
    m.accuracy = o.accuracy.value_or(as_part->shared_data()->accuracy());
  }
  set_part_color(*m.object, part);
  return m;
}

// Whether volume is more than rounding in the mesh's box.
bool encloses(const EXACT_MESH& mesh, double volume) {
  if (mesh.vertices.empty()) return false;
  std::array<float, 3> low = mesh.vertices.front(), high = low;
  for (const std::array<float, 3>& v : mesh.vertices)
    for (std::size_t i = 0; i < 3; ++i) {
      low[i] = std::min(low[i], v[i]);
      high[i] = std::max(high[i], v[i]);
    }
  return ::encloses(volume, low, high);
}

// A face tessellation that left out a point its neighbour has leaves a seam
// open, a face left out a hole; the printer would get a leaky part.
// changing is called once a mend has changed the mesh.
void check_mesh(MESH_READ& m, MF_EXPORT_REPORT& report, const std::function<void()>& changing) {
  if (!m.body) {
    const std::uint32_t split = close_seams(m.mesh).split;  // graphics: no body to check against
    report.split += split;
    m.mended = split > 0;
    return;
  }
  const SAVE_CHECK check = check_save_mesh(m.mesh, *m.body, m.accuracy, changing);
  report.split += check.split;
  report.filled_loops += check.filled_loops;
  report.folded_pairs += check.folded_pairs;
  if (check.body_closed)
    report.unpaired += check.unpaired;
  else if (check.unpaired > 0)
    report.open_parts.push_back({m.request->name, m.request->listed, check.unpaired});
  if (check.volume_off())
    report.volume_off.push_back(
        {m.request->name, m.request->listed, check.mesh_volume, check.body_volume, check.tolerance});
  else if (check.body_closed && check.unpaired == 0 && check.body_volume < 0.0 && encloses(m.mesh, -check.mesh_volume))
    report.inside_out.push_back({m.request->name, m.request->listed, check.mesh_volume});
  else if (check.turned.shells > 0)
    report.turned_shells.push_back(
        {m.request->name, m.request->listed, check.turned.shells, check.mesh_volume, check.turned.volume_outwards});
  m.mended = check.split > 0 || check.filled_loops > 0 || check.folded_pairs > 0;
}

// The parcels that get an object: every part, and each assembly with a
// child that gets one. 3MF holds no components object without components,
// and readers refuse the whole file for one.
std::set<const NPARCEL*> parcels_with_objects(const MF_EXPORT_REQUEST& request) {
  std::set<const NPARCEL*> held;
  for (const MF_EXPORT_REQUEST::OBJECT& o : request.objects)
    if (!o.assembly) held.insert(o.parcel);
  for (bool grew = true; grew;) {  // once more per level of assemblies
    grew = false;
    for (const MF_EXPORT_REQUEST::OBJECT& o : request.objects)
      if (o.assembly && !held.count(o.parcel) &&
          std::any_of(o.children.begin(), o.children.end(), [&](const NPARCEL* c) { return held.count(c) > 0; }))
        held.insert(o.parcel), grew = true;
  }
  return held;
}

// The model with every object, build item and metadata; its meshes as read,
// not yet checked.
std::shared_ptr<LIB3MF_MODEL> make_model(const MF_EXPORT_REQUEST& request, std::vector<MESH_READ>& meshes_read) {
  std::shared_ptr<LIB3MF_MODEL> model = Lib3mfAdapter::CreateModel();
  const std::set<const NPARCEL*> held = parcels_with_objects(request);
  std::map<const NPARCEL*, std::shared_ptr<LIB3MF_COMPONENTS_OBJECT>> objects;
  std::map<std::wstring, std::shared_ptr<LIB3MF_MESH_OBJECT>> meshes;

  for (const MF_EXPORT_REQUEST::OBJECT& o : request.objects) {
    // A parcel is listed again when a second instance of its owner reaches
    // it. Its components refer to the first object only, so a second one
    // would be built by nothing (a part's) or stay empty (an assembly's,
    // and 3MF has no empty components objects).
    if (objects.count(o.parcel) || !held.count(o.parcel)) continue;
    // A 3MF object refers only to objects written before it: the mesh first.
    std::shared_ptr<LIB3MF_MESH_OBJECT> mesh;
    if (!o.assembly) {
      auto known = meshes.find(o.mesh);
      if (known != meshes.end()) {
        mesh = known->second;
      } else {
        meshes_read.push_back(make_mesh_object(*model, o));
        mesh = meshes_read.back().object;
      }
      meshes.emplace(o.mesh, mesh);
    }
    std::shared_ptr<LIB3MF_COMPONENTS_OBJECT> object = model->AddComponentsObject();
    object->SetName(utf8(o.name));
    if (mesh) object->AddComponent(*mesh, placement_3mf(o.parcel->own_transform(), [&] { return o.name; }));
    objects.emplace(o.parcel, object);
  }

  // An assembly listed twice (selected with an assembly holding it) fills
  // its object once; twice would double its geometry in the file.
  std::set<const NPARCEL*> filled;
  for (const MF_EXPORT_REQUEST::OBJECT& o : request.objects) {
    if (!o.assembly || !held.count(o.parcel) || !filled.insert(o.parcel).second) continue;
    LIB3MF_COMPONENTS_OBJECT& assembly = *objects.at(o.parcel);
    const sTransform placement = placement_3mf(o.parcel->own_transform(), [&] { return o.name; });
    for (const NPARCEL* child : o.children) {
      auto c = objects.find(child);
      if (c != objects.end()) assembly.AddComponent(*c->second, placement);
    }
  }

  for (const MF_EXPORT_REQUEST::BUILD_ITEM& item : request.build) {
    auto o = objects.find(item.parcel);
    if (o == objects.end()) continue;
    const auto name = [&] {
      return std::find_if(request.objects.begin(), request.objects.end(),
                          [&](const MF_EXPORT_REQUEST::OBJECT& r) { return r.parcel == item.parcel; })
          ->name;
    };
    model->AddBuildItem(*o->second, placement_3mf(item.owner_placement, name));
  }
  for (const auto& [name, value] : request.metadata) model->AddMetaData(utf8(name), utf8(value));
  return model;
}

}  // namespace

std::shared_ptr<LIB3MF_MODEL> build_3mf_model(const MF_EXPORT_REQUEST& request, MF_EXPORT_REPORT* report,
                                              const MF_EXPORT_WRITE& write) {
  MF_EXPORT_REPORT found;
  std::vector<MESH_READ> meshes;
  std::shared_ptr<LIB3MF_MODEL> model = make_model(request, meshes);
  // lib3mf writes the meshes as read while they are checked: most need no
  // mend, and the check then costs no time of its own. The checks only read
  // the bodies; the calling thread meanwhile only runs lib3mf.
  std::atomic<bool> mended{false};
  zvx_beside(
      [&] {
        try {
          // The write of a mesh a mend changed is stopped at once: it will
          // be written again.
          const auto changing = [&mended] { mended.store(true, std::memory_order_relaxed); };
          for (MESH_READ& m : meshes) {
            check_mesh(m, found, changing);
            if (m.mended) changing();
          }
        } catch (...) {
          mended.store(true, std::memory_order_relaxed);  // nothing will be written
          throw;
        }
      },
      [&] {
        if (write) write(*model, mended);
      });
  if (mended) {
    for (MESH_READ& m : meshes)
      if (m.mended) m.object->SetGeometry(m.mesh.vertices, m.mesh.triangles);
    if (write) {
      const std::atomic<bool> go_on{false};
      write(*model, go_on);
    }
  }
  if (report) *report = std::move(found);
  return model;
}
