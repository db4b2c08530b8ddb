// face_rules.h: faces by the kind of their surface, and the search for faces
// like a reference face under geometric rules (alignment, orientation,
// radii, cone angle), all compared in world coordinates within the kernel's
// resolution.
// Callers: the host's smart-face search and face-kind tests (Lisp bindings).
// Not here: which faces the search is offered (the caller places each body),
// highlighting, blends or chamfers.
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/resolution.h"

#include <cstdint>
#include <vector>

class BODY;
class FACE;

enum class FACE_KIND : std::uint8_t { NONE, PLANE, CYLINDER, SPHERE, TORUS, CONE };

// The kind of f's surface; NONE for null, a face without a surface or one on
// another surface.
FACE_KIND face_kind(const FACE* f);

// What the rules compare of a face, in world coordinates.
struct FACE_GEOMETRY {
  FACE_KIND kind = FACE_KIND::NONE;
  // Plane: a point of it; cylinder, torus: a point of the axis; sphere,
  // torus: the centre; cone: the apex.
  POSITION3 point;
  // Plane: the face's normal (its sense applied); otherwise the axis.
  UNITVEC3 direction;
  double radius = 0.0;        // cylinder, sphere; torus: major radius
  double minor_radius = 0.0;  // torus
  double half_angle = 0.0;    // cone, in (0, pi/2)
  // Curved kinds: the face's normal points away from its axis, centre or
  // spine (a boss rather than a hole).
  bool convex = false;
};

// f's geometry placed by placement (its body's placement, then its path's);
// radii scale with a uniform scale. False for a face of kind NONE.
bool face_geometry(const FACE* f, const TRANSFORM3& placement, FACE_GEOMETRY& out);

enum class ALIGNMENT : std::uint8_t { NONE, COPLANAR, PARALLEL, PERPENDICULAR, COAXIAL, AXIAL };
enum class ORIENTATION : std::uint8_t { NONE, SAME, OPPOSITE };

// The rules set; NONE and false are no rule. A rule applies only to the kinds
// that have what it compares: plane alignment to planes, axis alignment to
// cylinders, cones and tori, radius to cylinders and spheres, the two torus
// radii to tori, the cone angle to cones, orientation to every kind but not
// beside a perpendicular alignment (perpendicular normals neither agree nor
// oppose).
struct FACE_RULES {
  ALIGNMENT plane_alignment = ALIGNMENT::NONE;  // COPLANAR, PARALLEL or PERPENDICULAR
  ALIGNMENT axis_alignment = ALIGNMENT::NONE;   // COAXIAL, AXIAL or PERPENDICULAR
  ORIENTATION orientation = ORIENTATION::NONE;
  bool radius = false;
  bool major_radius = false;
  bool minor_radius = false;
  bool cone_angle = false;
  // true: every rule that applies must hold; false: one of them. With no rule
  // applying, every face of the reference's kind matches.
  bool all = true;
};

// Whether candidate is like reference under the rules (candidate of another
// kind never is). Distances within res.resabs(), directions and angles
// within res.resnor().
bool face_matches(const FACE_GEOMETRY& reference, const FACE_GEOMETRY& candidate, const FACE_RULES& rules,
                  const resolution& res);

// A body offered to the search, placed in the world.
struct PLACED_BODY {
  const BODY* body;
  TRANSFORM3 placement;
};

// The faces of the bodies like reference under the rules, in body order and
// each body's face-scan order: the matches of body i are
// faces[first[i]] .. faces[first[i + 1] - 1] (first has one entry more than
// bodies). One pass over the faces; a null body has none.
struct FACE_MATCHES {
  std::vector<FACE*> faces;
  std::vector<std::uint32_t> first;
};
FACE_MATCHES find_like_faces(const FACE_GEOMETRY& reference, const std::vector<PLACED_BODY>& bodies,
                             const FACE_RULES& rules, const resolution& res);
