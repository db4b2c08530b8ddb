// entity.cpp: the root entity type, the entity pools and the live set.
// A body of a million faces makes about ten million entities. Each comes
// from a page of slots of one size; a page keeps one live bit per slot,
// so entering and leaving the live set is a bit operation on a page that
// the entity's own construction has in cache. Entities made elsewhere (on
// the stack, or larger than any size class) are kept in an address set.
// The pages lie in one reserved range of 32 GiB, so that the B-rep links its
// entities by 32-bit references (entity.h). An empty page goes back to the
// system, except one per size; its place in the range is taken again.
// Not thread-safe, like the kernel.
#include "host/kernel/brep/entity.h"

#include "support/address_set.h"
#include "support/huge_pages.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <unordered_map>
#include <vector>

const ENTITY_TYPE ENTITY::type{"ENTITY", nullptr};

char* hx_entity_base = nullptr;

void hx_entity_ref_refused(const void* address) {
  std::fprintf(stderr, "An entity outside the entity pools (at %p) was linked into a body\n", address);
  std::abort();
}

namespace {

// A huge page each where the system gives them (huge_pages.h says why).
constexpr std::size_t page_bytes = std::size_t(2) << 20;
constexpr std::size_t grain = 8;
constexpr std::size_t max_pooled = 256;
constexpr std::size_t class_count = max_pooled / grain + 1;

struct PAGE {
  PAGE* prev;  // in its size's list of pages with room
  PAGE* next;
  char* free;   // freed slots, linked through their first word
  char* bump;   // slots never used start here
  char* end;
  std::uint32_t slot;
  std::uint32_t used;
  bool listed;
  std::uint32_t words;  // of each bit table: a bit per slot
  std::uint32_t first;  // where the first slot starts, after the live bits
  // 2^32 / slot + 1: an offset within the page times this, shifted down 32
  // bits, is the offset divided by slot, exactly (the error stays below
  // 1 / slot for offsets under 2^21), without a division for every entity
  // made or deleted. In what was padding: the slots start where they did.
  std::uint32_t per_slot;
  // Entities with a Lisp handle serial, a bit each like the live ones; made
  // with the page's first serial, since most pages never have one and their
  // slots take its room.
  std::uint64_t* handled;
  // The live bits follow the header: one per slot, not per 8 bytes, so a
  // page of 32-byte entities keeps 8 KiB of bits instead of 32 KiB.
  std::uint64_t* live() { return reinterpret_cast<std::uint64_t*>(this + 1); }
  // The slot an entity of this page starts at (bit and word).
  std::size_t slot_of(const void* e) const {
    const std::size_t offset =
        static_cast<std::size_t>(static_cast<const char*>(e) - reinterpret_cast<const char*>(this)) - first;
    return (offset * per_slot) >> 32;
  }
};

static_assert(page_bytes <= (std::size_t(1) << 21) && grain >= 8 && sizeof(PAGE) == 72);

// The pages with room and the spare page of each size, and the count of
// live entities: plain words, set before any code runs, so that making and
// deleting an entity asks no guard of a first use.
PAGE* with_room[class_count] = {};
PAGE* spare[class_count] = {};
std::size_t live = 0;

struct POOLS {
  ADDRESS_SET others;  // live entities outside the pools
  // Serials of entities that were given a Lisp handle; an entity leaves it
  // when it dies, so a new entity at its address never passes for it.
  std::unordered_map<const void*, std::uint64_t> serials;
  std::uint64_t last_serial = 0;
};

POOLS& pools() {
  static POOLS* p = new POOLS;  // never destroyed: entities may outlive static teardown
  return *p;
}

// The pools' range of addresses (hx_entity_base on): reserved whole at the
// first page, its pages mapped as the pools take them; a page given back
// leaves its place reserved for the next.
constexpr std::size_t range_pages = hx_entity_range_bytes / page_bytes;

struct RANGE {
  std::size_t pages = 0;                  // reserved
  std::size_t used = 0;                   // pages ever placed
  std::vector<char*> free;                // places of pages given back
  std::uint64_t mapped[range_pages / 64] = {};  // a page of the pools is there
  // Places lent to the page reserve, whose thread moves its ready pages
  // into them: a page moved here by the pools' own thread would wait for the
  // address space's lock while the reserve's thread faults a page in.
  HX_PAGE_PLACES* ahead = nullptr;
};

RANGE& range() {
  static RANGE* r = new RANGE;  // never destroyed, like the pools
  return *r;
}

void reserve_range() {
  // Under a limit of the address space (ulimit -v) the whole range may not
  // be had: a quarter of the limit at most, so that the meshes, tables and
  // threads beside the bodies have the rest.
  std::size_t pages = range_pages;
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    while (pages > 64 && pages * page_bytes > limit.rlim_cur / 4) pages /= 2;
  for (; pages >= 64; pages /= 2) {
    void* raw = mmap(nullptr, (pages + 1) * page_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) continue;
    const auto a = (reinterpret_cast<std::uintptr_t>(raw) + page_bytes - 1) & ~(page_bytes - 1);
    hx_entity_base = reinterpret_cast<char*>(a);
    range().pages = pages;
    return;
  }
  throw std::bad_alloc();
}

// A free place of the range, reserved.
char* free_place() {
  RANGE& R = range();
  if (!R.free.empty()) {
    char* place = R.free.back();
    R.free.pop_back();
    return place;
  }
  if (R.used == R.pages) throw std::bad_alloc();
  return hx_entity_base + R.used++ * page_bytes;
}

// A body takes its pages one after another, hundreds of them: this many
// places are kept lent to the reserve ahead of the next.
constexpr std::size_t places_lent = 4;

// The page at place is the pools'.
void* mark_mapped(char* place) {
  const std::size_t k = (place - hx_entity_base) / page_bytes;
  range().mapped[k / 64] |= std::uint64_t(1) << (k % 64);
  return place;
}

// A fresh zeroed page at a free place of the range: one the reserve's thread
// moved into a place lent to it, or the reserve's page moved there now
// (faulted in ahead, huge), or one mapped in place.
void* map_range_page() {
  if (!hx_entity_base) reserve_range();
  RANGE& R = range();
  if (!R.ahead) R.ahead = new HX_PAGE_PLACES;  // never destroyed, like the range
  char* place = static_cast<char*>(R.ahead->take());
  // Lent only while the range has room: its last places are mapped here.
  for (std::size_t lent = R.ahead->lent(); lent < places_lent && (!R.free.empty() || R.used < R.pages); ++lent)
    R.ahead->lend(free_place());
  if (place) return mark_mapped(place);
  place = free_place();
  void* fresh = hx_map_huge_page();
  if (mremap(fresh, page_bytes, page_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, place) == MAP_FAILED) {
    hx_unmap_huge_page(fresh);
    if (mmap(place, page_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
        MAP_FAILED) {
      R.free.push_back(place);
      throw std::bad_alloc();
    }
    hx_advise_huge_pages(place, page_bytes);
  }
  return mark_mapped(place);
}

void unmap_range_page(void* page) {
  RANGE& R = range();
  const std::size_t k = (static_cast<char*>(page) - hx_entity_base) / page_bytes;
  R.mapped[k / 64] &= ~(std::uint64_t(1) << (k % 64));
  // Back to reserved address space: the memory goes to the system.
  mmap(page, page_bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  R.free.push_back(static_cast<char*>(page));
}

PAGE* page_of(const void* address) {
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(hx_entity_base);
  if (!hx_entity_base || offset >= hx_entity_range_bytes) return nullptr;
  const std::size_t k = offset / page_bytes;
  if (!((range().mapped[k / 64] >> (k % 64)) & 1u)) return nullptr;
  return reinterpret_cast<PAGE*>(hx_entity_base + k * page_bytes);
}

void link(PAGE*& head, PAGE* pg) {
  pg->prev = nullptr;
  pg->next = head;
  if (head) head->prev = pg;
  head = pg;
  pg->listed = true;
}

void unlink(PAGE*& head, PAGE* pg) {
  if (pg->prev) pg->prev->next = pg->next; else head = pg->next;
  if (pg->next) pg->next->prev = pg->prev;
  pg->prev = pg->next = nullptr;
  pg->listed = false;
}

PAGE* new_page(std::size_t k) {
  void* mem = map_range_page();
  PAGE* pg = static_cast<PAGE*>(mem);
  pg->prev = pg->next = nullptr;
  pg->free = nullptr;
  pg->slot = static_cast<std::uint32_t>(k * grain);
  pg->per_slot = static_cast<std::uint32_t>((std::uint64_t(1) << 32) / pg->slot + 1);
  pg->words = static_cast<std::uint32_t>((page_bytes / pg->slot + 63) / 64);
  pg->first = static_cast<std::uint32_t>((sizeof(PAGE) + pg->words * sizeof(std::uint64_t) + 63) & ~std::size_t(63));
  pg->bump = static_cast<char*>(mem) + pg->first;
  pg->end = static_cast<char*>(mem) + page_bytes;
  pg->used = 0;
  pg->listed = false;
  std::fill(pg->live(), pg->live() + pg->words, std::uint64_t(0));
  pg->handled = nullptr;
  return pg;
}

bool full(const PAGE* pg) { return !pg->free && pg->bump + pg->slot > pg->end; }

}  // namespace

void* ENTITY::operator new(size_t size) {
  const std::size_t k = (size + grain - 1) / grain;
  if (size == 0 || size > max_pooled) return ::operator new(size);
  PAGE* pg = with_room[k];
  if (!pg) {
    pg = spare[k] ? spare[k] : new_page(k);
    spare[k] = nullptr;
    link(with_room[k], pg);
  }
  char* slot;
  if (pg->free) {
    slot = pg->free;
    pg->free = *reinterpret_cast<char**>(slot);
  } else {
    slot = pg->bump;
    pg->bump += pg->slot;
  }
  ++pg->used;
  if (full(pg)) unlink(with_room[k], pg);
  return slot;
}

void ENTITY::operator delete(void* p, size_t size) noexcept {
  if (!p) return;
  if (size == 0 || size > max_pooled) {
    ::operator delete(p);
    return;
  }
  const std::size_t k = (size + grain - 1) / grain;
  PAGE* pg = reinterpret_cast<PAGE*>(reinterpret_cast<std::uintptr_t>(p) & ~(page_bytes - 1));
  *static_cast<char**>(p) = pg->free;
  pg->free = static_cast<char*>(p);
  if (!pg->listed) link(with_room[k], pg);
  if (--pg->used) return;
  // Empty: keep one page per size for the next entity, give the rest back.
  unlink(with_room[k], pg);
  // No entity left, so no handle either: the table goes until the next one.
  std::free(pg->handled);
  pg->handled = nullptr;
  if (!spare[k]) {
    pg->free = nullptr;
    pg->bump = reinterpret_cast<char*>(pg) + pg->first;
    spare[k] = pg;
    return;
  }
  unmap_range_page(pg);
}

namespace {

// The page of an entity being made or deleted, null outside the pools: an
// entity in the range lies in a page the pools hold, so no page table is asked.
PAGE* own_page_of(const ENTITY* e) {
  const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(e) - reinterpret_cast<std::uintptr_t>(hx_entity_base);
  if (!hx_entity_base || offset >= hx_entity_range_bytes) return nullptr;
  return reinterpret_cast<PAGE*>(hx_entity_base + (offset & ~(page_bytes - 1)));
}

void enter(const ENTITY* e) {
  ++live;
  if (PAGE* pg = own_page_of(e)) {
    const std::size_t bit = pg->slot_of(e);
    pg->live()[bit / 64] |= std::uint64_t(1) << (bit % 64);
  } else {
    pools().others.insert(e);
  }
}

void leave(const ENTITY* e) {
  --live;
  if (PAGE* pg = own_page_of(e)) {
    const std::size_t bit = pg->slot_of(e);
    const std::uint64_t mask = std::uint64_t(1) << (bit % 64);
    pg->live()[bit / 64] &= ~mask;
    if (pg->handled && (pg->handled[bit / 64] & mask)) {
      pg->handled[bit / 64] &= ~mask;
      pools().serials.erase(e);
    }
  } else {
    POOLS& P = pools();
    P.others.erase(e);
    if (!P.serials.empty()) P.serials.erase(e);
  }
}

}  // namespace

ENTITY::ENTITY() { enter(this); }
ENTITY::ENTITY(const ENTITY&) { enter(this); }
ENTITY::~ENTITY() { leave(this); }

bool ENTITY::is_live(const void* address) {
  if (!address) return false;
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  if (PAGE* pg = page_of(address)) {
    const std::size_t offset = a - reinterpret_cast<std::uintptr_t>(pg);
    if (offset < pg->first || (offset - pg->first) % pg->slot) return false;
    const std::size_t bit = pg->slot_of(address);
    return (pg->live()[bit / 64] >> (bit % 64)) & 1u;
  }
  return pools().others.contains(address);
}

size_t ENTITY::live_count() { return live; }

std::uint64_t ENTITY::handle_serial(const ENTITY* e) {
  if (!is_live(e)) return 0;
  POOLS& P = pools();
  auto [it, added] = P.serials.try_emplace(e, 0);
  if (added) {
    it->second = ++P.last_serial;
    if (PAGE* pg = page_of(e)) {
      const std::size_t bit = pg->slot_of(e);
      if (!pg->handled) {
        pg->handled = static_cast<std::uint64_t*>(std::calloc(pg->words, sizeof(std::uint64_t)));
        if (!pg->handled) {
          P.serials.erase(it);
          throw std::bad_alloc();
        }
      }
      pg->handled[bit / 64] |= std::uint64_t(1) << (bit % 64);
    }
  }
  return it->second;
}

std::uint64_t ENTITY::handle_serial_of(const void* address) {
  if (!is_live(address)) return 0;
  const auto& serials = pools().serials;
  const auto it = serials.find(address);
  return it == serials.end() ? 0 : it->second;
}
