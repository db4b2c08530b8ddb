// mesh_region.h: the abstract base of the regions of a MESH: a set of polygons
// (and their corners) that share one fitted surface. The mesh owns its region
// list and destroys each region as the class it was made as; a region owns the
// polygons of its set that name it.
// This is the part the mesh model itself relies on (the sets that
// MESH_POLYGON::set_region maintains, ownership of polygons); surfaces, fitting
// and growth belong to the region classes built on it.
#pragma once

#include "host/kernel/geometry.h"
#include "host/kernel/resolution.h"

#include <cstdint>
#include <unordered_set>

class MESH_POLYGON;
class MESH_VERTEX;

class MESH_REGION {
public:
  // Destroys every polygon of the set whose region is this one; polygons that
  // name another region are left alone.
  virtual ~MESH_REGION();
  MESH_REGION(const MESH_REGION&) = delete;
  MESH_REGION& operator=(const MESH_REGION&) = delete;

  // Grows the region over neighbouring polygons; true when it took any.
  virtual bool extend_region() = 0;

  std::unordered_set<MESH_POLYGON*>& get_polygons() { return m_polygons; }
  std::unordered_set<MESH_VERTEX*>& get_vertices() { return m_vertices; }
  bool contains_polygon(MESH_POLYGON* p) const { return m_polygons.count(p) != 0; }
  bool contains_vertex(MESH_VERTEX* v) const { return m_vertices.count(v) != 0; }
  bool add_vertex(MESH_VERTEX* v) { return m_vertices.insert(v).second; }
  std::uint64_t get_polygon_count() const { return m_polygons.size(); }

  POSITION3 get_reference_position() const { return m_reference_position; }
  UNITVEC3 get_reference_normal() const { return m_reference_normal; }
  const resolution& get_mesh_resolution() const { return m_resolution; }

protected:
  MESH_REGION(const POSITION3& reference_position, const UNITVEC3& reference_normal,
              const resolution& mesh_resolution)
      : m_reference_position(reference_position),
        m_reference_normal(reference_normal),
        m_resolution(mesh_resolution) {}

  std::unordered_set<MESH_POLYGON*> m_polygons;
  std::unordered_set<MESH_VERTEX*> m_vertices;
  POSITION3 m_reference_position;
  UNITVEC3 m_reference_normal;
  const resolution& m_resolution;
};
