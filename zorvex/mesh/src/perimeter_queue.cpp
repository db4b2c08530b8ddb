// perimeter_queue.cpp: the candidate heap of flat-region growing.
#include "zorvex/mesh/src/perimeter_queue.h"

#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"

#include <algorithm>

namespace {
std::uint64_t g_rebuilds = 0;
std::uint64_t g_rebuilt_entries = 0;
}

bool reasonably_parallel(const UNITVEC3& a, const UNITVEC3& b) { return dot(a, b) > 0.985; }

bool NORMAL_COMPARATOR::operator()(const MESH_POLYGON_COEDGE* a, const MESH_POLYGON_COEDGE* b) const {
  return dot(m_n, a->get_owner_polygon().get_normal()) > dot(m_n, b->get_owner_polygon().get_normal());
}

void PERIMETER_QUEUE::restart(MESH_POLYGON* seed) {
  m_heap.clear();
  m_coedges.clear();
  m_normals.clear();
  m_rebuild = true;
  m_heap_normal = UNITVEC3(1.0, 0.0, 0.0);
  m_swept_size = 16;
  m_comparator = NORMAL_COMPARATOR(seed->get_normal());
  MESH_POLYGON_COEDGE* start = seed->get_start_coedge();
  if (start) {
    MESH_POLYGON_COEDGE* c = start;
    do {
      MESH_POLYGON_COEDGE* p = c->get_partner_coedge();
      if (p && !p->get_owner_polygon().member_of_region()) m_heap.push_back(entry(p));
      c = c->get_next();
    } while (c != start);
  }
}

PERIMETER_QUEUE::ENTRY PERIMETER_QUEUE::entry(MESH_POLYGON_COEDGE* c) {
  const UNITVEC3& n = c->get_owner_polygon().get_normal();
  const auto index = static_cast<std::uint32_t>(m_coedges.size());
  m_coedges.push_back(c);
  m_normals.push_back(n);
  return {dot(m_heap_normal, n), index};
}

void PERIMETER_QUEUE::set_reference_normal(const UNITVEC3& n) { m_comparator = NORMAL_COMPARATOR(n); }

bool PERIMETER_QUEUE::reorder_pending() const {
  const UNITVEC3& n = m_comparator.normal();
  return m_rebuild || n.x != m_heap_normal.x || n.y != m_heap_normal.y || n.z != m_heap_normal.z;
}

void PERIMETER_QUEUE::push(MESH_POLYGON_COEDGE* c) {
  // The side lists grow by a push and the heap shrinks by a pop: kept
  // within a few times the heap, at a constant cost per push.
  if (m_coedges.size() >= 4 * std::max<std::size_t>(m_heap.size(), 64)) compact();
  m_heap.push_back(entry(c));
  if (!reorder_pending()) std::push_heap(m_heap.begin(), m_heap.end(), ENTRY_ORDER());
}

void PERIMETER_QUEUE::extend_to_partner_polygon(MESH_POLYGON_COEDGE* c) {
  for (MESH_POLYGON_COEDGE* s = c->get_next(); s != c; s = s->get_next()) {
    MESH_POLYGON_COEDGE* p = s->get_partner_coedge();
    if (p && !p->get_owner_polygon().member_of_region()) push(p);
  }
}

void PERIMETER_QUEUE::rebuild() {
  // Sweeping reaches every queued polygon: only once the heap has doubled
  // since the last sweep, so that it costs a constant per queued coedge.
  if (m_stale && m_heap.size() >= 2 * m_swept_size) {
    m_heap.erase(std::remove_if(m_heap.begin(), m_heap.end(),
                                [&](const ENTRY& e) { return m_stale(&coedge(e)->get_owner_polygon()); }),
                 m_heap.end());
    m_swept_size = std::max<std::size_t>(m_heap.size(), 16);
    compact();
  }
  m_heap_normal = m_comparator.normal();
  ENTRY* const heap = m_heap.data();
  const std::size_t n = m_heap.size();
  const UNITVEC3* const normals = m_normals.data();
  bool ordered = true;
  for (std::size_t k = 0; k < n; ++k) {
    heap[k].key = dot(m_heap_normal, normals[heap[k].index]);
    ordered &= heap[k].key == heap[k].key;
  }
  // A key that is not a number orders nothing: the standard's own moves then.
  if (ordered)
    make_heap_as_standard(heap, n, ENTRY_ORDER());
  else
    std::make_heap(m_heap.begin(), m_heap.end(), ENTRY_ORDER());
  m_rebuild = false;
  ++g_rebuilds;
  g_rebuilt_entries += m_heap.size();
}

void PERIMETER_QUEUE::compact() {
  // In heap order, so the entries stay where they are.
  m_spare_coedges.clear();
  m_spare_normals.clear();
  for (ENTRY& e : m_heap) {
    const auto k = static_cast<std::uint32_t>(m_spare_coedges.size());
    m_spare_coedges.push_back(m_coedges[e.index]);
    m_spare_normals.push_back(m_normals[e.index]);
    e.index = k;
  }
  m_coedges.swap(m_spare_coedges);
  m_normals.swap(m_spare_normals);
}

MESH_POLYGON_COEDGE* PERIMETER_QUEUE::pop_flattest_perimeter_coedge() {
  if (reorder_pending()) {
    rebuild();
    if (m_heap.empty()) return nullptr;
  }
  pop_heap_fetching_ahead(m_heap.data(), m_heap.size(), ENTRY_ORDER());
  MESH_POLYGON_COEDGE* top = coedge(m_heap.back());
  m_heap.pop_back();
  fetch_next_candidates();
  return top;
}

void PERIMETER_QUEUE::fetch_next_candidates() const {
  // A pop puts one of the top's children on top, so the three nearest
  // entries' coedges came in with the pops before this one: their polygons
  // and previous sides (whose start is a triangle's far corner) are fetched
  // now, and the coedges of the next three levels for the pops after.
  const std::size_t n = m_heap.size();
  for (std::size_t k = 3; k < 15 && k < n; ++k) __builtin_prefetch(coedge(m_heap[k]));
  for (std::size_t k = 0; k < 3 && k < n; ++k) {
    const MESH_POLYGON_COEDGE* c = coedge(m_heap[k]);
    __builtin_prefetch(&c->get_owner_polygon());
    __builtin_prefetch(c->get_previous());
  }
}

std::uint64_t PERIMETER_QUEUE::rebuild_count() { return g_rebuilds; }
std::uint64_t PERIMETER_QUEUE::rebuilt_entry_count() { return g_rebuilt_entries; }
