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


// The weld shared between threads, for a binary file of fixed-size records:
// the same vertices in the same order (their first corners') and the same
// triangles as weld() gives, and the same mesh for a follower. The facets go
// in chunks through four steps, each taking the chunks in the file's order
// on any thread:
//  1. a chunk's corners enter their positions in one table, which keeps the
//     smallest corner found at each; a corner keeps its slot where its
//     triangle goes, marked when it was the smallest on entering;
//  2. once every chunk up to it has entered (no smaller corner can come),
//     a chunk counts its marked corners still the smallest: its new vertices;
//  3. once every chunk before it has counted, a chunk numbers its new
//     vertices on from theirs, each number replacing the corner in its slot
//     (a number never exceeds its first corner, so no later corner lowers it
//     and no marked corner takes it for its own);
//  4. once every chunk up to it is numbered, a chunk's corners take their
//     slots' numbers.
// Every corner is read at random twice instead of once, on all threads. The
// follower takes the chunks up in order as they are done, beside; the
// threads take the latest step that may go first, so it is kept fed.
namespace shared_weld {

constexpr std::size_t kChunk = 4096;    // facets: the follower's runs too
constexpr std::size_t kBatch = 512;     // facets read at once
constexpr std::size_t kAhead = 32;      // corners whose slots are asked for ahead
constexpr uint32_t kMarked = 1u << 31;  // on a corner's slot or number
constexpr uint32_t kClaimed = ~0u;      // a slot whose key is being written

// More positions than the table takes (sized as the serial weld's is at its
// start: twice a closed mesh's): the serial weld goes on.
struct TABLE_FULL {};
// A record cut short or a corner not finite: the readers' unknown format.
struct BAD_RECORD {};
// Another thread failed: this one leaves its chunk.
struct STOPPED {};

class TABLE {
public:
  explicit TABLE(std::size_t slots) : m_slots(slots), m_mask(slots - 1), m_limit(slots / 4 * 3) {}

  void prefetch(std::size_t h) const { __builtin_prefetch(m_slots.get() + (h & m_mask), 1); }
  void prefetch_slot(uint32_t s) const { __builtin_prefetch(m_slots.get() + s); }

  // Enters corner c at position k (hash h): its slot, and whether c was the
  // smallest corner there on entering (a smaller one may come later).
  uint32_t enter(const KEY& k, std::size_t h, uint32_t c, bool& smallest) {
    const uint32_t mark = c + 1;
    for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
      SLOT& slot = m_slots[i];
      std::atomic_ref<uint32_t> first(slot.first);
      uint32_t seen = first.load(std::memory_order_acquire);
      if (seen == 0 && first.compare_exchange_strong(seen, kClaimed, std::memory_order_acquire)) {
        slot.key = k;
        first.store(mark, std::memory_order_release);
        smallest = true;
        return uint32_t(i);
      }
      while (seen == kClaimed) {
        __builtin_ia32_pause();
        seen = first.load(std::memory_order_acquire);
      }
      if (slot.key[0] != k[0] || slot.key[1] != k[1] || slot.key[2] != k[2]) continue;
      smallest = false;
      while (mark < seen)
        if (first.compare_exchange_weak(seen, mark, std::memory_order_relaxed)) {
          smallest = true;
          break;
        }
      return uint32_t(i);
    }
  }

  // Counts slots taken (lowerings too, on the safe side); past three
  // quarters of them, the serial weld goes on (threads overshoot by a batch
  // each at most).
  void count(std::size_t entered) {
    if (m_entered.fetch_add(entered, std::memory_order_relaxed) + entered > m_limit) throw TABLE_FULL{};
  }
  bool full() const { return m_entered.load(std::memory_order_relaxed) > m_limit; }

  // The slot's value: the smallest corner + 1, then its vertex + 1.
  uint32_t value(uint32_t s) const { return std::atomic_ref<uint32_t>(m_slots[s].first).load(std::memory_order_relaxed); }
  // Released: a thread entering a corner there reads the key after it.
  void set_value(uint32_t s, uint32_t v) const {
    std::atomic_ref<uint32_t>(m_slots[s].first).store(v, std::memory_order_release);
  }
  std::array<float, 3> position(uint32_t s) const { return std::bit_cast<std::array<float, 3>>(m_slots[s].key); }

private:
  struct SLOT {
    KEY key;
    uint32_t first;  // 0: empty; kClaimed: its key being written
  };
  static_assert(sizeof(SLOT) == 16);

