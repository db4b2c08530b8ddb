// thread_heap.h: memory a library will take from a thread's heap made ready
// ahead. A library that allocates a large structure in small blocks through
// malloc (lib3mf's paged vectors, a 4 KiB block at a time) makes the
// thread's arena grow page by page; on a virtual machine each fresh page's
// first write costs more than the library's own work on it, even when the
// page was faulted in beforehand (the hypervisor maps it on first use).
// Callers: the 3MF save's follower, before lib3mf takes the mesh up.
// Not here: memory we allocate ourselves (huge_pages.h serves that).
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

// Made on the thread that is to allocate about bytes: its malloc arena is
// grown to hold them and the memory given back to it; while this lives, a
// thread of its own faults that memory in and touches it page by page in
// the order the allocating thread takes it (it soon runs ahead: it does
// nothing else). Content and results never change; where the allocator does
// not work as expected, it costs only its time and the pages stay with the
// arena until trimmed.
class HX_READIED_HEAP {
public:
  explicit HX_READIED_HEAP(std::size_t bytes) noexcept;
  // Stops the touching where it is.
  ~HX_READIED_HEAP();
  HX_READIED_HEAP(const HX_READIED_HEAP&) = delete;
  HX_READIED_HEAP& operator=(const HX_READIED_HEAP&) = delete;

private:
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_thread;  // none where nothing is to be touched
};
