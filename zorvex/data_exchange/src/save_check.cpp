// save_check.cpp: a part's mesh checked against its body before the save
// writes it (save_check.h).
#include "zorvex/data_exchange/src/save_check.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/model/model.h"
#include "host/kernel/tessellation/stl_export.h"
#include "zorvex/data_exchange/src/seam_closing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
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

using KEY = std::uint64_t;
KEY key(std::uint32_t a, std::uint32_t b) { return (KEY(a) << 32) | b; }

std::unordered_map<KEY, std::uint32_t> side_uses(const EXACT_MESH& m) {
  std::unordered_map<KEY, std::uint32_t> uses;
  uses.reserve(3 * m.triangles.size());
  for (const auto& t : m.triangles)
    for (int k = 0; k < 3; ++k) ++uses[key(t[k], t[(k + 1) % 3])];
  return uses;
}

std::uint32_t unpaired_sides(const std::unordered_map<KEY, std::uint32_t>& uses) {
  std::uint32_t n = 0;
  for (const auto& [k, u] : uses) {
    const auto back = uses.find((k << 32) | (k >> 32));
    n += u != 1 || back == uses.end() || back->second != 1;
  }
  return n;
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

std::uint32_t fill_open_loops(EXACT_MESH& m) {
  const auto uses = side_uses(m);
  // Per corner, the far ends of its open sides, in order.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> open_from;
  std::vector<KEY> open;
  for (const auto& [k, u] : uses)
    if (!uses.count((k << 32) | (k >> 32))) open.push_back(k);
  std::sort(open.begin(), open.end());  // the same loops in every run
  for (KEY k : open) open_from[std::uint32_t(k >> 32)].push_back(std::uint32_t(k));
  std::uint32_t filled = 0;
  for (KEY k : open) {
    std::uint32_t from = std::uint32_t(k >> 32);
    auto& first = open_from[from];
    const auto at = std::find(first.begin(), first.end(), std::uint32_t(k));
    if (at == first.end()) continue;  // taken by an earlier loop
    // Walk open sides; a corner met again closes the loop behind it, so
    // each loop filled passes its corners once.
    std::vector<std::uint32_t> path{from};
    std::unordered_map<std::uint32_t, std::size_t> on_path{{from, 0}};
    first.erase(at);
    std::uint32_t to = std::uint32_t(k);
    while (true) {
      const auto seen = on_path.find(to);
      if (seen != on_path.end()) {
        std::vector<std::uint32_t> loop(path.begin() + std::ptrdiff_t(seen->second), path.end());
        for (std::uint32_t v : loop) on_path.erase(v);
        path.resize(seen->second);
        if (loop.size() >= 3) fill_loop(m, loop), ++filled;
        if (path.empty()) break;
      }
      on_path[to] = path.size();
      path.push_back(to);
      auto& next = open_from[to];
      if (next.empty()) break;  // a chain that does not close
      const std::uint32_t n = next.front();
      next.erase(next.begin());
      to = n;
    }
  }
  return filled;
}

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
  std::map<CORNERS, std::vector<std::size_t>> seen;
  for (std::size_t i = 0; i < m.triangles.size(); ++i) {
    const CORNERS t = rotated({m.triangles[i][0], m.triangles[i][1], m.triangles[i][2]});
    seen[t].push_back(i);
  }
  std::vector<bool> drop(m.triangles.size(), false);
  std::uint32_t pairs = 0;
  for (auto& [t, list] : seen) {
    if (t[1] > t[2]) continue;  // each pair once, from its smaller order
    const auto back = seen.find(CORNERS{t[0], t[2], t[1]});
    if (back == seen.end()) continue;
    const std::size_t n = std::min(list.size(), back->second.size());
    for (std::size_t k = 0; k < n; ++k) drop[list[k]] = drop[back->second[k]] = true;
    pairs += std::uint32_t(n);
  }
  if (pairs == 0) return 0;
  drop_marked(m, drop);
  return pairs;
}

