// huge_pages_test.cpp: the pools' page reserve: every page a taker gets is
// its own, aligned and zeroed, whatever the thread that faulted it in, and a
// forked child gets pages of its own.
#include "support/huge_pages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kPage = std::size_t(2) << 20;

bool zeroed(const void* page) {
  const auto* words = static_cast<const std::uint64_t*>(page);
  return std::all_of(words, words + kPage / 8, [](std::uint64_t w) { return w == 0; });
}

TEST(HugePageReserve, PagesAreAlignedZeroedAndEachTakersOwn) {
  std::mutex m;
  std::set<void*> pages;
  bool all_zeroed = true;
  std::vector<std::thread> takers;
  for (int t = 0; t < 4; ++t)
    takers.emplace_back([&, t] {
      for (int k = 0; k < 40; ++k) {
        void* p = hx_map_huge_page();
        const bool z = zeroed(p);
        // Marks the page, so a page handed out twice shows as not zeroed.
        static_cast<unsigned char*>(p)[(t * 977 + k * 131) % kPage] = 1;
        std::lock_guard<std::mutex> lock(m);
        all_zeroed = all_zeroed && z;
        pages.insert(p);
      }
    });
  for (std::thread& t : takers) t.join();
  EXPECT_TRUE(all_zeroed);
  EXPECT_EQ(pages.size(), 160u);
  for (void* p : pages) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kPage, 0u);
  for (void* p : pages) hx_unmap_huge_page(p);
}

TEST(HugePageReserve, PagesGivenBackComeOutAgainZeroedAndEachTakersOwn) {
  // Pages written all over and given back while other threads take: each
  // page taken after is cleared, whichever thread cleared it, and no page is
  // held by two takers at once; also while the reserve faults little ahead,
  // and while it faults ahead the pages its steady takers said they take.
  for (const int how : {0, 1, 2}) {
    SCOPED_TRACE(how == 0 ? "as usual" : how == 1 ? "taken steadily" : "taken steadily, pages expected");
    std::optional<HX_STEADY_PAGES> scope;
    if (how > 0) scope.emplace();
    if (how == 2) hx_expect_fresh_pages(100);
    std::mutex m;
    std::set<void*> held;
    bool all_zeroed = true, shared = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        std::vector<void*> mine;
        for (int round = 0; round < 6; ++round) {
          for (int k = 0; k < 8; ++k) {
            void* p = hx_map_huge_page();
            const bool z = zeroed(p);
            std::lock_guard<std::mutex> lock(m);
            all_zeroed = all_zeroed && z;
            shared = shared || !held.insert(p).second;
            mine.push_back(p);
          }
          for (void* p : mine) {
            std::memset(p, 0xA5 + t, kPage);
            {
              std::lock_guard<std::mutex> lock(m);
              held.erase(p);
            }
            hx_recycle_huge_page(p);
          }
          mine.clear();
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(all_zeroed);
    EXPECT_FALSE(shared);
    EXPECT_TRUE(held.empty());
  }
}

TEST(HugePageReserve, PagesInOnePieceAreZeroedAndComeBackZeroed) {
  // The reserve running with pages ready, so some are moved into the piece;
  // pages given back are kept while more are expected.
  const HX_STEADY_PAGES scope;
  hx_expect_fresh_pages(40);
  for (int k = 0; k < 4; ++k) hx_unmap_huge_page(hx_map_huge_page());
  for (const std::size_t pages : {1, 5, 16}) {
    SCOPED_TRACE(pages);
    auto* piece = static_cast<unsigned char*>(hx_map_huge_pages(pages * kPage));
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(piece) % kPage, 0u);
    bool all_zeroed = true;
    for (std::size_t k = 0; k < pages; ++k) all_zeroed = all_zeroed && zeroed(piece + k * kPage);
    EXPECT_TRUE(all_zeroed);
    std::memset(piece, 0x5A, pages * kPage);
    hx_recycle_huge_pages(piece, pages * kPage);
    std::vector<void*> again;
    for (std::size_t k = 0; k < pages + 2; ++k) again.push_back(hx_map_huge_page());
    for (void* p : again) EXPECT_TRUE(zeroed(p));
    for (void* p : again) hx_unmap_huge_page(p);
  }
}

