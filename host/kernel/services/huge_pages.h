// huge_pages.h: advice that a large buffer about to be filled be backed by
// huge pages. Filling fresh memory page by page costs a fault per 4 KiB, and
// on virtual machines those faults cost more than the writing; a buffer of
// a whole mesh (hundreds of MB) then takes a second before its first use.
// Callers: the STL export (facets and the file's bytes), the 3MF save (the
// re-read mesh and the package's bytes), the cylinder growth's point lists.
// Not here: allocation; the buffer stays its allocator's.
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
