// save_check.cpp: a part's mesh checked against its body before the save
// writes it (save_check.h).
#include "zorvex/data_exchange/src/save_check.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/model/model.h"
#include "host/kernel/tessellation/stl_export.h"
#include "zorvex/data_exchange/src/mesh_sides.h"
#include "zorvex/data_exchange/src/seam_closing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

namespace {

// The loops of a face as rings of corners, relative to origin.
std::vector<std::vector<VECTOR3>> loops_of(const FACE& face, const POSITION3& origin) {
  std::vector<std::vector<VECTOR3>> rings;
  for (LOOP* l = face.loop(); l; l = l->next()) {
    std::vector<VECTOR3> ring;
    const COEDGE* c = l->start();
    for (std::size_t guard = 0; c && guard < 100000000; ++guard) {
      ring.push_back(c->start()->position() - origin);
      c = c->next();
      if (c == l->start()) break;
    }
    if (!ring.empty()) rings.push_back(std::move(ring));
  }
  return rings;
}

// Half the sum of p x q over the rings' sides: the area vector of any surface
// they bound, along the face's normal when they run as a face's loops do.
VECTOR3 area_vector(const std::vector<std::vector<VECTOR3>>& rings) {
  VECTOR3 a(0, 0, 0);
  for (const auto& r : rings)
    for (std::size_t i = 0; i < r.size(); ++i) a = a + cross(r[i], r[(i + 1) % r.size()]);
  return a * 0.5;
}

struct FACE_MEASURE {
  double volume = 0.0;  // a third of the flux of the position through it
  double area = 0.0;
  double tolerance = 0.0;
};

// How far apart along n the corners lie: a face's loops on a mesh stand off
// its fitted plane, and whatever surface the export spans them with is
// within this of the plane through any one of them.
double spread_along(const std::vector<std::vector<VECTOR3>>& rings, const VECTOR3& n) {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (const auto& r : rings)
    for (const VECTOR3& p : r) low = std::min(low, dot(p, n)), high = std::max(high, dot(p, n));
  return high > low ? high - low : 0.0;
}

// Flat: a third of the flux of p through the surface the rings span is a
// third of a point of it dotted with the area vector, when they lie in a
// plane; rings that do not are measured through their corners' mean, within
// the spread of their corners times the area (a corner of its own would
// make the figure depend on where the loop starts).
FACE_MEASURE flat(const std::vector<std::vector<VECTOR3>>& rings) {
  const VECTOR3 a = area_vector(rings);
  const double area = len(a);
  if (rings.size() == 1 && rings[0].size() == 3) return {dot(rings[0][0], a) / 3.0, area, 0.0};
  VECTOR3 sum(0, 0, 0);
  std::size_t corners = 0;
  for (const auto& r : rings)
    for (const VECTOR3& p : r) sum = sum + p, ++corners;
  const VECTOR3 mean = sum / static_cast<double>(corners);
  const double spread = area > 0.0 ? spread_along(rings, a / area) : 0.0;
  return {dot(mean, a) / 3.0, area, area * spread};
}

// The facets the export writes for a face: a third of the flux of p through
// them, and their area.
FACE_MEASURE written(const STL_TESSELLATION& t, const POSITION3& origin) {
  FACE_MEASURE m;
  for (const STL_FACET& f : t.facets) {
    const VECTOR3 p = f.corner[0] - origin, a = cross(f.corner[1] - f.corner[0], f.corner[2] - f.corner[0]);
    m.volume += dot(p, a) / 6.0;
    m.area += 0.5 * len(a);
  }
  return m;
}

// On a cylinder of axis point c, axis u, radius r: the flux of p through the
// patch is c . (area vector) + r (area in the chart), the chart (arc length,
// height) counter-clockwise about the outward radial, so that the loops'
// own sense signs the area: -sum of mean height times arc length. plain is
// false where the export may not lay the face out on the cylinder: a loop
// around it alone, or three; a side that passes nearer the axis than half
// the radius, whose turn about it is no longer plain (any other side turns
// by less than 120 degrees, the same whichever points the export cuts it at).
FACE_MEASURE on_cylinder(const std::vector<std::vector<VECTOR3>>& rings, const cylinder& cy, const POSITION3& origin,
                         const TESSELLATION_ACCURACY& acc, bool& plain) {
  const VECTOR3 c = cy.axis_point() - origin;
  const UNITVEC3& u = cy.axis();
  const double r = std::fabs(cy.radius());
  const VECTOR3 helper = std::fabs(u.x) < 0.6 ? VECTOR3(1, 0, 0) : VECTOR3(0, 1, 0);
  const UNITVEC3 e1 = uvec3(cross(helper, u));
  const VECTOR3 e2 = cross(u, e1);
  auto angle = [&](const VECTOR3& p) { return std::atan2(dot(p - c, e2), dot(p - c, e1)); };
  double chart = 0.0, sag = 0.0;
  int around = 0;
  for (const auto& ring : rings) {
    double turn = 0.0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const VECTOR3 &p = ring[i], &q = ring[(i + 1) % ring.size()];
      const double d = qo_wrap_angle(angle(q) - angle(p));
      turn += d;
      chart -= 0.5 * (dot(p - c, u) + dot(q - c, u)) * r * d;
      const VECTOR3 m = (p + q) * 0.5 - c;
      sag = std::max(sag, std::fabs(len(m - u * dot(m, u)) - r));
    }
    around += std::fabs(turn) > qo_pi;
  }
  plain = (around == 0 || around == 2) && sag <= 0.5 * r;
  const double area = std::fabs(chart);
  // Facets within the distance (and the angle's chord) of the cylinder,
  // those on the loops within their chords' distance.
  const double off = std::min(acc.distance, r * (1 - std::cos(std::min(acc.angle, qo_pi / 2) / 2))) + sag;
  return {(dot(c, area_vector(rings)) + r * chart) / 3.0, area, area * off};
}