  ADVISED_ARRAY<SLOT> m_slots;
  std::size_t m_mask;
  std::size_t m_limit;
  std::atomic<std::size_t> m_entered{0};
};

// The file's records, read where each thread needs them.
class RECORDS {
public:
  explicit RECORDS(const std::wstring& path) : m_fd(::open(hx_narrow(path).c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~RECORDS() {
    if (m_fd >= 0) ::close(m_fd);
  }
  RECORDS(const RECORDS&) = delete;
  RECORDS& operator=(const RECORDS&) = delete;
  bool is_open() const { return m_fd >= 0; }

  // The corners of facets [first, first + n) (n <= kBatch) into out, each
  // refused unless finite.
  void read(std::size_t first, std::size_t n, std::array<float, 9>* out) const {
    constexpr std::size_t kRecord = STL_BIN_READER::_record_size;
    char bytes[kBatch * kRecord];
    const std::size_t want = n * kRecord;
    const off_t at = off_t(STL_BIN_READER::_header_size + first * kRecord);
    for (std::size_t got = 0; got < want;) {
      const ssize_t r = ::pread(m_fd, bytes + got, want - got, at + off_t(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) throw BAD_RECORD{};
      got += std::size_t(r);
    }
    const char* record = bytes;
    for (std::size_t i = 0; i < n; ++i, record += kRecord) {
      if (!STL_BIN_READER::corners_finite(record)) throw BAD_RECORD{};
      std::memcpy(out[i].data(), record + 12, sizeof out[i]);
    }
  }

private:
  int m_fd;
};

// The chunks' steps and what the threads share of them. Each step takes
// the chunks in order, a chunk once the steps before have come that far.
struct PASSES {
  enum STEP { ENTER, COUNT, NUMBER, RESOLVE, STEPS };

  std::size_t facets, chunks;
  uint32_t* corners;  // the triangles' room: a corner's slot, then its vertex
  std::array<float, 3>* vertices;
  TABLE table;
  const RECORDS& records;

  std::array<std::atomic<std::size_t>, STEPS> next{};  // the next chunk each step takes
  std::array<std::atomic<std::size_t>, STEPS> to{};    // chunks each step has done, from the first
  std::array<std::mutex, STEPS> to_mutex;              // who moves to on
  std::unique_ptr<std::atomic<uint8_t>[]> done;        // per step and chunk
  std::vector<uint32_t> collapsed;                     // per chunk, once entered
  std::vector<uint32_t> firsts;                        // per chunk, once counted
  std::vector<std::size_t> base;                       // vertices before each chunk, once all before counted
  std::atomic<uint64_t> round{0};                      // waited on by idle threads
  std::atomic<bool> stop{false};
  std::mutex failure_mutex;
  std::exception_ptr failure;

  // The follower's side.
  std::atomic<uint64_t> follow_round{0};
  std::atomic<bool> over{false};
  std::size_t followed_vertices = 0, followed_triangles = 0;

  PASSES(std::size_t f, uint32_t* c, std::array<float, 3>* v, const RECORDS& r)
      : facets(f), chunks((f + kChunk - 1) / kChunk), corners(c), vertices(v),
        table(std::bit_ceil(std::max<std::size_t>(f + 8, 1u << 16))), records(r),
        done(new std::atomic<uint8_t>[STEPS * chunks]{}), collapsed(chunks, 0), firsts(chunks, 0),
        base(chunks + 1, 0) {}

  std::size_t begin_of(std::size_t c) const { return 3 * c * kChunk; }
  std::size_t end_of(std::size_t c) const { return 3 * std::min(facets, (c + 1) * kChunk); }

  void wake() {
    round.fetch_add(1, std::memory_order_release);
    round.notify_all();
  }
  void fail(std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = e;
    }
    stop.store(true, std::memory_order_release);
    wake();
  }

  // 1: chunk c's corners entered.
  void enter(std::size_t c) {
    std::array<std::array<float, 9>, kBatch> read;
    std::array<KEY, 3 * kBatch> keys;
    std::array<std::size_t, 3 * kBatch> hashes;
    uint32_t collapsed_here = 0;
    const std::size_t end = std::min(facets, (c + 1) * kChunk);
    for (std::size_t b = c * kChunk; b < end; b += kBatch) {
      if (stop.load(std::memory_order_relaxed)) throw STOPPED{};
      if (table.full()) throw TABLE_FULL{};
      const std::size_t n = std::min(kBatch, end - b), m = 3 * n;
      records.read(b, n, read.data());
      for (std::size_t i = 0; i < m; ++i) {
        const float* corner = read[i / 3].data() + 3 * (i % 3);
        // +0.0 for -0.0: the same position.
        keys[i] = key_of({corner[0] + 0.0f, corner[1] + 0.0f, corner[2] + 0.0f});
        hashes[i] = POSITION_TABLE::hash(keys[i]);
      }
      for (std::size_t i = 0; i < std::min(m, kAhead); ++i) table.prefetch(hashes[i]);
      std::size_t taken = 0;
      uint32_t* const out = corners + 3 * b;
      for (std::size_t i = 0; i < m; ++i) {
        if (i + kAhead < m) table.prefetch(hashes[i + kAhead]);
        bool smallest;
        const uint32_t s = table.enter(keys[i], hashes[i], uint32_t(3 * b + i), smallest);
        taken += smallest;
        out[i] = s | (smallest ? kMarked : 0);
      }
      for (std::size_t f = 0; f < n; ++f) {
        const uint32_t x = out[3 * f] & ~kMarked, y = out[3 * f + 1] & ~kMarked, z = out[3 * f + 2] & ~kMarked;
        collapsed_here += x == y || y == z || z == x;
      }
      table.count(taken);
    }
    collapsed[c] = collapsed_here;
  }

  // The marked corners of chunk c, listed so that their slots are asked for
  // far enough ahead.
  template <class TAKE>
  void for_marked(std::size_t c, uint32_t* list, TAKE&& take) {
    const std::size_t begin = begin_of(c), end = end_of(c);
    std::size_t n = 0;
    for (std::size_t i = begin; i < end; ++i) {
      list[n] = uint32_t(i);
      n += corners[i] >> 31;
    }
    for (std::size_t k = 0; k < std::min(n, kAhead); ++k) table.prefetch_slot(corners[list[k]] & ~kMarked);
    for (std::size_t k = 0; k < n; ++k) {
      if (k + kAhead < n) table.prefetch_slot(corners[list[k + kAhead]] & ~kMarked);
      take(list[k]);
    }
  }

  // 2: chunk c's corners still the smallest at their slots counted (every
  // chunk up to it entered: no smaller corner comes); the others unmarked.
  void count(std::size_t c, uint32_t* list) {
    uint32_t n = 0;
    for_marked(c, list, [&](uint32_t i) {
      const uint32_t s = corners[i] & ~kMarked;
      if (table.value(s) == i + 1)
        ++n;
      else
        corners[i] = s;
    });
    firsts[c] = n;
  }

  // 3: chunk c's vertices numbered on from base[c]; each number replaces its
  // corner in the slot (a number never exceeds its first corner, so no later
  // corner lowers it, and no marked corner takes it for its own).
  void number(std::size_t c, uint32_t* list) {
    uint32_t vertex = uint32_t(base[c]);
    for_marked(c, list, [&](uint32_t i) {
      const uint32_t s = corners[i] & ~kMarked;
      vertices[vertex] = table.position(s);
      table.set_value(s, vertex + 1);
      corners[i] = vertex++ | kMarked;
    });
  }

  // 4: chunk c's corners their vertices (every chunk up to it numbered).
  void resolve(std::size_t c) {
    const std::size_t begin = begin_of(c), end = end_of(c);
    for (std::size_t i = begin; i < end; ++i) {
      if (i + kAhead < end && !(corners[i + kAhead] & kMarked)) table.prefetch_slot(corners[i + kAhead]);
      const uint32_t v = corners[i];
      corners[i] = v & kMarked ? v & ~kMarked : table.value(v) - 1;
    }
  }

  // Chunk c has passed step s: the step's frontier moves on over the chunks
  // done (for COUNT, the bases with it), and whoever waits hears of it.
  void passed(STEP s, std::size_t c) {
    done[s * chunks + c].store(1, std::memory_order_release);
    {
      std::lock_guard<std::mutex> lock(to_mutex[s]);
      std::size_t t = to[s].load(std::memory_order_relaxed);
      const std::size_t from = t;
      while (t < chunks && done[s * chunks + t].load(std::memory_order_acquire)) {
        if (s == COUNT) {
          base[t + 1] = base[t] + firsts[t];
          // More vertices than facets: the serial weld's table grows instead.
          if (base[t + 1] > facets) throw TABLE_FULL{};
        }
        ++t;
      }
      if (t == from) return;
      to[s].store(t, std::memory_order_release);
    }
    wake();
    if (s == RESOLVE) {
      follow_round.fetch_add(1, std::memory_order_release);
      follow_round.notify_one();
    }
  }

  // One step on one chunk, the latest step first so the follower is fed;
  // false when none may go now.
  bool step(uint32_t* list) {
    for (int s = RESOLVE; s >= ENTER; --s) {
      const std::size_t limit = s == ENTER ? chunks : to[s - 1].load(std::memory_order_acquire);
      std::size_t c = next[s].load(std::memory_order_relaxed);
      while (c < limit && !next[s].compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) {
      }
      if (c >= limit) continue;
      switch (s) {
        case ENTER: enter(c); break;
        case COUNT: count(c, list); break;
        case NUMBER: number(c, list); break;
        default: resolve(c); break;
      }
      passed(STEP(s), c);
      return true;
    }
    return false;
  }

  // A thread's share, until every chunk is resolved or the weld stops; the
  // calling thread polls the user's break between its steps.
  void work(bool polling) {
    std::vector<uint32_t> list(3 * kChunk);
    try {
      for (;;) {
        if (stop.load(std::memory_order_acquire)) return;
        if (polling && BREAK_STATUS::pending()) zvx_raise(MSG_CANCELLED);
        const uint64_t seen = round.load(std::memory_order_acquire);
        if (step(list.data())) continue;
        if (next[RESOLVE].load(std::memory_order_relaxed) >= chunks) return;
        round.wait(seen, std::memory_order_acquire);
      }
    } catch (const STOPPED&) {
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // The follower's side: each chunk done in order, its new vertices and its
  // triangles (collapsed ones left out), until the weld ends.
  void follow_chunks(const EXACT_MESH_FOLLOWER& follow) {
    std::size_t followed = 0;  // chunks
    std::vector<std::array<uint32_t, 3>> kept;
    const auto* const triangles = reinterpret_cast<const std::array<uint32_t, 3>*>(corners);
    for (;;) {
      const uint64_t seen = follow_round.load(std::memory_order_acquire);
      const bool ended = over.load(std::memory_order_acquire);
      const std::size_t t = to[RESOLVE].load(std::memory_order_acquire);
      for (; followed < t; ++followed) {
        const std::size_t first = followed * kChunk, last = std::min(facets, first + kChunk);
        std::span<const std::array<uint32_t, 3>> run(triangles + first, last - first);
        if (collapsed[followed] > 0) {
          kept.clear();
          for (const auto& tri : run)
            if (tri[0] != tri[1] && tri[1] != tri[2] && tri[2] != tri[0]) kept.push_back(tri);
          run = kept;
        }
        // The vertices wait for a triangle, as the serial weld's runs do.
        if (run.empty()) continue;
        const std::size_t v = base[followed + 1];
        follow({vertices + followed_vertices, v - followed_vertices}, run);
        followed_vertices = v;
        followed_triangles += run.size();
      }
      if (ended) return;
      follow_round.wait(seen, std::memory_order_acquire);
    }
  }

  void finish() {
    over.store(true, std::memory_order_release);
    follow_round.fetch_add(1, std::memory_order_release);
    follow_round.notify_one();
  }
};

}  // namespace shared_weld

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