TEST(HugePageReserve, PagesInOnePieceAreFaultedInBeforeTheirFirstUse) {
  // A table read at random before it is written: pages the reserve had not
  // ready are faulted in at once, so no first read maps the zero page that a
  // first write then replaces (a flush on every processor, page by page).
  // Many more pages than the reserve keeps ready, so most are fresh.
  constexpr std::size_t pages = 80;
  auto* piece = static_cast<unsigned char*>(hx_map_huge_pages(pages * kPage));
  ASSERT_NE(piece, nullptr);
  const long small = sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> resident(pages * kPage / small);
  ASSERT_EQ(mincore(piece, pages * kPage, resident.data()), 0);
  EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; }), 0);
  bool all_zeroed = true;
  for (std::size_t k = 0; k < pages; ++k) all_zeroed = all_zeroed && zeroed(piece + k * kPage);
  EXPECT_TRUE(all_zeroed);
  hx_recycle_huge_pages(piece, pages * kPage);
}

TEST(HugePageReserve, AForkedChildTakesPagesOfItsOwn) {
  auto* mine = static_cast<unsigned char*>(hx_map_huge_page());
  mine[0] = 7;
  for (int k = 0; k < 8; ++k) hx_unmap_huge_page(hx_map_huge_page());  // the reserve is running and ready
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    bool ok = mine[0] == 7;
    for (int k = 0; k < 20 && ok; ++k) {
      void* p = hx_map_huge_page();
      ok = zeroed(p) && p != mine;
      static_cast<unsigned char*>(p)[0] = 1;
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(mine[0], 7);
  void* after = hx_map_huge_page();
  EXPECT_TRUE(zeroed(after));
  hx_unmap_huge_page(after);
  hx_unmap_huge_page(mine);
}

// A range of pages reserved without access, aligned to them, as the
// entity pools keep theirs.
char* reserve_places(std::size_t pages) {
  void* raw = mmap(nullptr, (pages + 1) * kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + kPage - 1) & ~(kPage - 1));
}

bool resident(const void* place) {
  unsigned char r[kPage / 4096];
  return mincore(const_cast<void*>(place), kPage, r) == 0 && std::any_of(r, r + kPage / 4096, [](unsigned char x) {
           return (x & 1) != 0;
         });
}

TEST(PagePlaces, EachPlaceTakenIsALentOneZeroedAndTakenOnce) {
  // Places lent a few at a time while other threads take the reserve's
  // pages and give them back written all over, so that the reserve's thread
  // fills the places with fresh pages, with pages it cleared and, when it is
  // behind, leaves them to the taker.
  constexpr std::size_t pages = 40;
  char* range = reserve_places(pages);
  ASSERT_NE(range, nullptr);
  std::set<char*> lent, taken;
  bool all_zeroed = true, strange = false;
  {
    HX_PAGE_PLACES places;
    std::atomic<bool> done{false};
    std::thread churn([&] {
      while (!done) {
        void* p = hx_map_huge_page();
        std::memset(p, 0xC3, kPage);
        hx_recycle_huge_page(p);
      }
    });
    std::size_t next = 0;
    while (taken.size() < pages) {
      for (std::size_t n = places.lent(); n < 4 && next < pages; ++n) {
        lent.insert(range + next * kPage);
        places.lend(range + next++ * kPage);
      }
      auto* place = static_cast<char*>(places.take());
      if (!place) {
        std::this_thread::yield();
        continue;
      }
      strange = strange || !lent.count(place) || !taken.insert(place).second;
      all_zeroed = all_zeroed && zeroed(place);
      std::memset(place, 0x5A, kPage);
    }
    done = true;
    churn.join();
    EXPECT_EQ(places.lent(), 0u);
  }
  EXPECT_FALSE(strange);
  EXPECT_TRUE(all_zeroed);
  EXPECT_EQ(taken, lent);
  munmap(range, pages * kPage);
}