void fill_loop(EXACT_MESH& m, const std::vector<std::uint32_t>& loop) {
  if (loop.size() == 3) {
    m.triangles.push_back({loop[0], loop[2], loop[1]});
    return;
  }
  double sum[3] = {0, 0, 0};
  for (std::uint32_t v : loop)
    for (int i = 0; i < 3; ++i) sum[i] += m.vertices[v][size_t(i)];
  const std::uint32_t c = std::uint32_t(m.vertices.size());
  m.vertices.push_back({float(sum[0] / double(loop.size())), float(sum[1] / double(loop.size())),
                        float(sum[2] / double(loop.size()))});
  // The mesh runs a -> b along the loop; the fill runs each side back.
  for (std::size_t i = 0; i < loop.size(); ++i) m.triangles.push_back({c, loop[(i + 1) % loop.size()], loop[i]});
}

}  // namespace

BODY_MEASURE measure_body(const BODY& body, const TESSELLATION_ACCURACY& acc) {
  BODY_MEASURE out;
  struct DATA {
    const TESSELLATION_ACCURACY* acc;
    BODY_MEASURE* out;
    bool origin_set;
    POSITION3 origin;
    double reach;  // the largest coordinate, for the float rounding of the file
  } data{&acc, &out, false, POSITION3(0, 0, 0), 0.0};
  body.scan_faces(
      [](FACE* f, void* d) {
        auto* data = static_cast<DATA*>(d);
        for (LOOP* l = f->loop(); l; l = l->next()) {
          const COEDGE* c = l->start();
          for (std::size_t guard = 0; c && guard < 100000000; ++guard) {
            const COEDGE* p = c->partner();
            if (!p || p == c || p->partner() != c || p->reversed() == c->reversed()) data->out->closed = false;
            c = c->next();
            if (c == l->start()) break;
          }
        }
        if (!f->loop() || !f->loop()->start()) return SCAN_CONTINUE;
        if (!data->origin_set) data->origin = f->loop()->start()->start()->position(), data->origin_set = true;
        const auto* cy = dynamic_cast<const cylinder*>(f->get_surface());
        if (!cy && !f->loop()->next()) {
          // A triangle not on a cylinder: a mesh's facet, most of the faces
          // of a big body; measured without gathering its ring.
          const COEDGE* c = f->loop()->start();
          const VECTOR3 first = c->start()->position() - data->origin;
          VECTOR3 a(0, 0, 0), p = first;
          std::size_t corners = 0;
          for (std::size_t guard = 0; guard < 100000000; ++guard) {
            c = c->next();
            if (!c) break;
            const VECTOR3 q = c->start()->position() - data->origin;
            a = a + cross(p, q);
            data->reach = std::max(data->reach, len(q));
            p = q;
            ++corners;
            if (c == f->loop()->start()) break;
          }
          if (corners <= 3) {
            data->out->volume += dot(first, a) / 6.0;
            data->out->area += 0.5 * len(a);
            return SCAN_CONTINUE;
          }
        }
        const auto rings = loops_of(*f, data->origin);
        if (rings.empty()) return SCAN_CONTINUE;
        for (const auto& r : rings)
          for (const VECTOR3& p : r) data->reach = std::max(data->reach, len(p));
        bool plain = true;
        FACE_MEASURE m = cy ? on_cylinder(rings, *cy, data->origin, *data->acc, plain) : flat(rings);
        if (!plain) {
          // What the export makes of it: mended from its loops' points where
          // it finds no patch of the cylinder, and that is what the file holds.
          const STL_TESSELLATION t = tessellate_face(*f, *data->acc);
          if (t.mended_faces > 0) m = written(t, data->origin);
        }
        data->out->volume += m.volume;
        data->out->area += m.area;
        data->out->tolerance += m.tolerance;
        return SCAN_CONTINUE;
      },
      &data);
  // The file's corners are floats: each moves by up to half a unit in the
  // last place of the largest coordinate (the part's frame, not ours).
  const double reach = data.reach + len(to_vector(data.origin * body.transform()));
  out.tolerance += out.area * 4 * reach * std::numeric_limits<float>::epsilon();
  const double det = body.transform().determinant();
  out.volume *= det;
  const double scale = std::cbrt(std::fabs(det));
  out.area *= scale * scale;
  out.tolerance *= scale * scale * scale;
  return out;
}

