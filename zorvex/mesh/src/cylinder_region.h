// cylinder_region.h: a region of flat strips that together lie on one
// cylinder. Grown from a seed flat region: it pairs the seed with a
// neighbouring flat region at a moderate angle (normals 0 to 36.87 degrees
// apart), fits a cylinder along the cross product of their normals, then adds
// neighbouring flat regions breadth-first while a refitted cylinder keeps
// every point within the mesh resolution.
// Callers: the recognition driver (MESH::recognize_surfaces), which keeps the
// region only when it aggregates at least three flat regions and
// is_a_cylinder holds.
// It does not split flat regions: a strip joins whole or not at all.
#pragma once

#include "zorvex/mesh/src/composite_mesh_region.h"

#include <memory>

class PAIRING_DESCENTS;

class CYLINDER_REGION : public COMPOSITE_MESH_REGION {
public:
  explicit CYLINDER_REGION(FLAT_MESH_REGION* seed) : COMPOSITE_MESH_REGION(seed) {}

  // Pairs and grows; true when more than one flat region was aggregated. The
  // surface is the last accepted cylinder, its deviation that fit's precision.
  bool extend_region() override;

  // A growth's working memory (its pairing trials, fitters' point lists,
  // boundaries and visited strips), kept from one growth to the next by a
  // caller that grows many regions, so that a mesh of many small flat
  // regions allocates none of it per seed.
  struct GROWTH_PARTS;
  class GROWTH_MEMORY : public WORKING_MEMORY<CYLINDER_REGION, GROWTH_PARTS> {
  public:
    // Made at once: may_pair and every growth take the parts as they are.
    GROWTH_MEMORY();

    // Room for n points in the fitters' lists, taken at once and in huge
    // pages: a list that doubles its way up to a large region's million
    // points copies them and touches fresh memory twice its final size.
    // Pages never written cost nothing.
    void expect_points(std::size_t n);
  };
  // The same growth in memory, taking the pairing descents that ahead (if
  // any) worked out for this seed where their points and start are this
  // growth's own (ahead judging by the same tolerance). A fit is accepted
  // within the smaller of the resolution and tolerance: a fit within a
  // coarse resolution takes a plane beside the strips, or a rounded end
  // with both its edges, as one cylinder of the wrong radius. closing: the
  // faces must close the body (MESH::set_closing_regions), so a flat region
  // facing along the axis (a cap whose corners all lie on the rim) is not
  // taken: a face on the cylinder through it would bound nothing, and the
  // cylinder would be dropped for it. fan: instead of pairing, the seed
  // takes every neighbour it may pair with at once, fitted from the axis
  // across all their normals (for seeds whose pairs took no third strip);
  // false when that fits no cylinder within the tolerance.
  bool extend_region(GROWTH_MEMORY& memory, PAIRING_DESCENTS* ahead = nullptr,
                     double tolerance = qo_plus_infinity, bool closing = false, bool fan = false);

  // Whether a region grown from seed has a neighbour to try a pair with;
  // when not, its growth would aggregate nothing, and no region need be made
  // (making one lists every polygon and corner of the seed). The trials
  // found are kept in memory for the next growth from seed.
  static bool may_pair(FLAT_MESH_REGION& seed, GROWTH_MEMORY& memory);

  // Whether the grown region is a cylinder and not a plane or a flat strip
  // that some cylinder happens to fit (points on two parallel lines lie on
  // cylinders of every radius from half their distance up; a nearly flat
  // sheet on a cylinder of huge radius): the normals of its flat regions turn
  // about the fitted axis by kMinNormalTurn at least, and the radius is at
  // most kMaxRadiusPerExtent times the extent of its corners. Call it before
  // take_ownership, while the flat regions are still aggregated.
  bool is_a_cylinder();
  // Whether faces on the cylinder, made from the region's polygons, close
  // against their neighbours with the volume of the strips: every strip
  // faces away from the axis (kMaxAxialNormal) and every side of its
  // polygons turns about the axis by a facet's span at most (kMaxSideTurn),
  // faces the axis through its middle (kMaxNormalOffRadius), and no strip
  // turns far wider than the others (kMaxSpanRatio).
  // A cap whose corners all lie on the rim (grown without closing), or a
  // plate's sides along a line
  // that some cylinder passes through, joins a region that is_a_cylinder
  // keeps, and so does a wide flat face whose corners lie on a large
  // cylinder; a face on the cylinder through such a polygon has no area of
  // its own or bulges far off the facets. Nor may the faces, ruled along the
  // axis between the polygons' corners as the export lays them out, miss the
  // facets between those corners by more than the fits' precision (the
  // smaller of the resolution and tolerance, the import's closing
  // tolerance) beyond the sag of the mesh's own chords: a cylinder along a
  // ruling of a finely divided pointed cone holds the corners of a sector of
  // its fan, and the faces cut under the facets between them. Call it where
  // is_a_cylinder is called.
  bool makes_closing_faces(double tolerance);
};

extern template class WORKING_MEMORY<CYLINDER_REGION, CYLINDER_REGION::GROWTH_PARTS>;
