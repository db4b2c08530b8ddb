// copy_faces.h: copying chosen faces of a body into a new body, and the two
// containers the copy is asked with: ENTITY_TABLE (entities in the order they
// were added, each once) and ANYPTR_DICTIONARY (address to address).
// Callers: the module's deviation measurement; tests.
// Not here: copies of attributes or subshells (the copy is one shell).
#pragma once

#include "support/address_set.h"
#include "host/kernel/brep/brep.h"

#include <cstddef>
#include <unordered_map>
#include <vector>

template <class T>
class ENTITY_TABLE {
public:
  // True when e was not in the table yet.
  bool add(T* e) {
    if (!m_set.insert(e)) return false;
    m_items.push_back(e);
    return true;
  }
  bool contains(const T* e) const { return m_set.contains(e); }
  int count() const { return static_cast<int>(m_items.size()); }
  T* operator[](int i) const { return m_items[static_cast<std::size_t>(i)]; }

private:
  std::vector<T*> m_items;
  ADDRESS_SET m_set;
};

class ANYPTR_DICTIONARY {
public:
  explicit ANYPTR_DICTIONARY(std::size_t initial_size = 0) { m_map.reserve(initial_size); }
  void set(const void* key, void* value) { m_map[key] = value; }
  // Null when key has no entry.
  void* lookup(const void* key) const {
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : it->second;
  }
  std::size_t size() const { return m_map.size(); }

private:
  std::unordered_map<const void*, void*> m_map;
};

// Called with each face and its copy; accepted for callers that pass one.
using COPY_FACES_CALLBACK = void (*)(FACE* original, FACE* copy, void* data);

// Copies faces (in table order) into one shell of a new body at the
// resolution and placement of the first face's body. Each copy shares its
// surface (one more reference) and its edges' curves; edges and vertices met
// by several copied faces are copied once, so an edge's ring holds only
// copies. dict maps every face, edge and vertex copied to its copy. The cost
// follows the faces copied, never the source body's size. An empty table
// fails (qrm_info_ptr, errno 2) and out stays null.
MOD_INFO* copy_faces(const ENTITY_TABLE<FACE>& faces, ANYPTR_DICTIONARY& dict, BODY*& out,
                     COPY_FACES_CALLBACK callback = nullptr, void* data = nullptr);