namespace {

// fill_open_loops on the sides of m as it stands.
std::uint32_t fill_open_loops(EXACT_MESH& m, const MESH_SIDES& sides) {
  // The sides no triangle runs back along, by start corner (far ends
  // ascending: the same loops in every run), each taken once.
  std::vector<std::uint32_t> first(sides.first.size(), 0), to;
  sides.for_each([&](std::uint32_t from, const MESH_SIDES::SIDE& s) {
    if (s.back == 0) to.push_back(s.to);
    first[from + 1] = std::uint32_t(to.size());
  });
  for (std::size_t c = 1; c < first.size(); ++c) first[c] = std::max(first[c], first[c - 1]);
  std::vector<char> taken(to.size(), 0);
  std::vector<std::uint32_t> head(first.begin(), first.end() - 1);
  // The first side from a corner not yet taken, or none.
  auto next_from = [&](std::uint32_t c) -> std::int64_t {
    while (head[c] < first[c + 1] && taken[head[c]]) ++head[c];
    return head[c] < first[c + 1] ? std::int64_t(head[c]) : -1;
  };
  std::uint32_t filled = 0;
  for (std::uint32_t from = 0; from + 1 < first.size(); ++from)
    for (std::uint32_t s = first[from]; s < first[from + 1]; ++s) {
      if (taken[s]) continue;  // taken by an earlier loop
      // Walk open sides; a corner met again closes the loop behind it, so
      // each loop filled passes its corners once.
      std::vector<std::uint32_t> path{from};
      std::unordered_map<std::uint32_t, std::size_t> on_path{{from, 0}};
      taken[s] = 1;
      std::uint32_t at = to[s];
      while (true) {
        const auto seen = on_path.find(at);
        if (seen != on_path.end()) {
          std::vector<std::uint32_t> loop(path.begin() + std::ptrdiff_t(seen->second), path.end());
          for (std::uint32_t v : loop) on_path.erase(v);
          path.resize(seen->second);
          if (loop.size() >= 3) fill_loop(m, loop), ++filled;
          if (path.empty()) break;
        }
        on_path[at] = path.size();
        path.push_back(at);
        const std::int64_t next = next_from(at);
        if (next < 0) break;  // a chain that does not close
        taken[std::size_t(next)] = 1;
        at = to[std::size_t(next)];
      }
    }
  return filled;
}

}  // namespace

