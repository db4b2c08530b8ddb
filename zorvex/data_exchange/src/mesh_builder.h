// mesh_builder.h: turns triangle data from a file into repaired meshes: one
// MESH per solid of an STL file, or one MESH from a 3MF mesh object. Every
// mesh is built and repaired with the builder's import resolution.
// An STL solid that becomes a body of a face per facet may instead be kept
// as a PLAIN_SOLID, welded without a mesh (plain_solid.h).
// Callers: the STL import and the 3MF import. It makes no host entities and
// recognizes no regions; the meshes it returns belong to the caller.
#pragma once

#include "host/kernel/brep/resolution.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/plain_solid.h"
#include "zorvex/mesh/src/mesh.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FACET_READER;
class PROGRESS;

using MESH_LIST = std::vector<std::unique_ptr<MESH>>;

// One solid of an STL file: a repaired mesh, or a plain one (one is null).
struct STL_SOLID {
  std::unique_ptr<MESH> mesh;
  std::unique_ptr<PLAIN_SOLID> plain;
};
using STL_SOLID_LIST = std::vector<STL_SOLID>;

class MESH_BUILDER {
public:
  // The import resolution is r (a value the kernel refuses leaves its
  // default, 1e-6).
  explicit MESH_BUILDER(double r);

  const resolution& get_mesh_import_resolution() const { return m_import_resolution; }
  // Threads beside the weld of a plain binary solid, for any size (0: the
  // importing thread alone; by default two from 65,536 facets on); the
  // solid is the same whatever their number.
  void set_plain_weld_workers(unsigned workers) { m_plain_weld_workers = workers; }

  // Reads every solid of the STL file at path and appends one repaired mesh
  // per solid with facets to meshes, in file order; a solid without facets
  // adds nothing and the solids after it are still read. A path that cannot
  // be opened raises MSG_CANNOT_OPEN_FILE; reader errors (MSG_FILE_UNKNOWN_FORMAT,
  // MSG_CANCELLED, bad numbers) pass on, and the meshes appended before them
  // stay in the list. The reader's 100 progress ticks are given in any case.
  void import_stl(const wchar_t* path, MESH_LIST& meshes, PROGRESS* progress);
  // The same, for solids that become bodies of a face per facet unless their
  // file's mode is widened: a solid of fewer than plain_below facets stays
  // plain when every facet welds and repairs as it is (PLAIN_SOLID::add),
  // otherwise it becomes the same repaired mesh as above. Such a solid's
  // mesh is built taking its pages steadily (HX_STEADY_PAGES): the whole
  // mesh is the import's peak when a body of a face per facet follows; a
  // recognition after it wants the reserve's usual depth.
  void import_stl(const wchar_t* path, STL_SOLID_LIST& solids, PROGRESS* progress, std::uint64_t plain_below);

  // The repaired mesh of one 3MF mesh object, vertices converted from unit
  // to millimetres; a mesh without polygons when the object has none. lib3mf
  // failures pass on as ELib3MFException, and so does a triangle whose vertex
  // index is outside the object's vertices.
  // Triangles in a range [first, last] of left_out are not taken, nor the
  // vertices only they use.
  std::unique_ptr<MESH> make_mesh(std::shared_ptr<LIB3MF_MESH_OBJECT>& object, eModelUnit unit,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& left_out = {});

private:
  // The reader's current solid (the mesh not yet repaired); empty when it
  // has no facet.
  STL_SOLID read_solid(FACET_READER& reader, std::uint64_t plain_below, const wchar_t* path);

  resolution m_import_resolution;
  // Threads finding a plain solid's repeated corners while the importing
  // thread welds.
  std::optional<unsigned> m_plain_weld_workers;
};
