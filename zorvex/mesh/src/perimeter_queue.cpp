// perimeter_queue.cpp: the candidate heap of flat-region growing.
#include "zorvex/mesh/src/perimeter_queue.h"

#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
  m_heap_ordered = 0;
  m_coedges.clear();
  for (const QUEUED_NORMAL& q : m_queued_normals) m_normal_slots[q.slot] = 0;
  m_queued_normals.clear();
  m_live.clear();
  m_by_key.clear();
  m_by_key_valid = true;
  m_rebuild = true;
  m_heap_normal = UNITVEC3(1.0, 0.0, 0.0);
  m_key_normal = m_heap_normal;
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

namespace {
bool same_bits(const UNITVEC3& a, const UNITVEC3& b) {
  return std::memcmp(&a.x, &b.x, sizeof(double)) == 0 && std::memcmp(&a.y, &b.y, sizeof(double)) == 0 &&
         std::memcmp(&a.z, &b.z, sizeof(double)) == 0;
}

std::size_t normal_hash(const UNITVEC3& n) {
  std::uint64_t x, y, z;
  std::memcpy(&x, &n.x, sizeof x);
  std::memcpy(&y, &n.y, sizeof y);
  std::memcpy(&z, &n.z, sizeof z);
  const std::uint64_t h = (x * 0x9E3779B97F4A7C15ull) ^ (y * 0xC2B2AE3D27D4EB4Full) ^ (z * 0x165667B19E3779F9ull);
  return static_cast<std::size_t>(h ^ (h >> 29));
}
}  // namespace

void PERIMETER_QUEUE::place_normals(std::size_t slots) {
  m_normal_slots.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t k = 0; k < m_queued_normals.size(); ++k) {
    std::size_t h = normal_hash(m_queued_normals[k].normal) & mask;
    while (m_normal_slots[h]) h = (h + 1) & mask;
    m_normal_slots[h] = static_cast<std::uint32_t>(k + 1);
    m_queued_normals[k].slot = static_cast<std::uint32_t>(h);
  }
}

std::uint32_t PERIMETER_QUEUE::queued_normal(const UNITVEC3& n) {
  if (2 * (m_queued_normals.size() + 1) > m_normal_slots.size())
    place_normals(std::max<std::size_t>(64, 2 * m_normal_slots.size()));
  const std::size_t mask = m_normal_slots.size() - 1;
  std::size_t h = normal_hash(n) & mask;
  for (; m_normal_slots[h]; h = (h + 1) & mask)
    if (same_bits(m_queued_normals[m_normal_slots[h] - 1].normal, n)) return m_normal_slots[h] - 1;
  const auto k = static_cast<std::uint32_t>(m_queued_normals.size());
  m_queued_normals.push_back({n, 0.0, 0.0, 0, 0, static_cast<std::uint32_t>(h)});
  m_normal_slots[h] = k + 1;
  return k;
}

PERIMETER_QUEUE::ENTRY PERIMETER_QUEUE::entry(MESH_POLYGON_COEDGE* c) {
  const std::uint32_t k = queued_normal(c->get_owner_polygon().get_normal());
  QUEUED_NORMAL& q = m_queued_normals[k];
  if (q.entries++ == 0) {
    q.key = dot(m_key_normal, q.normal);
    q.live = static_cast<std::uint32_t>(m_live.size());
    m_live.push_back(k);
    if (m_by_key_valid) {
      // Where its key goes among the live normals' (a NaN anywhere fails the order test).
      auto at = m_by_key.begin();
      while (at != m_by_key.end() && m_queued_normals[*at].key < q.key) ++at;
      m_by_key.insert(at, k);
    }
  }
  const auto index = static_cast<std::uint32_t>(m_coedges.size());
  m_coedges.push_back(c);
  return {q.key, index, k};
}

void PERIMETER_QUEUE::release(const ENTRY& e) {
  QUEUED_NORMAL& q = m_queued_normals[e.normal];
  if (--q.entries > 0) return;
  if (m_by_key_valid) m_by_key.erase(std::find(m_by_key.begin(), m_by_key.end(), e.normal));
  const std::uint32_t last = m_live.back();
  m_live[q.live] = last;
  m_queued_normals[last].live = q.live;
  m_live.pop_back();
}

void PERIMETER_QUEUE::set_reference_normal(const UNITVEC3& n) { m_comparator = NORMAL_COMPARATOR(n); }

bool PERIMETER_QUEUE::reorder_pending() const {
  const UNITVEC3& n = m_comparator.normal();
  return m_rebuild || n.x != m_heap_normal.x || n.y != m_heap_normal.y || n.z != m_heap_normal.z;
}

void PERIMETER_QUEUE::push(MESH_POLYGON_COEDGE* c) {
  // The side list grows by a push and the heap shrinks by a pop: kept
  // within a few times the heap, at a constant cost per push.
  if (m_coedges.size() >= 4 * std::max<std::size_t>(m_heap.size(), 64)) compact();
  if (!reorder_pending() && !same_bits(m_key_normal, m_heap_normal)) {
    // The keys made under an earlier normal were tested against the heap's
    // normal only for the normals queued then: brought to the heap's normal
    // (which orders those as they were, so the heap stays as it is) before
    // the new entry is placed.
    m_key_normal = m_heap_normal;
    for (const std::uint32_t k : m_live) m_queued_normals[k].key = dot(m_key_normal, m_queued_normals[k].normal);
    for (ENTRY& e : m_heap) e.key = m_queued_normals[e.normal].key;
    m_by_key_valid = false;
  }
  m_heap.push_back(entry(c));
  if (reorder_pending()) return;
  std::push_heap(m_heap.begin(), m_heap.end(), ENTRY_ORDER());
  m_heap_ordered = m_heap.size();
}

