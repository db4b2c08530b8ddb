// working_memory.h: scratch buffers that a region's work keeps from one call
// to the next, so that a caller working through many regions allocates them
// once. Only OWNER sees the buffers (PARTS): it declares PARTS, defines it in
// its own .cpp, instantiates WORKING_MEMORY<OWNER, PARTS> there and declares
// that instantiation extern in its header, so that the files that only hold
// a working memory need not see PARTS.
// Empty until OWNER makes its parts (on first use, or at once in a derived
// class's constructor).
#pragma once

#include <memory>

template <class OWNER, class PARTS>
class WORKING_MEMORY {
public:
  WORKING_MEMORY();
  ~WORKING_MEMORY();
  WORKING_MEMORY(const WORKING_MEMORY&) = delete;
  WORKING_MEMORY& operator=(const WORKING_MEMORY&) = delete;

protected:
  friend OWNER;
  std::unique_ptr<PARTS> m_parts;
};

// Both out of the class body (a constructor may destroy the parts as well),
// so that an extern instantiation keeps them from being instantiated where
// PARTS is incomplete.
template <class OWNER, class PARTS>
WORKING_MEMORY<OWNER, PARTS>::WORKING_MEMORY() = default;
template <class OWNER, class PARTS>
WORKING_MEMORY<OWNER, PARTS>::~WORKING_MEMORY() = default;
