// exact_weld.h: the exact weld of a binary STL file of fixed-size records
// shared between worker threads: every corner numbered by its position's
// first corner, so the vertices and triangles are a serial weld's whatever
// the threads (exact_stl_reader.cpp's weld, which it replaces for such files).
// Callers: the 3MF export's re-read of an STL file (read_stl_exactly), and the
// plain STL import (MESH_BUILDER), whose importing thread takes most corners'
// vertices from these numbers instead of its merging grid.
// Not here: a text file, or a file whose records vary in size.
#pragma once

#include "host/kernel/services/break_status.h"
#include "host/kernel/services/error_report.h"
#include "support/huge_pages.h"
#include "zorvex/core/src/module_message.h"
#include "zorvex/data_exchange/src/exact_stl_reader.h"
#include "zorvex/data_exchange/src/stl_bin_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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

// The bits of a position: equal bits, the same position.
using KEY = std::array<uint32_t, 3>;

inline KEY key_of(const std::array<float, 3>& p) {
  return {std::bit_cast<uint32_t>(p[0]), std::bit_cast<uint32_t>(p[1]), std::bit_cast<uint32_t>(p[2])};
}

inline std::size_t position_hash(const KEY& k) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (uint32_t c : k) {
    h ^= c;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  return std::size_t(h);
}

// n zeroed elements mapped with huge-page advice, or the page reserve's pages
// given back to it at the end (a weld beside an import: its body then takes
// them again instead of fresh ones).
template <class T>
class WELD_ARRAY {
public:
  WELD_ARRAY(std::size_t n, bool from_reserve, bool written_first = false) : m_reserve(from_reserve) {
    constexpr std::size_t kPage = std::size_t(2) << 20;
    m_bytes = std::max<std::size_t>(n, 1) * sizeof(T);
    if (m_reserve) {
      m_bytes = (m_bytes + kPage - 1) / kPage * kPage;
      m_data = static_cast<T*>(hx_map_huge_pages(m_bytes, written_first));
    } else {
      m_data = static_cast<T*>(hx_map_advised(m_bytes));
    }
  }
  ~WELD_ARRAY() {
    if (m_reserve)
      hx_recycle_huge_pages(m_data, m_bytes);
    else
      hx_unmap_advised(m_data, m_bytes);
  }
  WELD_ARRAY(const WELD_ARRAY&) = delete;
  WELD_ARRAY& operator=(const WELD_ARRAY&) = delete;
  T* get() const { return m_data; }
  T& operator[](std::size_t i) const { return m_data[i]; }
  std::size_t bytes() const { return m_bytes; }

private:
  T* m_data = nullptr;
  std::size_t m_bytes = 0;
  bool m_reserve;
};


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
  TABLE(std::size_t slots, bool from_reserve)
      : m_slots(slots, from_reserve), m_mask(slots - 1), m_limit(slots / 4 * 3) {}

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

  // The slots' memory, to fault in before any thread enters a corner.
  void* data() const { return m_slots.get(); }
  std::size_t bytes() const { return m_slots.bytes(); }

private:
  struct SLOT {
    KEY key;
    uint32_t first;  // 0: empty; kClaimed: its key being written
  };
  static_assert(sizeof(SLOT) == 16);

  WELD_ARRAY<SLOT> m_slots;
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
  std::array<float, 3>* vertices;  // null: the vertices' positions are not wanted
  // -0 apart from +0: positions the same to the bit (an import's vertex lies
  // where its first corner does, its sign too).
  bool signed_zeros;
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

  // from_reserve: the table in the page reserve's pages (see WELD_ARRAY).
  PASSES(std::size_t f, uint32_t* c, std::array<float, 3>* v, const RECORDS& r, bool from_reserve = false,
         bool keep_signed_zeros = false)
      : facets(f), chunks((f + kChunk - 1) / kChunk), corners(c), vertices(v), signed_zeros(keep_signed_zeros),
        table(std::bit_ceil(std::max<std::size_t>(f + 8, 1u << 16)), from_reserve), records(r),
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
        // +0.0 for -0.0 (unless signs are kept): the same position.
        keys[i] = signed_zeros ? key_of({corner[0], corner[1], corner[2]})
                               : key_of({corner[0] + 0.0f, corner[1] + 0.0f, corner[2] + 0.0f});
        hashes[i] = position_hash(keys[i]);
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
      if (vertices) vertices[vertex] = table.position(s);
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
        // The round before the stop: a thread failing between the two
        // has moved the round on, so this one does not sleep through it.
        const uint64_t seen = round.load(std::memory_order_acquire);
        if (stop.load(std::memory_order_acquire)) return;
        if (polling && BREAK_STATUS::pending()) zvx_raise(MSG_CANCELLED);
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

// The exact numbers of a binary STL file's corners (the order of each one's
// position among the positions by their first corners, -0 apart from +0),
// worked out by worker threads in the background while the calling thread
// reads the file itself. The threads' memory is the page reserve's and goes
// back to it when this ends, which stops the threads.
class EXACT_CORNER_NUMBERS {
public:
  // For the facets records of the file at path (of fixed-size records, fewer
  // than 2^30); nothing is ever ready when it cannot be opened or no worker
  // starts.
  EXACT_CORNER_NUMBERS(const std::wstring& path, std::size_t facets, unsigned workers);
  ~EXACT_CORNER_NUMBERS();
  EXACT_CORNER_NUMBERS(const EXACT_CORNER_NUMBERS&) = delete;
  EXACT_CORNER_NUMBERS& operator=(const EXACT_CORNER_NUMBERS&) = delete;

  // How many facets from the first have their corners numbered, waiting
  // until that is at least facets; fewer only once the threads have ended
  // early (more positions than the table takes, a record not finite).
  std::size_t wait_for(std::size_t facets);
  // Corner k of facet f: numbers()[3 * f + k], once f is ready.
  const uint32_t* numbers() const { return m_corners.get(); }

private:
  // A thread (or, for those that did not start, the constructor) is done.
  void leave(unsigned count);

  shared_weld::RECORDS m_records;
  shared_weld::WELD_ARRAY<uint32_t> m_corners;
  shared_weld::PASSES m_passes;
  std::atomic<unsigned> m_running;
  std::vector<std::thread> m_threads;
};
