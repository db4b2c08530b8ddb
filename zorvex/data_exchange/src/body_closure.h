// body_closure.h: whether a body made from a closed mesh is closed with the
// mesh's volume: every edge used by two coedges of opposite sense, and the
// volume its faces enclose (measure_body, save_check.h: a cylinder face over
// its patch of the cylinder) that of the facets within the resolution and
// the sag of the mesh's chords under the fitted cylinders.
// Callers: BODY_FACTORY, which measures the mesh before recognition joins
// its facets and the body after its faces are made; tests and benchmarks.
// Not here: mending what fails: by the end the facets are joined. Where a
// region's faces would not close, recognition keeps its strips as planes
// beforehand (CYLINDER_REGION::makes_closing_faces, has_boundary); a body
// that fails this check anyway is made again by BODY_FACTORY with less
// recognition.
#pragma once

#include "host/kernel/brep/geometry.h"
#include "zorvex/data_exchange/src/save_check.h"

#include <cstdint>

class BODY;
class MESH;

// What a mesh was before recognition: closed when every side of a REGULAR
// polygon has exactly one opposite side, of a REGULAR polygon; the volume
// its polygons enclose and their area.
struct MESH_MEASURE {
  bool closed = false;
  double volume = 0.0;
  double area = 0.0;
};
MESH_MEASURE measure_mesh(const MESH& m);
// How far the import lets a region's corners stand off its surface on the
// measured mesh (MESH::set_closing_regions): a thousandth of a closed
// mesh's volume per area, so that faces standing off their facets by that
// much shift the volume by a thousandth. Where it lies below the corners'
// rounding in float, regions grow less, and the body keeps its volume: it
// depends on the part's shape, not on where the part lies. An open mesh's
// volume says nothing: +infinity, the resolution alone holds there.
double closing_tolerance(const MESH_MEASURE& m);

// The check of a body against its mesh, as the import keeps it.
struct CLOSURE_CHECK {
  bool checked = false;  // a mesh with recognition, measured before it
  MESH_MEASURE mesh;
  BODY_MEASURE body;
  // Pairs of vertices joined by more than one edge. Every edge is straight,
  // so two edges there lie on one line: the surface pinches along it, though
  // each edge has its two opposite coedges.
  std::uint64_t pinched = 0;
  // How far the volumes may differ: the area times the resolution (a face's
  // corners are the mesh's, within it of its surface), and on cylinders their
  // chords' sag under them too.
  double tolerance = 0.0;
  // Closed, unpinched, with the mesh's volume; an open mesh passes, its body
  // is open too.
  bool passed() const;
};

// The body's side of the check of a mesh measured before: resabs is the
// resolution the body was made with.
void check_against_mesh(CLOSURE_CHECK& check, const BODY& body, double resabs);