std::uint32_t fill_open_loops(EXACT_MESH& m) { return fill_open_loops(m, MESH_SIDES(m)); }

namespace {
void drop_marked(EXACT_MESH& m, const std::vector<bool>& drop) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m.triangles.size(); ++i)
    if (!drop[i]) m.triangles[kept++] = m.triangles[i];
  m.triangles.resize(kept);
}
}  // namespace

std::uint32_t drop_folded_pairs(EXACT_MESH& m) {
  // A triangle's corners from its smallest, in its own turning order: a
  // triangle and its reverse share the smallest corner and swap the others.
  using CORNERS = std::array<std::uint32_t, 3>;
  auto rotated = [](const CORNERS& t) {
    const int k = t[0] < t[1] ? (t[0] < t[2] ? 0 : 2) : (t[1] < t[2] ? 1 : 2);
    return CORNERS{t[size_t(k)], t[size_t((k + 1) % 3)], t[size_t((k + 2) % 3)]};
  };
  // Sorted, a triangle's copies lie together, in the mesh's order.
  std::vector<std::pair<CORNERS, std::uint32_t>> seen(m.triangles.size());
  for (std::uint32_t i = 0; i < m.triangles.size(); ++i)
    seen[i] = {rotated({m.triangles[i][0], m.triangles[i][1], m.triangles[i][2]}), i};
  std::sort(seen.begin(), seen.end());
  auto copies_of = [&seen](const CORNERS& t) {
    const auto b = std::lower_bound(seen.begin(), seen.end(), t, [](const auto& e, const CORNERS& v) { return e.first < v; });
    auto e = b;
    while (e != seen.end() && e->first == t) ++e;
    return std::pair{b, e};
  };
  std::vector<bool> drop(m.triangles.size(), false);
  std::uint32_t pairs = 0;
  for (auto group = seen.begin(); group != seen.end();) {
    auto end = group;
    while (end != seen.end() && end->first == group->first) ++end;
    const CORNERS t = group->first;
    if (t[1] <= t[2]) {  // each pair once, from its smaller order
      const auto [back, back_end] = copies_of(CORNERS{t[0], t[2], t[1]});
      const std::size_t n = std::size_t(std::min(end - group, back_end - back));
      for (std::size_t k = 0; k < n; ++k) drop[group[std::ptrdiff_t(k)].second] = drop[back[std::ptrdiff_t(k)].second] = true;
      pairs += std::uint32_t(n);
    }
    group = end;
  }
  if (pairs == 0) return 0;
  drop_marked(m, drop);
  return pairs;
}