void PERIMETER_QUEUE::extend_to_partner_polygon(MESH_POLYGON_COEDGE* c) {
  for (MESH_POLYGON_COEDGE* s = c->get_next(); s != c; s = s->get_next()) {
    MESH_POLYGON_COEDGE* p = s->get_partner_coedge();
    if (p && !p->get_owner_polygon().member_of_region()) push(p);
  }
}

bool PERIMETER_QUEUE::keys_keep_their_order() {
  // Worth it while the entries share their normals widely.
  if (m_rebuild || 8 * m_live.size() > m_heap.size()) return false;
  const UNITVEC3& n = m_comparator.normal();
  for (const std::uint32_t k : m_live) {
    QUEUED_NORMAL& q = m_queued_normals[k];
    q.now = dot(n, q.normal);
    if (q.key != q.key || q.now != q.now) return false;
  }
  // The live normals in the order of their keys stay so while the keys do;
  // only new keys sort them again.
  if (!m_by_key_valid) {
    m_by_key.assign(m_live.begin(), m_live.end());
    std::sort(m_by_key.begin(), m_by_key.end(),
              [this](std::uint32_t a, std::uint32_t b) { return m_queued_normals[a].key < m_queued_normals[b].key; });
    m_by_key_valid = true;
  }
  for (std::size_t k = 1; k < m_by_key.size(); ++k) {
    const QUEUED_NORMAL& q = m_queued_normals[m_by_key[k]];
    const QUEUED_NORMAL& before = m_queued_normals[m_by_key[k - 1]];
    if (q.key == before.key ? q.now != before.now : !(before.now < q.now)) return false;
  }
  return true;
}

void PERIMETER_QUEUE::rebuild() {
  // Sweeping reaches every queued polygon: only once the heap has doubled
  // since the last sweep, so that it costs a constant per queued coedge.
  if (m_stale && m_heap.size() >= 2 * m_swept_size) {
    m_heap.erase(std::remove_if(m_heap.begin(), m_heap.end(),
                                [&](const ENTRY& e) {
                                  if (!m_stale(&coedge(e)->get_owner_polygon())) return false;
                                  release(e);
                                  return true;
                                }),
                 m_heap.end());
    m_swept_size = std::max<std::size_t>(m_heap.size(), 16);
    compact();
    m_heap_ordered = 0;
  }
  const bool kept = keys_keep_their_order();
  m_heap_normal = m_comparator.normal();
  ENTRY* const heap = m_heap.data();
  const std::size_t n = m_heap.size();
  bool ordered = true;
  if (!kept) {
    m_key_normal = m_heap_normal;
    for (const std::uint32_t k : m_live) {
      QUEUED_NORMAL& q = m_queued_normals[k];
      q.key = dot(m_key_normal, q.normal);
      ordered &= q.key == q.key;
    }
    m_by_key_valid = false;
    for (std::size_t k = 0; k < n; ++k) heap[k].key = m_queued_normals[heap[k].normal].key;
  }
  if (kept && m_heap_ordered > 0) {
    // The keys kept their order, so the heap is one still: only the entries
    // pushed since the turn go up into it. Equal keys then come out in the
    // order this heap gives, not the one a heap made anew would.
    for (std::size_t k = m_heap_ordered; k < n; ++k) std::push_heap(heap, heap + k + 1, ENTRY_ORDER());
  } else if (ordered) {
    make_heap_as_standard(heap, n, ENTRY_ORDER());
  } else {
    // A key that is not a number orders nothing: the standard's own moves then.
    std::make_heap(m_heap.begin(), m_heap.end(), ENTRY_ORDER());
  }
  m_heap_ordered = n;
  m_rebuild = false;
  ++g_rebuilds;
  g_rebuilt_entries += m_heap.size();
}

void PERIMETER_QUEUE::compact() {
  // In heap order, so the entries stay where they are.
  m_spare_coedges.clear();
  for (ENTRY& e : m_heap) {
    const auto k = static_cast<std::uint32_t>(m_spare_coedges.size());
    m_spare_coedges.push_back(m_coedges[e.index]);
    e.index = k;
  }
  m_coedges.swap(m_spare_coedges);
  // The normals no entry holds go too once they outnumber the live ones, so
  // that a long growth over facets of many normals keeps a table about its
  // perimeter's size. The live ones keep their keys.
  if (m_queued_normals.size() <= 2 * m_live.size() + 64) return;
  m_spare_normals.clear();
  m_renumbered.assign(m_queued_normals.size(), 0);
  for (std::size_t j = 0; j < m_live.size(); ++j) {
    m_renumbered[m_live[j]] = static_cast<std::uint32_t>(j);
    m_spare_normals.push_back(m_queued_normals[m_live[j]]);
    m_spare_normals.back().live = static_cast<std::uint32_t>(j);
    m_live[j] = static_cast<std::uint32_t>(j);
  }
  for (ENTRY& e : m_heap) e.normal = m_renumbered[e.normal];
  for (std::uint32_t& k : m_by_key) k = m_renumbered[k];
  m_queued_normals.swap(m_spare_normals);
  place_normals(std::max<std::size_t>(64, std::bit_ceil(4 * m_live.size())));
}

MESH_POLYGON_COEDGE* PERIMETER_QUEUE::pop_flattest_perimeter_coedge() {
  if (reorder_pending()) {
    rebuild();
    if (m_heap.empty()) return nullptr;
  }
  pop_heap_fetching_ahead(m_heap.data(), m_heap.size(), ENTRY_ORDER());
  MESH_POLYGON_COEDGE* top = coedge(m_heap.back());
  release(m_heap.back());
  m_heap.pop_back();
  m_heap_ordered = m_heap.size();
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
