// coedge_set.h: the set of coedges that leave a mesh vertex. MESH_VERTEX owns
// one; the mesh model and its repair ask it for membership and walk it.
// A vertex of a triangle mesh has about six outgoing coedges, so the set keeps
// up to six in place, a few more in a small array, and only turns into an
// open-addressing hash table for large fans; that spares a heap allocation per
// vertex and keeps a fan of thousands from going quadratic.
// Iteration order is unspecified and changes when the set changes; callers
// that modify the set while walking it must copy it first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

class MESH_POLYGON_COEDGE;

class COEDGE_SET {
public:
  using value_type = MESH_POLYGON_COEDGE*;

  COEDGE_SET() = default;
  ~COEDGE_SET();
  COEDGE_SET(const COEDGE_SET&) = delete;
  COEDGE_SET& operator=(const COEDGE_SET&) = delete;

  // False when c was in the set already.
  bool insert(value_type c);
  // False when c was not in the set.
  bool erase(value_type c);
  bool contains(value_type c) const;
  // Makes room for n members in all, so that a bulk move grows the set once.
  void reserve(std::size_t n);
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }

  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = MESH_POLYGON_COEDGE*;
    using difference_type = std::ptrdiff_t;
    using pointer = value_type const*;
    using reference = value_type;

    iterator() = default;
    iterator(value_type const* p, value_type const* end) : m_p(p), m_end(end) { skip(); }
    value_type operator*() const { return *m_p; }
    iterator& operator++() { ++m_p; skip(); return *this; }
    iterator operator++(int) { iterator old = *this; ++*this; return old; }
    bool operator==(const iterator& o) const { return m_p == o.m_p; }
  private:
    void skip() { while (m_p != m_end && !*m_p) ++m_p; }
    value_type const* m_p = nullptr;
    value_type const* m_end = nullptr;
  };
  iterator begin() const { return {m_data, m_data + slots()}; }
  iterator end() const { return {m_data + slots(), m_data + slots()}; }

private:
  static constexpr std::uint32_t inline_capacity = 6;
  static constexpr std::uint32_t linear_capacity = 16;  // beyond this: hashed

  bool hashed() const { return m_cap > linear_capacity; }
  std::uint32_t slots() const { return hashed() ? m_cap : m_size; }
  std::uint32_t home(value_type c) const;
  void grow();
  void rebuild(std::uint32_t cap);
  void hash_insert(value_type c);

  value_type* m_data = m_inline;
  std::uint32_t m_size = 0;
  std::uint32_t m_cap = inline_capacity;
  value_type m_inline[inline_capacity] = {};
};