namespace {

// drop_folded_quads on the sides of m as it stands.
std::uint32_t drop_folded_quads(EXACT_MESH& m, const MESH_SIDES& sides) {
  // Used once each way (the triangle's own sides are all in the table).
  auto paired = [&sides](std::uint32_t a, std::uint32_t b) {
    const MESH_SIDES::SIDE* s = sides.find(a, b);
    return s->uses == 1 && s->back == 1;
  };
  // Each quad's outline from its smallest corner, in its turning order.
  using OUTLINE = std::array<std::uint32_t, 4>;
  auto from_smallest = [](OUTLINE q) {
    std::rotate(q.begin(), std::min_element(q.begin(), q.end()), q.end());
    return q;
  };
  struct QUAD {
    OUTLINE outline;
    std::uint32_t a, b;  // its two triangles
  };
  std::vector<QUAD> quads;
  for (std::uint32_t i = 0; i < m.triangles.size(); ++i) {
    const auto& t = m.triangles[i];
    const bool pairs[3] = {paired(t[0], t[1]), paired(t[1], t[2]), paired(t[2], t[0])};
    // Only at the sides the pairs left unpaired: that is where the pieces are.
    if (pairs[0] && pairs[1] && pairs[2]) continue;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t u = t[size_t(k)], v = t[size_t((k + 1) % 3)], w = t[size_t((k + 2) % 3)];
      if (!pairs[k]) continue;
      const std::uint32_t j = sides.find(v, u)->triangle;  // the one triangle back along it
      const auto& n = m.triangles[j];
      const std::uint32_t x = n[0] + n[1] + n[2] - u - v;  // n's corner off the shared side
      if (x == w || x == u || x == v) continue;
      quads.push_back({from_smallest({u, x, v, w}), i, j});
    }
  }
  // By outline, each outline's pairs in the order found.
  std::stable_sort(quads.begin(), quads.end(), [](const QUAD& p, const QUAD& q) { return p.outline < q.outline; });
  auto pairs_of = [&quads](const OUTLINE& o) {
    const auto b = std::lower_bound(quads.begin(), quads.end(), o, [](const QUAD& q, const OUTLINE& v) { return q.outline < v; });
    auto e = b;
    while (e != quads.end() && e->outline == o) ++e;
    return std::pair{b, e};
  };
  std::vector<bool> drop(m.triangles.size(), false);
  std::uint32_t dropped = 0;
  for (auto group = quads.begin(); group != quads.end();) {
    auto end = group;
    while (end != quads.end() && end->outline == group->outline) ++end;
    const OUTLINE& q = group->outline;
    const auto [back, back_end] = pairs_of(from_smallest({q[0], q[3], q[2], q[1]}));
    for (auto p = group; p != end; ++p)
      for (auto r = back; r != back_end; ++r) {
        const std::uint32_t a = p->a, b = p->b, c = r->a, d = r->b;
        if (drop[a] || drop[b] || drop[c] || drop[d] || a == c || a == d || b == c || b == d) continue;
        drop[a] = drop[b] = drop[c] = drop[d] = true;
        ++dropped;
      }
    group = end;
  }
  if (dropped == 0) return 0;
  drop_marked(m, drop);
  return dropped;
}

}  // namespace

std::uint32_t drop_folded_quads(EXACT_MESH& m) { return drop_folded_quads(m, MESH_SIDES(m)); }

namespace {

// Six times the signed volume of the tetrahedron from o to triangle t.
double tetrahedron6(const EXACT_MESH& m, const std::array<float, 3>& o, const std::array<uint32_t, 3>& t) {
  double p[3][3];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) p[j][i] = double(m.vertices[t[size_t(j)]][size_t(i)]) - o[size_t(i)];
  return p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
         p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
}

}  // namespace

double mesh_volume(const EXACT_MESH& m) {
  if (m.vertices.empty()) return 0.0;
  double v = 0.0;
  for (const auto& t : m.triangles) v += tetrahedron6(m, m.vertices[0], t);
  return v / 6.0;
}

bool encloses(double volume, const std::array<float, 3>& low, const std::array<float, 3>& high) {
  double extent = 0.0;
  for (std::size_t i = 0; i < 3; ++i) extent = std::max(extent, double(high[i]) - double(low[i]));
  return volume > 1e-6 * extent * extent * extent;
}

