// huge_pages.h: advice that a large buffer about to be filled be backed by
// huge pages. Filling fresh memory page by page costs a fault per 4 KiB, and
// on virtual machines those faults cost more than the writing; a buffer of
// a whole mesh (hundreds of MB) then takes a second before its first use.
// Callers: the STL export (facets and the file's bytes), the 3MF save (the
// re-read mesh and the package's bytes), the cylinder growth's point lists.
// Also the pools' pages (hx_map_huge_page): 2 MiB each, faulted in ahead,
// and memory mapped whole with the advice (hx_map_advised): the entity and
// block pools, the vertex grid's table and a box-tree build's scratch. Those
// are walked in file or shell order, not in memory order, and with 4 KiB
// pages their TLB misses cost as much as their cache misses.
// Not here: which buffers are large enough to ask; their owners decide.
#pragma once

#include <cstddef>
#include <string>

// Advises the whole 2 MiB pages inside [p, p + bytes); smaller buffers, and
// systems without the advice, are left as they are. Call it before the
// buffer is written: pages already touched keep their size.
void hx_advise_huge_pages(const void* p, std::size_t bytes);

// Grows the capacity of bytes to at least n, at least doubling it; the new
// buffer is advised before the old bytes are copied into it.
void hx_reserve_advised(std::string& bytes, std::size_t n);

// bytes of zeroed memory mapped directly, aligned to alignment (a power of
// two), with huge-page advice; null when the system has none.
void* hx_map_aligned(std::size_t bytes, std::size_t alignment);

// bytes of zeroed memory mapped directly, with huge-page advice; given back
// with hx_unmap_advised. Throws std::bad_alloc when the system has none.
void* hx_map_advised(std::size_t bytes);
// Gives back bytes at p from hx_map_advised or hx_map_aligned.
void hx_unmap_advised(void* p, std::size_t bytes) noexcept;

// A fresh page of 2 MiB, aligned to its size, zeroed, with huge-page advice.
// A thread of its own faults pages in ahead of the takers: on a virtual
// machine that hands free memory back to its host, the first write to such
// a page waits for the host, ten to twenty times the clearing, and the
// pools take their pages in bursts (a boundary pass makes its edges by the
// hundred MB). How far ahead doubles whenever a taker finds none ready;
// what is ready but untaken for a second goes back to the system.
void* hx_map_huge_page();
// Gives a page from hx_map_huge_page back to the system.
void hx_unmap_huge_page(void* page) noexcept;
// A page from hx_map_huge_page if one is faulted in and ready, else null:
// for callers that map their own and can move pages under it.
void* hx_take_ready_huge_page();
