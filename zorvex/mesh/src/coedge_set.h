// coedge_set.h: the set of coedges that leave a mesh vertex. MESH_VERTEX owns
// one; the mesh model and its repair ask it for membership and walk it.
// A vertex of a triangle mesh has about six outgoing coedges, so the set keeps
// up to six in place, a few more in a small array, and only turns into an
// open-addressing hash table for large fans; that spares a heap allocation per
// vertex and keeps a fan of thousands from going quadratic.
// Members are walked in the order of their insertion, an erased member's place
// taken by the last one, at every size: the table only indexes the members,
// so no walk depends on where the coedges lie in memory. Callers that modify
// the set while walking it must copy it first.
#pragma once

#include <cstddef>
#include <cstdint>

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

  using iterator = value_type const*;
  iterator begin() const { return m_data; }
  iterator end() const { return m_data + m_size; }

private:
  static constexpr std::uint32_t inline_capacity = 6;
  static constexpr std::uint32_t linear_capacity = 16;  // beyond this: hashed

  // Hashed: m_data holds the m_cap members in order, then an index of
  // 2 m_cap slots, each 0 or a member's position + 1.
  bool hashed() const { return m_cap > linear_capacity; }
  std::uint32_t* index() const { return reinterpret_cast<std::uint32_t*>(m_data + m_cap); }
  std::uint32_t mask() const { return 2 * m_cap - 1; }
  std::uint32_t home(value_type c) const;
  // The index slot of member c, or of the empty slot that ends its probe run.
  std::uint32_t slot_of(value_type c) const;
  void grow();
  void rebuild(std::uint32_t cap);

  value_type* m_data = m_inline;
  std::uint32_t m_size = 0;
  std::uint32_t m_cap = inline_capacity;
  value_type m_inline[inline_capacity] = {};
};