TEST(PagePlaces, PlacesFilledAndNotTakenGoBackWithTheirMemory) {
  constexpr std::size_t pages = 4;
  char* range = reserve_places(pages);
  ASSERT_NE(range, nullptr);
  {
    HX_PAGE_PLACES places;
    for (std::size_t k = 0; k < pages; ++k) places.lend(range + k * kPage);
    // The reserve fills them while it keeps pages ahead: give it some to keep.
    for (int k = 0; k < 4; ++k) hx_unmap_huge_page(hx_map_huge_page());
    bool filled = false;
    for (int tries = 0; tries < 10000 && !filled; ++tries) {
      for (std::size_t k = 0; k < pages; ++k) filled = filled || resident(range + k * kPage);
      if (!filled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(filled) << "the reserve filled no place";
  }
  for (std::size_t k = 0; k < pages; ++k) EXPECT_FALSE(resident(range + k * kPage)) << k;
  munmap(range, pages * kPage);
}

}  // namespace

namespace {

// Faulting pages in ahead writes nothing: bytes already written, on pages
// partly inside the range and on pages wholly inside it, keep their values
// while a thread beside writes on; the rest reads zero.
// Fault-in times in microseconds, each page mapped as the trials ask; which
// pages were small trials, and after which page small pages were chosen.
TEST(PageSizeTrials, SmallPagesOnlyWhenHugeOnesAreSlowAndSmallOnesFaster) {
  struct CASE {
    const char* what;
    std::vector<int> micros;
    std::string small;  // 's' where the page was a small trial, '.' elsewhere
    int chosen_after;   // -1: never
  };
  const std::vector<CASE> cases = {
      {"fast huge pages", {300, 280, 1400, 310}, "....", -1},
      {"slow huge, fast small", {10000, 800}, ".s", 1},
      {"one slow huge page, the small one as slow", {4000, 3000, 300, 300}, ".s..", -1},
      {"small only just under half", {4000, 1999}, ".s", 1},
      {"small at exactly half", {4000, 2000}, ".s", -1},
      {"slow both, trials end", {4000, 3900, 4000, 3900, 4000, 3900, 4000, 3900, 9000, 100}, ".s.s.s.s..", -1},
      {"chosen at the third trial", {4000, 3900, 4000, 3900, 9000, 1000}, ".s.s.s", 5},
  };
  for (const CASE& c : cases) {
    HX_PAGE_SIZE_TRIALS trials;
    std::string small;
    int chosen_after = -1;
    for (std::size_t k = 0; k < c.micros.size(); ++k) {
      const bool s = trials.next_small();
      small += s ? 's' : '.';
      if (trials.timed(s, std::chrono::microseconds(c.micros[k])) && chosen_after < 0) chosen_after = int(k);
    }
    EXPECT_EQ(small, c.small) << c.what;
    EXPECT_EQ(chosen_after, c.chosen_after) << c.what;
  }
}

TEST(Populate, FaultsPagesInAndWritesNothing) {
  const std::size_t bytes = (std::size_t(6) << 20) + 12345;
  auto* p = static_cast<unsigned char*>(hx_map_advised(bytes));
  for (std::size_t i = 0; i < bytes; i += 3 * 4096 + 17) p[i] = static_cast<unsigned char>(1 + i % 251);
  std::thread beside([&] { hx_populate(p + 100, bytes - 200); });
  for (std::size_t i = 1; i < bytes; i += 3 * 4096 + 17) p[i] = 7;
  beside.join();
  hx_populate(p, 0);
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::size_t j = i % (3 * 4096 + 17);
    const unsigned expected = j == 0 ? 1 + i % 251 : j == 1 ? 7 : 0;
    if (p[i] != expected) {
      ADD_FAILURE() << "byte " << i << " is " << unsigned(p[i]) << ", not " << expected;
      break;
    }
  }
  hx_unmap_advised(p, bytes);
}

// Bytes grown step by step, well past their first mapping and through
// moves of their pages, keep every byte written before; bytes added read
// zero, also after the buffer was cleared for use again; a moved buffer is
// its own.
TEST(MappedBytes, GrowingKeepsWhatWasWrittenAndAddsZeros) {
  HX_MAPPED_BYTES bytes;
  std::size_t written = 0;
  for (const std::size_t size : {std::size_t(1), std::size_t(5000), std::size_t(3) << 20, std::size_t(3) << 20,
                                 (std::size_t(9) << 20) + 7, std::size_t(40) << 20}) {
    bytes.grow(size);
    ASSERT_EQ(bytes.size(), std::max(size, written));
    for (std::size_t i = 0; i < written; ++i)
      if (bytes.data()[i] != char(i % 253)) FAIL() << "byte " << i << " lost at size " << size;
    for (std::size_t i = written; i < bytes.size(); ++i)
      if (bytes.data()[i] != 0) FAIL() << "byte " << i << " not zero at size " << size;
    for (std::size_t i = written; i < bytes.size(); ++i) bytes.data()[i] = char(i % 253);
    written = bytes.size();
  }
  HX_MAPPED_BYTES moved = std::move(bytes);
  EXPECT_EQ(bytes.size(), 0u);
  EXPECT_EQ(moved.view().substr(12345, 3), std::string({char(12345 % 253), char(12346 % 253), char(12347 % 253)}));
  // Cleared and used again: what is appended reads back, what grows reads zero.
  moved.clear();
  moved.append("abc", 3);
  moved.grow(100000);
  EXPECT_EQ(moved.view().substr(0, 3), "abc");
  EXPECT_EQ(moved.view().find_first_not_of('\0', 3), std::string_view::npos);
}

}  // namespace
