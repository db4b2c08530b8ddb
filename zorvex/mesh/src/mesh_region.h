// mesh_region.h: the abstract base of the regions of a MESH: a set of polygons
// (and their corners) that share one fitted surface. The mesh owns its region
// list and destroys each region as the class it was made as; a region owns the
// polygons of its set that name it and one reference on its surface.
// Callers: the mesh model (the sets that MESH_POLYGON::set_region maintains),
// region growing (FLAT_MESH_REGION), recognition and the shell factory.
// Growth itself (which polygons join) belongs to the region classes.
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/resolution.h"
#include "support/object_pool.h"
#include "support/ordered_pointer_set.h"
#include "zorvex/mesh/src/working_memory.h"

#include <cstdint>
#include <memory>

class MESH_POLYGON;
class MESH_VERTEX;
class surface;

class MESH_REGION {
public:
  // Releases the surface and destroys every polygon of the set whose region
  // is this one; polygons that name another region are left alone.
  virtual ~MESH_REGION();
  MESH_REGION(const MESH_REGION&) = delete;
  MESH_REGION& operator=(const MESH_REGION&) = delete;

  // Grows the region over neighbouring polygons; true when it took any.
  virtual bool extend_region() = 0;

  // Takes p into this region (out of the region it was in, whose sets then
  // keep only what its remaining polygons use) and its corners into the
  // vertex set; false when p was in the set already.
  bool add_polygon(MESH_POLYGON* p);

  // Both sets walk in the order their members came in, so what a walk
  // decides (the joining of polygons, the order of boundaries and faces, the
  // order of a fit's points) does not depend on where the mesh lies in memory.
  using POLYGON_SET = ORDERED_POINTER_SET<MESH_POLYGON, SMALL_BLOCK_ALLOCATOR>;
  using VERTEX_SET = ORDERED_POINTER_SET<MESH_VERTEX, SMALL_BLOCK_ALLOCATOR>;
  POLYGON_SET& get_polygons() { return m_polygons; }
  VERTEX_SET& get_vertices() { return m_vertices; }
  POLYGON_SET& get_region_polygons() { return m_polygons; }
  VERTEX_SET& get_region_vertices() { return m_vertices; }
  bool contains_polygon(MESH_POLYGON* p) const { return m_polygons.contains(p); }
  bool contains_vertex(MESH_VERTEX* v) const { return m_vertices.contains(v); }
  bool add_vertex(MESH_VERTEX* v) { return m_vertices.insert(v); }
  std::uint64_t get_polygon_count() const { return m_polygons.size(); }

  // The fitted surface (null once merged into another region) and the
  // fitting precision that came with it.
  surface* get_surface() const { return m_surface; }
  double get_surface_deviation() const { return m_deviation; }
  bool is_merged() const { return m_surface == nullptr; }

  // The seed's centre and its normal as stored; once a flat region has grown,
  // the normal points to the side its polygons' corners turn about (turned
  // where a file stored the normals against them), as does a composite's,
  // which takes its seed's.
  POSITION3 get_reference_position() const { return m_reference_position; }
  UNITVEC3 get_reference_normal() const { return m_reference_normal; }
  const resolution& get_mesh_resolution() const { return m_resolution; }

  // True when the region's faces run against the surface normal: the surface
  // normal at the foot of the reference position does not point to the side
  // of the reference normal (also when it is NaN). False when the projection
  // fails. The surface must not be null.
  bool get_face_sense() const;

  // Joins the region's polygons (MESH_POLYGON::merge and merge_spurs) walk
  // after walk while more than one is left and the last walk changed
  // something; MERGED polygons leave the set and are destroyed.
  void merge_polygons();
  // The walks' tables, kept from region to region: a region of a large flat
  // side needs tens of MiB of them, and fresh pages cost more to fault in
  // than the joining itself. Made on the first joining.
  struct JOINING_PARTS;
  using JOINING_MEMORY = WORKING_MEMORY<MESH_REGION, JOINING_PARTS>;
  // The same joining, in memory.
  void merge_polygons(JOINING_MEMORY& memory);
  // Straightens the boundaries of the REGULAR polygons (each run whose
  // corners lie within tolerance of its chord); destroys the MERGED ones. The
  // number of coedges removed.
  int merge_coedges(double tolerance = qo_plus_infinity);

protected:
  MESH_REGION(const POSITION3& reference_position, const UNITVEC3& reference_normal,
              const resolution& mesh_resolution)
      : m_reference_position(reference_position),
        m_reference_normal(reference_normal),
        m_resolution(mesh_resolution) {}

  // Takes a reference on s (when not null), then releases the old surface;
  // the same surface again keeps one reference.
  void set_surface(surface* s, double deviation);
  // The distance of v from the surface (host projection, no limit).
  double distance_to_surface(const MESH_VERTEX& v) const;

  POLYGON_SET m_polygons;
  VERTEX_SET m_vertices;
  surface* m_surface = nullptr;
  double m_deviation = qo_nan;
  POSITION3 m_reference_position;
  UNITVEC3 m_reference_normal;
  const resolution& m_resolution;
};

extern template class WORKING_MEMORY<MESH_REGION, MESH_REGION::JOINING_PARTS>;
