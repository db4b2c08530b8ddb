// face_rules.cpp: face kinds, a face's geometry in the world and the rules
// of the smart-face search.
#include "host/kernel/brep/face_rules.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/surface.h"

#include <cmath>

// Surface types are tested in turn; a null face and a face without a surface both give NONE, as
// does any other surface type.
FACE_KIND face_kind(const FACE* f) {
  const surface* sf = f ? f->get_surface() : nullptr;
  if (!sf) return FACE_KIND::NONE;
  if (sf->is_a(plane::type)) return FACE_KIND::PLANE;
  if (sf->is_a(cylinder::type)) return FACE_KIND::CYLINDER;
  if (sf->is_a(sphere::type)) return FACE_KIND::SPHERE;
  if (sf->is_a(torus::type)) return FACE_KIND::TORUS;
  if (sf->is_a(cone::type)) return FACE_KIND::CONE;
  return FACE_KIND::NONE;
}

// Returns false before writing to out when the kind is NONE, so out keeps what the caller had in
// it then.
bool face_geometry(const FACE* f, const TRANSFORM3& placement, FACE_GEOMETRY& out) {
  const FACE_KIND kind = face_kind(f);
  if (kind == FACE_KIND::NONE) return false;
  const surface* sf = f->get_surface();
  // A mirror keeps a face convex or concave, and scales lengths by the cube
  // root of the determinant's magnitude.
  const double scale = std::cbrt(std::fabs(placement.determinant()));
  // Reset first so that fields the kind leaves unset (minor_radius on a cylinder, half_angle on a
  // sphere) read as their defaults rather than as values left from an earlier call.
  out = FACE_GEOMETRY{};
  out.kind = kind;
  // The face's normal runs against its surface's when its sense is set.
  auto outward = [&](double sign) { return (sign > 0.0) != f->sense(); };
  switch (kind) {
    case FACE_KIND::PLANE: {
      const auto* p = static_cast<const plane*>(sf);
      out.point = p->root_point() * placement;
      const VECTOR3 n = p->nor();
      // uvec3 brings the placed normal back to unit length, since the placement may scale it.
      out.direction = uvec3((f->sense() ? -n : n) * placement);
      break;
    }
    case FACE_KIND::CYLINDER: {
      const auto* c = static_cast<const cylinder*>(sf);
      out.point = c->axis_point() * placement;
      out.direction = c->axis() * placement;
      out.radius = std::fabs(c->radius()) * scale;
      out.convex = outward(c->radius());
      break;
    }
    case FACE_KIND::SPHERE: {
      const auto* s = static_cast<const sphere*>(sf);
      out.point = s->centre() * placement;
      out.radius = std::fabs(s->radius()) * scale;
      out.convex = outward(s->radius());
      break;
    }
    case FACE_KIND::TORUS: {
      const auto* t = static_cast<const torus*>(sf);
      out.point = t->centre() * placement;
      out.direction = t->axis() * placement;
      out.radius = std::fabs(t->major_radius()) * scale;
      out.minor_radius = std::fabs(t->minor_radius()) * scale;
      out.convex = outward(t->minor_radius());
      break;
    }
    case FACE_KIND::CONE: {
      const auto* k = static_cast<const cone*>(sf);
      out.point = k->apex() * placement;
      out.direction = k->axis() * placement;
      // The cone's half angle is taken unscaled: a uniform scale or a mirror leaves angles as they
      // are.
      out.half_angle = std::fabs(k->half_angle());
      out.convex = outward(k->half_angle());
      break;
    }
    // Unreachable in practice: NONE already returned false above.
    case FACE_KIND::NONE: break;
  }
  return true;
}

namespace {

// For unit vectors |a x b| is the sine of the angle between them, so opposite directions count as
// parallel too; an angle of 0.001 rad gives about 0.001 against tol.
bool parallel(const VECTOR3& a, const VECTOR3& b, double tol) { return len(cross(a, b)) <= tol; }

// How one rule came out for a candidate: not applying, held or failed.
enum class VERDICT { NONE, HELD, FAILED };

VERDICT verdict(bool held) { return held ? VERDICT::HELD : VERDICT::FAILED; }

// Each case gives NONE for the kind it does not fit (COAXIAL on planes, COPLANAR on axes), so such
// a rule is neither held nor failed; PERPENDICULAR applies to both, comparing the normals or the
// axes.
VERDICT alignment(ALIGNMENT rule, const FACE_GEOMETRY& r, const FACE_GEOMETRY& c, bool plane_rule,
                  const resolution& res) {
  const double tol = res.resnor();
  const bool same_line_or_plane = [&] {
    const VECTOR3 w = c.point - r.point;
    // Planes: the candidate's point lies on the reference plane; axes: on the
    // reference axis line.
    return plane_rule ? std::fabs(dot(w, r.direction)) <= res.resabs() : len(cross(w, r.direction)) <= res.resabs();
  }();
  switch (rule) {
    case ALIGNMENT::COPLANAR:
      return plane_rule ? verdict(parallel(r.direction, c.direction, tol) && same_line_or_plane) : VERDICT::NONE;
    case ALIGNMENT::COAXIAL:
      return plane_rule ? VERDICT::NONE : verdict(parallel(r.direction, c.direction, tol) && same_line_or_plane);
    case ALIGNMENT::PARALLEL:
      return plane_rule ? verdict(parallel(r.direction, c.direction, tol)) : VERDICT::NONE;
    case ALIGNMENT::AXIAL:
      return plane_rule ? VERDICT::NONE : verdict(parallel(r.direction, c.direction, tol));
    case ALIGNMENT::PERPENDICULAR: return verdict(std::fabs(dot(r.direction, c.direction)) <= tol);
    case ALIGNMENT::NONE: break;
  }
  return VERDICT::NONE;
}

// Planes compare their placed normals; curved kinds compare the convex flags. Planes that are not
// parallel fail both SAME and OPPOSITE instead of giving NONE. Example: normals +z and -z give a
// dot below zero, so OPPOSITE holds and SAME fails.
VERDICT orientation(ORIENTATION rule, const FACE_GEOMETRY& r, const FACE_GEOMETRY& c, const resolution& res) {
  if (rule == ORIENTATION::NONE) return VERDICT::NONE;
  bool same;
  if (r.kind == FACE_KIND::PLANE) {
    const double tol = res.resnor();
    if (!parallel(r.direction, c.direction, tol)) return VERDICT::FAILED;  // neither agree nor oppose
    same = dot(r.direction, c.direction) > 0.0;
  } else {
    same = r.convex == c.convex;
  }
  return verdict(rule == ORIENTATION::SAME ? same : !same);
}

VERDICT equal_values(bool rule, double a, double b, double tol) {
  return rule ? verdict(std::fabs(a - b) <= tol) : VERDICT::NONE;
}

}  // namespace

