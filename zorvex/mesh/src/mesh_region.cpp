// mesh_region.cpp: membership, surface reference, face sense and the joining
// of a region's polygons.
#include "zorvex/mesh/src/mesh_region.h"

#include "host/kernel/services/assert.h"
#include "host/kernel/brep/surface.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "zorvex/mesh/src/polygon_merging.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace {
// Reports keep the source line they have always carried, so that the host's
// assertion log stays comparable across releases.
constexpr int line_alien_polygon = 133;
}  // namespace

MESH_REGION::~MESH_REGION() {
  for (MESH_POLYGON* p : m_polygons)
    if (p->get_region() == this) delete p;
  if (m_surface) m_surface->release();
}

bool MESH_REGION::add_polygon(MESH_POLYGON* p) {
  if (!m_polygons.insert(p)) return false;
  p->for_each_vertex([this](MESH_VERTEX& v) { m_vertices.insert(&v); });
  // set_region takes p out of its former region's sets.
  p->set_region(this);
  return true;
}

void MESH_REGION::set_surface(surface* s, double deviation) {
  if (s) s->add_ref();
  if (m_surface) m_surface->release();
  m_surface = s;
  m_deviation = deviation;
}

double MESH_REGION::distance_to_surface(const MESH_VERTEX& v) const {
  pt_on_sf foot;
  double d = qo_nan;
  m_surface->closest_point(v.location(), foot, d, -1.0, nullptr, nullptr);
  return d;
}

bool MESH_REGION::get_face_sense() const {
  pt_on_sf foot;
  double d = qo_nan;
  if (m_surface->closest_point(m_reference_position, foot, d, -1.0, nullptr, nullptr)) return false;
  UNITVEC3 n{qo_nan, qo_nan, qo_nan};
  foot.evaluate_nor(n);
  return !(dot(n, m_reference_normal) > 0.0);
}

struct MESH_REGION::JOINING_PARTS {
  // A walk's keys, then its states, then the next walk's keys: one set of
  // pages passed from list to list.
  HUGE_BLOCK_CACHE::KEEPING keep;
  BLOCK_VECTOR<std::pair<std::array<double, 6>, MESH_POLYGON*>> order;
  POLYGON_JOINING::WALK walk;
  BLOCK_VECTOR<MESH_POLYGON*> gone;  // MERGED, removed after the walk
  POLYGON_JOINING joining;
};

template class WORKING_MEMORY<MESH_REGION, MESH_REGION::JOINING_PARTS>;

void MESH_REGION::merge_polygons() {
  JOINING_MEMORY memory;
  merge_polygons(memory);
}

void MESH_REGION::merge_polygons(JOINING_MEMORY& memory) {
  if (m_polygons.size() < 2) return;
  if (!memory.m_parts) memory.m_parts = std::make_unique<JOINING_PARTS>();
  // A region split in two (another region took a polygon that bridged it)
  // never gets down to one polygon: stop once a walk changes nothing.
  // Each walk goes in an order fixed by the polygons' first corners, not by
  // their addresses: which polygon absorbs which decides where the joined
  // rings start, and the cylinder recognition that follows depends on it.
  bool changed = true;
  auto& order = memory.m_parts->order;
  auto& walk = memory.m_parts->walk;
  auto& gone = memory.m_parts->gone;
  POLYGON_JOINING& joining = memory.m_parts->joining;
  while (m_polygons.size() > 1 && changed) {
    changed = false;
    // The region's polygons lie far apart in memory (a strip's, a ring of the
    // mesh apart): each one's first side and corners are fetched a few
    // polygons before its key is made.
    walk.clear();
    walk.reserve(m_polygons.size());
    for (MESH_POLYGON* p : m_polygons) walk.push_back(p);
    auto first_side = [&](std::size_t k) -> const MESH_POLYGON_COEDGE* {
      const MESH_POLYGON* p = walk[k];
      return p->get_polygon_type() == MERGED ? nullptr : p->get_start_coedge();
    };
    order.clear();
    order.reserve(walk.size());
    for (std::size_t k = 0; k < walk.size(); ++k) {
      if (k + 12 < walk.size()) __builtin_prefetch(walk[k + 12]);
      if (k + 8 < walk.size())
        if (const MESH_POLYGON_COEDGE* c = first_side(k + 8)) __builtin_prefetch(c);
      if (k + 4 < walk.size())
        if (const MESH_POLYGON_COEDGE* c = first_side(k + 4)) {
          __builtin_prefetch(&c->get_start_vertex().location());
          __builtin_prefetch(c->get_next());
        }
      if (k + 2 < walk.size())
        if (const MESH_POLYGON_COEDGE* c = first_side(k + 2)) __builtin_prefetch(&c->get_end_vertex().location());
      MESH_POLYGON* p = walk[k];
      std::array<double, 6> key{};
      if (const MESH_POLYGON_COEDGE* c = first_side(k)) {
        const POSITION3 a = c->get_start_vertex().location(), b = c->get_end_vertex().location();
        key = {a.x, a.y, a.z, b.x, b.y, b.z};
      }
      order.push_back({key, p});
    }
    std::sort(order.begin(), order.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    walk.clear();
    for (const auto& entry : order) walk.push_back(entry.second);
    give_back_huge_block(order);
    joining.start(walk);
    gone.clear();
    for (std::uint32_t i = 0; i < walk.size(); ++i) {
      if (i + 8 < walk.size()) __builtin_prefetch(walk[i + 8]);
      MESH_POLYGON* p = walk[i];
      if (p->get_polygon_type() == MERGED) {
        gone.push_back(p);
        changed = true;
        continue;
      }
      if (__rrt && !__rpt && p->get_region() != this)
        qrm_assert("mesh/src/mesh_region", line_alien_polygon, "MESH_REGION::merge_polygons",
                   "p->get_region() == this", "Alien polygon in region", 2, 0);
      MESH_POLYGON_COEDGE* start = p->get_start_coedge();
      joining.merge(i);
      if (joining.merge_spurs(i) != 0 || p->get_start_coedge() != start) changed = true;
    }
    joining.finish();
    // Removed in the walk's order once it is over: until then the sides of
    // the rings that took them in still name them. On a large side nearly
    // every polygon goes: one pass over the set, not a probe each.
    for (std::size_t k = 0; k < gone.size(); ++k) {
      if (k + 16 < gone.size()) __builtin_prefetch(gone[k + 16], 1);
      POLYGON_JOINING::mark_leaving(gone[k]);
    }
    if (!gone.empty()) m_polygons.erase_if([](const MESH_POLYGON* p) { return POLYGON_JOINING::leaving(p); });
    for (std::size_t k = 0; k < gone.size(); ++k) {
      if (k + 8 < gone.size()) __builtin_prefetch(gone[k + 8], 1);
      delete gone[k];
    }
    give_back_huge_block(gone);
    // A join marks the absorbed polygon MERGED; the next walk removes it.
    if (!changed)
      for (MESH_POLYGON* p : m_polygons)
        if (p->get_polygon_type() == MERGED) changed = true;
  }
}

int MESH_REGION::merge_coedges(double tolerance) {
  std::uint32_t count = 0;
  // Erasing moves no other member, so the walk goes on past it.
  for (MESH_POLYGON* p : m_polygons) {
    if (p->get_polygon_type() == REGULAR) count += static_cast<std::uint32_t>(p->merge_coedges(m_resolution, tolerance));
    if (p->get_polygon_type() == MERGED) {
      m_polygons.erase(p);
      delete p;
    }
  }
  return static_cast<int>(count);
}

surface* MESH_POLYGON::get_surface() const { return region() ? region()->get_surface() : nullptr; }
