// exact_stl_reader.cpp: exact welding of an STL file's corners (exact_stl_reader.h).
// One open-addressing table of the positions' bits and their vertices'
// indices: no allocation per facet, linear in the corners. A binary file's
// is shared between worker threads, with the serial weld's result.
#include "zorvex/data_exchange/src/exact_stl_reader.h"

#include "host/kernel/services/break_status.h"
#include "host/kernel/services/error_report.h"
#include "zorvex/core/src/module_message.h"
#include "support/huge_pages.h"
#include "zorvex/core/src/worker_threads.h"
#include "zorvex/data_exchange/src/exact_weld.h"
#include "zorvex/data_exchange/src/stl_bin_reader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace {

// The bits of a position (-0 already made +0).
using shared_weld::KEY;
using shared_weld::key_of;

class POSITION_TABLE {
public:
  // Sized for expected vertices without growing.
  POSITION_TABLE(std::vector<std::array<float, 3>>& vertices, std::size_t expected) : m_vertices(vertices) {
    make(std::bit_ceil(std::max<std::size_t>(2 * expected + 2, 1u << 16)));
  }

  static std::size_t hash(const KEY& k) { return shared_weld::position_hash(k); }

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
// The first followed_vertices and followed_triangles were handed before.
void follow_weld(WELD_PROGRESS& progress, const std::array<float, 3>* vertices,
                 const std::array<uint32_t, 3>* triangles, const EXACT_MESH_FOLLOWER& follow,
                 std::size_t followed_vertices, std::size_t followed_triangles) {
  for (;;) {
    const uint64_t round = progress.round.load(std::memory_order_acquire);
    const bool done = progress.done.load(std::memory_order_acquire);
    // The triangles first: the vertices stored before them are then seen too.
    const std::size_t t = progress.triangles.load(std::memory_order_acquire);
    const std::size_t v = progress.vertices.load(std::memory_order_acquire);
    if (t > 0 && v >= followed_vertices && t >= followed_triangles &&
        (v > followed_vertices || t > followed_triangles)) {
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



// The binary file's facets welded by workers threads beside the calling one
// into mesh, handed to follow chunk by chunk as they are done. Throws
// shared_weld::TABLE_FULL when the positions outgrow the table, with what
// follow was handed in followed (the serial weld's mesh begins with it).
void weld_shared(const std::wstring& path, std::size_t facets, unsigned workers, EXACT_MESH& mesh,
                 const EXACT_MESH_FOLLOWER& follow, std::size_t& followed_vertices,
                 std::size_t& followed_triangles) {
  using namespace shared_weld;
  const RECORDS records(path);
  if (!records.is_open()) throw std::runtime_error("Cannot open the STL file " + hx_narrow(path));
  // Every corner's slot, then its vertex, lies where its triangle goes; the
  // vertices go to their places as numbered, in room for one a facet (more
  // make the serial weld go on), touched only where written, and are copied
  // into the mesh at the end. The pages a closed mesh fills in the mesh are
  // faulted in on the workers first: on a virtual machine a fresh page's
  // first write costs more than the weld's work on it.
  mesh.triangles.reserve(facets);
  mesh.vertices.reserve(facets / 2 + 3);
  hx_advise_huge_pages(mesh.triangles.data(), facets * sizeof mesh.triangles[0]);
  hx_advise_huge_pages(mesh.vertices.data(), mesh.vertices.capacity() * sizeof mesh.vertices[0]);
  zvx_prefault(mesh.triangles.data(), facets * sizeof mesh.triangles[0], workers);
  zvx_prefault(mesh.vertices.data(), mesh.vertices.capacity() * sizeof mesh.vertices[0], workers);
  mesh.triangles.resize(facets);
  const ADVISED_ARRAY<std::array<float, 3>> vertices(facets);
  PASSES passes(facets, mesh.triangles.data()->data(), vertices.get(), records);
  // A slot is read before it is first written. With small pages, that read
  // maps the shared zero page, and the write then replaces it with a flush
  // of every processor running a thread of the process: a page's worth of
  // slots costs all the weld's threads a stop. Written first, a fresh page
  // needs no flush.
  zvx_prefault(passes.table.data(), passes.table.bytes(), workers);
  const auto run = [&] {
    std::vector<std::thread> threads;
    {
      struct END {
        PASSES& passes;
        std::vector<std::thread>& threads;
        ~END() {
          passes.stop.store(true, std::memory_order_release);
          passes.wake();
          for (std::thread& t : threads)
            if (t.joinable()) t.join();
          passes.finish();
        }
      } end{passes, threads};
      try {
        worker_threads_detail::start_quietly(threads, workers, [&] { passes.work(false); });
      } catch (...) {
        // Fewer workers than asked: the calling thread does the rest.
      }
      passes.work(true);
    }
    if (passes.failure) std::rethrow_exception(passes.failure);
  };
  try {
    if (follow)
      zvx_following([&] { passes.follow_chunks(follow); }, run);
    else
      run();
  } catch (const BAD_RECORD&) {
    zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
  } catch (const TABLE_FULL&) {
    followed_vertices = passes.followed_vertices;
    followed_triangles = passes.followed_triangles;
    throw;
  }
  mesh.vertices.assign(vertices.get(), vertices.get() + passes.base[passes.chunks]);
  std::size_t collapsed = 0;
  for (uint32_t n : passes.collapsed) collapsed += n;
  if (collapsed > 0) {
    mesh.triangles.erase(std::remove_if(mesh.triangles.begin(), mesh.triangles.end(),
                                        [](const std::array<uint32_t, 3>& t) {
                                          return t[0] == t[1] || t[1] == t[2] || t[2] == t[0];
                                        }),
                         mesh.triangles.end());
    mesh.collapsed = uint32_t(collapsed);
  }
}
}  // namespace

EXACT_MESH read_stl_exactly(const std::wstring& path, const EXACT_MESH_FOLLOWER& follow,
                            std::optional<unsigned> workers) {
  std::unique_ptr<STL_READER> reader = STL_READER::make_stl_reader(path, nullptr);
  if (!reader) throw std::runtime_error("Cannot open the STL file " + hx_narrow(path));
  EXACT_MESH mesh;
  // A binary file of fixed-size records is shared between threads, whose
  // slots and corners the marks' bit leaves room for.
  std::size_t followed_vertices = 0, followed_triangles = 0;
  if (const auto* binary = dynamic_cast<const STL_BIN_READER*>(reader.get());
      binary && STL_BIN_READER::fixed_size_records(binary->file_size(), binary->facets_left()) &&
      binary->facets_left() < (1u << 30)) {
    const std::size_t facets = binary->facets_left();
    // The weld waits on memory: beyond three workers it gains nothing, and
    // beyond two it slows a follower (lib3mf taking the mesh up, the longest
    // part then) more than it gains.
    const unsigned sharing =
        workers ? *workers : zvx_workers_for(facets, std::min(zvx_default_workers(), follow ? 2u : 3u));
    if (sharing > 0 && facets > 0) {
      try {
        weld_shared(path, facets, sharing, mesh, follow, followed_vertices, followed_triangles);
        return mesh;
      } catch (const shared_weld::TABLE_FULL&) {
        // Far more positions than a closed mesh has: the serial weld's table
        // grows. It makes the same mesh, so its follower goes on from where
        // the shared weld's left off.
        mesh = EXACT_MESH{};
        reader = STL_READER::make_stl_reader(path, nullptr);
        if (!reader) throw std::runtime_error("Cannot open the STL file " + hx_narrow(path));
      }
    }
  }
  // A binary file says how many facets come (checked against its size by the
  // reader: a count the file cannot hold announces none, and the first read
  // refuses the file); a closed mesh has about half as many vertices. Room
  // for every corner apart is only address space until written, and the
  // arrays are then never moved.
  std::size_t expected = 0;
  const auto* binary = dynamic_cast<const STL_BIN_READER*>(reader.get());
  if (binary) {
    const std::size_t facets = binary->facets_announced();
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
  // The ranges to fault in are taken here: the weld may grow the table (and
  // a text file's arrays) meanwhile, and a range left behind is harmless to
  // fault in (nothing is written).
  const std::array<std::pair<void*, std::size_t>, 3> fresh = {{
      {table.data(), table.bytes()},
      {mesh.triangles.data(), mesh.triangles.capacity() * sizeof mesh.triangles[0]},
      {mesh.vertices.data(), std::min(expected, mesh.vertices.capacity()) * sizeof mesh.vertices[0]},
  }};
  zvx_following(
      [&] {
        for (const auto& [p, bytes] : fresh) hx_populate(p, bytes);
        if (beside) follow_weld(progress, vertices, triangles, follow, followed_vertices, followed_triangles);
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