// Collects at most four verdicts (alignment, orientation and the two torus radii), so five slots
// are enough; NONE verdicts count for nothing. Example: with all false, a cylinder whose radius
// rule fails but whose COAXIAL rule holds still matches.
bool face_matches(const FACE_GEOMETRY& r, const FACE_GEOMETRY& c, const FACE_RULES& rules, const resolution& res) {
  if (r.kind != c.kind || r.kind == FACE_KIND::NONE) return false;
  VERDICT v[5] = {};
  int n = 0;
  // Spheres have no axis, so they get no alignment rule and are tested on orientation and radius
  // only.
  const bool axis_kind = r.kind == FACE_KIND::CYLINDER || r.kind == FACE_KIND::CONE || r.kind == FACE_KIND::TORUS;
  const ALIGNMENT align = r.kind == FACE_KIND::PLANE ? rules.plane_alignment
                          : axis_kind                ? rules.axis_alignment
                                                     : ALIGNMENT::NONE;
  if (align != ALIGNMENT::NONE) v[n++] = alignment(align, r, c, r.kind == FACE_KIND::PLANE, res);
  // Orientation is left out beside a perpendicular alignment, since perpendicular normals neither
  // agree nor oppose.
  if (align != ALIGNMENT::PERPENDICULAR) v[n++] = orientation(rules.orientation, r, c, res);
  switch (r.kind) {
    case FACE_KIND::CYLINDER:
    case FACE_KIND::SPHERE: v[n++] = equal_values(rules.radius, r.radius, c.radius, res.resabs()); break;
    case FACE_KIND::TORUS:
      v[n++] = equal_values(rules.major_radius, r.radius, c.radius, res.resabs());
      v[n++] = equal_values(rules.minor_radius, r.minor_radius, c.minor_radius, res.resabs());
      break;
    case FACE_KIND::CONE: v[n++] = equal_values(rules.cone_angle, r.half_angle, c.half_angle, res.resnor()); break;
    default: break;
  }
  int held = 0, failed = 0;
  for (int i = 0; i < n; ++i) {
    held += v[i] == VERDICT::HELD;
    failed += v[i] == VERDICT::FAILED;
  }
  if (held + failed == 0) return true;
  return rules.all ? failed == 0 : held > 0;
}

// first gets one entry per body before its faces are scanned and one more at the end, so it always
// has bodies.size() + 1 entries and a null body gets an empty range. The captureless lambda gets
// its state through the void* to walk, whose placement is reset for each body.
FACE_MATCHES find_like_faces(const FACE_GEOMETRY& reference, const std::vector<PLACED_BODY>& bodies,
                             const FACE_RULES& rules, const resolution& res) {
  FACE_MATCHES out;
  out.first.reserve(bodies.size() + 1);
  struct WALK {
    const FACE_GEOMETRY& reference;
    const FACE_RULES& rules;
    const resolution& res;
    const TRANSFORM3* placement;
    std::vector<FACE*>& faces;
  } walk{reference, rules, res, nullptr, out.faces};
  for (const PLACED_BODY& b : bodies) {
    out.first.push_back(static_cast<std::uint32_t>(out.faces.size()));
    if (!b.body) continue;
    walk.placement = &b.placement;
    b.body->scan_faces(
        [](FACE* f, void* data) {
          auto* w = static_cast<WALK*>(data);
          // Faces of other kinds are passed over before any geometry is read.
          if (face_kind(f) != w->reference.kind) return SCAN_CONTINUE;
          FACE_GEOMETRY g;
          if (face_geometry(f, *w->placement, g) && face_matches(w->reference, g, w->rules, w->res))
            w->faces.push_back(f);
          return SCAN_CONTINUE;
        },
        &walk);
  }
  out.first.push_back(static_cast<std::uint32_t>(out.faces.size()));
  return out;
}