TURNED_SHELLS turned_shells(const EXACT_MESH& m) {
  TURNED_SHELLS r;
  const std::size_t n = m.vertices.size();
  std::vector<std::uint32_t> up(n);
  for (std::size_t i = 0; i < n; ++i) up[i] = std::uint32_t(i);
  const auto root = [&](std::uint32_t v) {
    while (up[v] != v) v = up[v] = up[up[v]];
    return v;
  };
  for (const auto& t : m.triangles)
    for (int k = 1; k < 3; ++k) {
      const std::uint32_t a = root(t[0]), b = root(t[size_t(k)]);
      if (a != b) up[std::max(a, b)] = std::min(a, b);
    }
  struct SHELL {
    double volume = 0.0;
    std::array<float, 3> low{}, high{};
  };
  // Shells numbered in the order of their first triangles.
  std::vector<std::uint32_t> shell_of(n, std::numeric_limits<std::uint32_t>::max());
  std::vector<SHELL> shells;
  for (const auto& t : m.triangles) {
    const std::uint32_t at = root(t[0]);
    if (shell_of[at] == std::numeric_limits<std::uint32_t>::max()) {
      shell_of[at] = std::uint32_t(shells.size());
      shells.push_back({0.0, m.vertices[at], m.vertices[at]});
    }
    SHELL& s = shells[shell_of[at]];
    for (int j = 0; j < 3; ++j)
      for (std::size_t i = 0; i < 3; ++i) {
        s.low[i] = std::min(s.low[i], m.vertices[t[size_t(j)]][i]);
        s.high[i] = std::max(s.high[i], m.vertices[t[size_t(j)]][i]);
      }
    // From the shell's own corner: a closed shell's volume is the same from
    // anywhere, and nearer corners round less.
    s.volume += tetrahedron6(m, m.vertices[at], t) / 6.0;
  }
  std::vector<const SHELL*> outward, inward;
  for (const SHELL& s : shells) {
    r.volume_outwards += s.volume;
    if (encloses(std::fabs(s.volume), s.low, s.high)) (s.volume > 0.0 ? outward : inward).push_back(&s);
  }
  if (inward.empty()) return r;
  // The largest first: most likely the one around a void.
  std::sort(outward.begin(), outward.end(), [](const SHELL* a, const SHELL* b) { return a->volume > b->volume; });
  const auto around = [](const SHELL& out, const SHELL& in) {
    for (std::size_t i = 0; i < 3; ++i)
      if (in.low[i] < out.low[i] || in.high[i] > out.high[i]) return false;
    return out.volume > -in.volume;
  };
  // A file of many small shells each way would cost their product: past
  // this many box tests the shells left are not judged.
  std::uint64_t budget = std::uint64_t(1) << 26;
  for (const SHELL* in : inward) {
    if (budget < outward.size()) break;
    budget -= outward.size();
    if (std::none_of(outward.begin(), outward.end(), [&](const SHELL* out) { return around(*out, *in); })) {
      ++r.shells;
      r.volume_outwards -= 2.0 * in->volume;
    }
  }
  return r;
}

bool SAVE_CHECK::volume_off() const {
  return body_closed && !(std::fabs(mesh_volume - body_volume) <= tolerance);
}

SAVE_CHECK check_save_mesh(EXACT_MESH& mesh, const BODY& body, const TESSELLATION_ACCURACY& acc,
                           const std::function<void()>& changing) {
  SAVE_CHECK r;
  std::optional<MESH_SIDES> sides;  // of the mesh as it stands, once asked for
  auto current = [&]() -> const MESH_SIDES& {
    if (!sides) sides.emplace(mesh);
    return *sides;
  };
  auto changed = [&](std::uint32_t mends) {
    if (mends == 0) return;
    sides.reset();
    if (changing) changing();
  };
  const SEAM_CLOSING seams = close_seams(mesh);
  r.split = seams.split;
  changed(r.split);
  const BODY_MEASURE b = measure_body(body, acc);
  r.body_closed = b.closed;
  r.unpaired = seams.open_edges + seams.overused;
  // Sides used twice each way: two faces' tessellations may both have cut a
  // corner off along one chord, a fold that encloses nothing.
  if (b.closed && seams.overused > 0) {
    r.folded_pairs = drop_folded_pairs(mesh);
    changed(r.folded_pairs);
    if (r.folded_pairs > 0) r.unpaired = current().unpaired();
    // Two corners cut off along one chord: a piece of four corners, which
    // the two faces may split across different diagonals.
    if (r.unpaired > 0) {
      const std::uint32_t quads = drop_folded_quads(mesh, current());
      changed(quads);
      if (quads > 0) r.folded_pairs += quads, r.unpaired = current().unpaired();
    }
  }
  if (b.closed && r.unpaired > 0 && (seams.open_edges > 0 || r.folded_pairs > 0)) {
    r.filled_loops = fill_open_loops(mesh, current());
    changed(r.filled_loops);
    r.unpaired = current().unpaired();
  }
  r.mesh_volume = mesh_volume(mesh);
  if (b.closed && r.unpaired == 0) r.turned = turned_shells(mesh);
  r.body_volume = b.volume;
  r.tolerance = b.tolerance;
  return r;
}
