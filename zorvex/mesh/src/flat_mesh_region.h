// flat_mesh_region.h: a region of nearly coplanar polygons on one fitted
// plane, grown from a seed polygon over neighbours whose normals are nearly
// parallel and whose corners keep the refitted plane within the mesh
// resolution. Made by region recognition for every polygon no earlier region
// took; aggregated by cylinder regions (which then mark it merged).
// Not here: joining its polygons (MESH_REGION::merge_polygons) or choosing
// seeds (the recognition driver).
#pragma once

#include "zorvex/mesh/src/mesh_region.h"

#include <memory>
#include <vector>

class FLAT_MESH_REGION : public MESH_REGION {
public:
  // A region of seed alone, on the plane through the seed's centre of
  // gravity with the seed's normal (deviation 0).
  FLAT_MESH_REGION(MESH_POLYGON* seed, const resolution& mesh_resolution);

  // Grows from the seed; true when the region has more than one polygon.
  // The reference normal then points to the side the polygons' corners turn
  // about, which is its seed's normal unless a file stored them turned.
  bool extend_region() override;

  // A growth's working memory (its candidates, rejected polygons and fitted
  // points), kept from one growth to the next by a caller that grows many
  // regions, so that a mesh of a million small regions allocates none of it
  // per region. Made on the first growth, from its seed.
  struct GROWTH_PARTS;
  using GROWTH_MEMORY = WORKING_MEMORY<FLAT_MESH_REGION, GROWTH_PARTS>;
  // The same growth, in memory. With a finite flatness, a candidate is also
  // refused when the region's polygons would stand off the refitted plane
  // by more than flatness on average over their area (each polygon counted
  // by the distance of the corners it brought, when it was taken): the
  // volume a joined face may lose against its facets. A strip of a curve
  // beside a plane passes the resolution's test at a coarse resolution;
  // it does not pass this one, while a sliver whose far corner strays a
  // little costs its small area alone.
  bool extend_region(GROWTH_MEMORY& memory, double flatness = qo_plus_infinity);

  // Gives up the surface and both sets (a cylinder region took the polygons).
  void set_merged();
  // The plane's normal turned to the side of the reference normal.
  UNITVEC3 get_normal() const;

  // Calls f with the start vertex of each coedge of each polygon that is not
  // MERGED (a vertex of several polygons once per polygon).
  template <class F>
  void for_each_polygon_vertex(F f) const;

  // From a pool: recognition makes a region for nearly every facet of a
  // noisy or curved mesh.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

private:
  // Takes the rejected polygons whose corners all lie in the region and whose
  // normal is nearly parallel to the seed's: notches that need no refit.
  // Under a finite flatness each one's area times its corners' largest
  // distance from the plane also stays within what is left of the growth's
  // allowance (flatness times the area, less spent).
  void convexify(const POLYGON_SET& rejected, double flatness = qo_plus_infinity, double region_area = 0.0,
                 double spent = 0.0);
  MESH_POLYGON* get_seed() const { return m_polygons.front(); }
  // Takes an accepted candidate with no region; fresh are its corners that
  // were not in the vertex set.
  void take_candidate(MESH_POLYGON* p, const std::vector<MESH_VERTEX*>& fresh);
};

#include "zorvex/mesh/src/mesh_polygon.h"

extern template class WORKING_MEMORY<FLAT_MESH_REGION, FLAT_MESH_REGION::GROWTH_PARTS>;

template <class F>
void FLAT_MESH_REGION::for_each_polygon_vertex(F f) const {
  for (MESH_POLYGON* p : m_polygons)
    if (p->get_polygon_type() != MERGED) p->for_each_vertex(f);
}