std::uint32_t drop_folded_quads(EXACT_MESH& m) {
  const auto uses = side_uses(m);
  auto used = [&uses](std::uint32_t a, std::uint32_t b) {
    const auto it = uses.find(key(a, b));
    return it == uses.end() ? 0u : it->second;
  };
  std::unordered_map<KEY, std::size_t> by_side;  // the triangle of each side used once
  for (std::size_t i = 0; i < m.triangles.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      const auto& t = m.triangles[i];
      if (used(t[size_t(k)], t[size_t((k + 1) % 3)]) == 1) by_side[key(t[size_t(k)], t[size_t((k + 1) % 3)])] = i;
    }
  // Each quad's outline from its smallest corner, in its turning order.
  using OUTLINE = std::array<std::uint32_t, 4>;
  auto from_smallest = [](OUTLINE q) {
    std::rotate(q.begin(), std::min_element(q.begin(), q.end()), q.end());
    return q;
  };
  std::map<OUTLINE, std::vector<std::pair<std::size_t, std::size_t>>> quads;
  for (std::size_t i = 0; i < m.triangles.size(); ++i) {
    const auto& t = m.triangles[i];
    bool beside_overused = false;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = t[size_t(k)], b = t[size_t((k + 1) % 3)];
      beside_overused |= used(a, b) != 1 || used(b, a) != 1;
    }
    // Only at the sides the pairs left unpaired: that is where the pieces are.
    if (!beside_overused) continue;
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t u = t[size_t(k)], v = t[size_t((k + 1) % 3)], w = t[size_t((k + 2) % 3)];
      if (used(u, v) != 1 || used(v, u) != 1) continue;
      const std::size_t j = by_side.at(key(v, u));
      const auto& n = m.triangles[j];
      const std::uint32_t x = n[0] + n[1] + n[2] - u - v;  // n's corner off the shared side
      if (x == w || x == u || x == v) continue;
      quads[from_smallest({u, x, v, w})].push_back({i, j});
    }
  }
  std::vector<bool> drop(m.triangles.size(), false);
  std::uint32_t dropped = 0;
  for (const auto& [q, pairs] : quads) {
    const auto back = quads.find(from_smallest({q[0], q[3], q[2], q[1]}));
    if (back == quads.end()) continue;
    for (const auto& [a, b] : pairs)
      for (const auto& [c, d] : back->second) {
        if (drop[a] || drop[b] || drop[c] || drop[d] || a == c || a == d || b == c || b == d) continue;
        drop[a] = drop[b] = drop[c] = drop[d] = true;
        ++dropped;
      }
  }
  if (dropped == 0) return 0;
  drop_marked(m, drop);
  return dropped;
}

double mesh_volume(const EXACT_MESH& m) {
  if (m.vertices.empty()) return 0.0;
  const auto& o = m.vertices[0];
  double v = 0.0;
  for (const auto& t : m.triangles) {
    double p[3][3];
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) p[j][i] = double(m.vertices[t[size_t(j)]][size_t(i)]) - o[size_t(i)];
    v += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
         p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  }
  return v / 6.0;
}

bool SAVE_CHECK::volume_off() const {
  return body_closed && !(std::fabs(mesh_volume - body_volume) <= tolerance);
}

SAVE_CHECK check_save_mesh(EXACT_MESH& mesh, const BODY& body, const TESSELLATION_ACCURACY& acc) {
  SAVE_CHECK r;
  const SEAM_CLOSING seams = close_seams(mesh);
  r.split = seams.split;
  const BODY_MEASURE b = measure_body(body, acc);
  r.body_closed = b.closed;
  r.unpaired = seams.open_edges + seams.overused;
  // Sides used twice each way: two faces' tessellations may both have cut a
  // corner off along one chord, a fold that encloses nothing.
  if (b.closed && seams.overused > 0) {
    r.folded_pairs = drop_folded_pairs(mesh);
    if (r.folded_pairs > 0) r.unpaired = unpaired_sides(side_uses(mesh));
    // Two corners cut off along one chord: a piece of four corners, which
    // the two faces may split across different diagonals.
    if (r.unpaired > 0) {
      const std::uint32_t quads = drop_folded_quads(mesh);
      if (quads > 0) r.folded_pairs += quads, r.unpaired = unpaired_sides(side_uses(mesh));
    }
  }
  if (b.closed && r.unpaired > 0 && (seams.open_edges > 0 || r.folded_pairs > 0)) {
    r.filled_loops = fill_open_loops(mesh);
    r.unpaired = unpaired_sides(side_uses(mesh));
  }
  r.mesh_volume = mesh_volume(mesh);
  r.body_volume = b.volume;
  r.tolerance = b.tolerance;
  return r;
}
