// exact_stl_reader.cpp: exact welding of an STL file's corners (exact_stl_reader.h).
// One open-addressing table of the positions' bits and their vertices'
// indices: no allocation per facet, linear in the corners.
#include "zorvex/data_exchange/src/exact_stl_reader.h"

#include "host/kernel/services/error_report.h"
#include "support/huge_pages.h"
#include "zorvex/core/src/worker_threads.h"
#include "zorvex/data_exchange/src/stl_bin_reader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <stdexcept>

namespace {

// The bits of a position (-0 already made +0): equal bits, the same position.
using KEY = std::array<uint32_t, 3>;

KEY key_of(const std::array<float, 3>& p) {
  return {std::bit_cast<uint32_t>(p[0]), std::bit_cast<uint32_t>(p[1]), std::bit_cast<uint32_t>(p[2])};
}

class POSITION_TABLE {
public:
  // Sized for expected vertices without growing.
  POSITION_TABLE(std::vector<std::array<float, 3>>& vertices, std::size_t expected) : m_vertices(vertices) {
    make(std::bit_ceil(std::max<std::size_t>(2 * expected + 2, 1u << 16)));
  }

  static std::size_t hash(const KEY& k) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (uint32_t c : k) {
      h ^= c;
      h *= 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    return std::size_t(h);
  }

  // Asks for the slot where the search for hash h starts ahead of its use:
  // the table is far larger than the caches, and the slots are random.
  void prefetch(std::size_t h) const { __builtin_prefetch(m_slots.get() + (h & m_mask)); }

  // The index of the vertex at p (whose key is k, its hash h), made when new.
  uint32_t index_of(const std::array<float, 3>& p, const KEY& k, std::size_t h) {
    if (2 * (m_vertices.size() + 1) > m_slots.size()) grow();
    for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
      SLOT& slot = m_slots[i];
      if (slot.vertex == 0) {
        slot.key = k;
        m_vertices.push_back(p);
        slot.vertex = uint32_t(m_vertices.size());
        return slot.vertex - 1;
      }
      if (slot.key[0] == k[0] && slot.key[1] == k[1] && slot.key[2] == k[2]) return slot.vertex - 1;
    }
  }

  void* data() const { return m_slots.get(); }
  std::size_t bytes() const { return m_slots.size() * sizeof(SLOT); }

private:
  // A slot holds the position's bits beside its vertex, so a search reads
  // one cache line and never the vertices; zeroed memory as mapped is an
  // empty table.
  struct SLOT {
    KEY key;
    uint32_t vertex;  // its index + 1; 0: empty
  };
  static_assert(sizeof(SLOT) == 16);

  void make(std::size_t size) {
    m_slots = ADVISED_ARRAY<SLOT>(size);
    m_mask = size - 1;
  }

  void grow() {
    make(m_slots.size() * 2);
    for (uint32_t v = 0; v < m_vertices.size(); ++v) {
      const KEY k = key_of(m_vertices[v]);
      std::size_t i = hash(k) & m_mask;
      while (m_slots[i].vertex != 0) i = (i + 1) & m_mask;
      m_slots[i] = {k, v + 1};
    }
  }

  std::vector<std::array<float, 3>>& m_vertices;
  ADVISED_ARRAY<SLOT> m_slots;
  std::size_t m_mask = 0;
};

// How far the weld has come, for a follower on another thread: the counts
// of vertices and triangles made, stored after them.
struct WELD_PROGRESS {
  std::atomic<std::size_t> vertices{0};
  std::atomic<std::size_t> triangles{0};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> round{0};  // waited on; moves on with every publication

  void publish(const EXACT_MESH& mesh, bool last) {
    vertices.store(mesh.vertices.size(), std::memory_order_release);
    triangles.store(mesh.triangles.size(), std::memory_order_release);
    if (last) done.store(true, std::memory_order_release);
    round.fetch_add(1, std::memory_order_release);
    round.notify_one();
  }
};

// Hands follow each run of what the weld made, from vertices and triangles
// (arrays that do not move while it runs), until the weld is done.
void follow_weld(WELD_PROGRESS& progress, const std::array<float, 3>* vertices,
                 const std::array<uint32_t, 3>* triangles, const EXACT_MESH_FOLLOWER& follow) {
  std::size_t followed_vertices = 0, followed_triangles = 0;
  for (;;) {
    const uint64_t round = progress.round.load(std::memory_order_acquire);
    const bool done = progress.done.load(std::memory_order_acquire);
    // The triangles first: the vertices stored before them are then seen too.
    const std::size_t t = progress.triangles.load(std::memory_order_acquire);
    const std::size_t v = progress.vertices.load(std::memory_order_acquire);
    if (t > 0 && (v > followed_vertices || t > followed_triangles)) {
      follow({vertices + followed_vertices, v - followed_vertices},
             {triangles + followed_triangles, t - followed_triangles});
      followed_vertices = v;
      followed_triangles = t;
    }
    if (done) return;
    progress.round.wait(round, std::memory_order_acquire);
  }
}

// The reader's facets welded into mesh, whose arrays hold room for them
// when the file said how many come; progress, when given, hears of every
// few batches.
void weld(STL_READER& reader, POSITION_TABLE& table, EXACT_MESH& mesh, WELD_PROGRESS* progress) {
  auto* const binary = dynamic_cast<STL_BIN_READER*>(&reader);
  // Facets in batches; every corner's slot is asked for a few corners
  // before it is searched, as many as the memory serves at once. Corners
  // keep the file's order, and so the vertices theirs. A binary file's
  // records are read a batch at a time, straight as the floats they hold.
  constexpr std::size_t kBatch = 512;
  constexpr std::size_t kAhead = 32;
  std::array<std::array<float, 9>, kBatch> facets;
  const auto next_batch = [&]() -> std::size_t {
    if (binary) return binary->read_corners(facets.data(), kBatch);
    std::size_t n = 0;
    TRIANGLULAR_FACET facet;
    for (; n < kBatch && reader.read_facet(facet); ++n)
      for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t c = 0; c < 3; ++c) facets[n][3 * k + c] = float(facet.corner[k][c]);
    return n;
  };
  std::array<std::array<float, 3>, 3 * kBatch> corners;
  std::array<KEY, 3 * kBatch> keys;
  std::array<std::size_t, 3 * kBatch> hashes;
  // A follower takes up 4,096 facets at a time: each publication may wake it.
  constexpr std::size_t kBatchesPublished = 8;
  for (std::size_t n, batch = 0; (n = next_batch()) > 0; ++batch) {
    if (progress && batch % kBatchesPublished == 0) progress->publish(mesh, false);
    const std::size_t m = 3 * n;
    for (std::size_t f = 0; f < n; ++f)
      for (std::size_t k = 0; k < 3; ++k)
        // +0.0 for -0.0: the same position; the readers refuse non-finite corners.
        for (std::size_t c = 0; c < 3; ++c) corners[3 * f + k][c] = facets[f][3 * k + c] + 0.0f;
    for (std::size_t i = 0; i < m; ++i) {
      keys[i] = key_of(corners[i]);
      hashes[i] = POSITION_TABLE::hash(keys[i]);
    }
    for (std::size_t i = 0; i < std::min(m, kAhead); ++i) table.prefetch(hashes[i]);
    for (std::size_t f = 0; f < n; ++f) {
      std::array<uint32_t, 3> t;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t i = 3 * f + k;
        if (i + kAhead < m) table.prefetch(hashes[i + kAhead]);
        t[k] = table.index_of(corners[i], keys[i], hashes[i]);
      }
      if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0])
        ++mesh.collapsed;
      else
        mesh.triangles.push_back(t);
    }
  }
}

}  // namespace

EXACT_MESH read_stl_exactly(const std::wstring& path, const EXACT_MESH_FOLLOWER& follow) {
  const std::unique_ptr<STL_READER> reader = STL_READER::make_stl_reader(path, nullptr);
  if (!reader) throw std::runtime_error("Cannot open the STL file " + hx_narrow(path));
  EXACT_MESH mesh;
  // A binary file says how many facets come (checked against its size by the
  // reader); a closed mesh has about half as many vertices. Room for every
  // corner apart is only address space until written, and the arrays are
  // then never moved.
  std::size_t expected = 0;
  const auto* binary = dynamic_cast<const STL_BIN_READER*>(reader.get());
  if (binary) {
    const std::size_t facets = binary->facets_left();
    expected = facets / 2 + 3;
    mesh.triangles.reserve(facets);
    mesh.vertices.reserve(3 * facets);
    hx_advise_huge_pages(mesh.triangles.data(), facets * sizeof mesh.triangles[0]);
    hx_advise_huge_pages(mesh.vertices.data(), 3 * facets * sizeof mesh.vertices[0]);
  }
  POSITION_TABLE table(mesh.vertices, expected);
  // The fresh pages of the table and of the arrays, as far as a closed mesh
  // fills them, are faulted in on a worker while the calling thread reads
  // and welds: on a virtual machine that costs as much as the weld. The
  // same worker then follows the weld; the arrays are reserved whole for a
  // binary file only, elsewhere they may move, and follow comes after.
  WELD_PROGRESS progress;
  const bool beside = follow && binary;
  const std::array<float, 3>* const vertices = mesh.vertices.data();
  const std::array<uint32_t, 3>* const triangles = mesh.triangles.data();
  zvx_following(
      [&] {
        hx_populate(table.data(), table.bytes());
        hx_populate(mesh.triangles.data(), mesh.triangles.capacity() * sizeof mesh.triangles[0]);
        hx_populate(mesh.vertices.data(), std::min(expected, mesh.vertices.capacity()) * sizeof mesh.vertices[0]);
        if (beside) follow_weld(progress, vertices, triangles, follow);
      },
      [&] {
        // The follower ends however the weld does.
        struct LAST {
          WELD_PROGRESS& progress;
          const EXACT_MESH& mesh;
          ~LAST() { progress.publish(mesh, true); }
        } last{progress, mesh};
        weld(*reader, table, mesh, beside ? &progress : nullptr);
      });
  if (follow && !beside && !mesh.triangles.empty()) follow(mesh.vertices, mesh.triangles);
  return mesh;
}
