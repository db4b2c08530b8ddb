// boxtree.h: box trees that find the objects whose boxes meet a query box
// without testing every object. Two kinds of object: the faces of a body
// (BOXED_FACE, for the Lisp box functions in box_lisp.cpp) and the facets of a
// mesh body with their nearest model face (BOXED_FACET, for the deviation
// measurement of the mesh quality studies).
//
// A tree is built once from a flat list (OBJECT_BOXES) by splitting it into
// octants around the mean box centre until no part holds more than eight
// objects, then queried any number of times. A set that the split would leave
// in one octant (equal centres, or a mean that rounds onto a centre) stays
// one leaf of more than eight objects, so the build ends for any input.
//
// Underneath, a whole tree is flat: its nodes in one vector with 32-bit child
// indices (numbered level by level, so a child comes after its parent) and
// its objects in another, each leaf a contiguous range in the order of a
// depth-first walk (octants ascending, list order inside a leaf). Building
// and walking run in loops over explicit levels and stacks, so a degenerate
// input deepens no C++ stack. A query's answers do not depend on how objects
// were split: every node's superbox holds the boxes of all objects below it.
// A build over many objects shares its passes with worker threads
// (worker_threads.h); every split, leaf and superbox is the one a single
// thread makes.
//
// Not here: changes of the objects' boxes after the build (an object keeps
// the box it had when it was wrapped), ownership of host faces, queries from
// several threads (the counters of boxes tested are plain).
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/scan.h"
#include "support/huge_pages.h"
#include "zorvex/core/src/worker_threads.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>


class BODY;
class FACE;

// An object with a box, as the trees store it (by value).
class BOXED_OBJECT {
public:
  virtual ~BOXED_OBJECT() = default;
  virtual const BOX3& get_box() const = 0;

protected:
  BOXED_OBJECT() = default;
  BOXED_OBJECT(const BOXED_OBJECT&) = default;
  BOXED_OBJECT& operator=(const BOXED_OBJECT&) = default;
};

// A face of a body and its bounding box. The box is asked of the face once,
// when it is wrapped, so a query reads it without reaching into the host.
class BOXED_FACE final : public BOXED_OBJECT {
public:
  explicit BOXED_FACE(FACE* face);
  BOXED_FACE(FACE* face, const BOX3& box) : m_face(face), m_box(box) {}
  const BOX3& get_box() const override { return m_box; }
  FACE* get_face() const { return m_face; }

private:
  FACE* m_face;
  BOX3 m_box;
};

// A facet of a mesh body with the nearest model face found so far.
class BOXED_FACET final : public BOXED_OBJECT {
public:
  explicit BOXED_FACET(FACE* facet);
  BOXED_FACET(FACE* facet, const BOX3& box) : m_facet(facet), m_box(box) {}
  const BOX3& get_box() const override { return m_box; }

  FACE* get_facet() const { return m_facet; }
  FACE* get_model_face() const { return m_model_face; }  // null when none
  double get_distance_to_model_face() const { return m_distance; }  // +infinity when none

  // Keeps face and distance only when distance is strictly smaller than the
  // stored one, so among equal distances the face offered first stays; a NaN
  // distance changes nothing. Answers whether it kept them.
  bool update_model_face(FACE* face, double distance) {
    if (!(distance < m_distance)) return false;
    m_model_face = face;
    m_distance = distance;
    return true;
  }

private:
  FACE* m_facet;
  FACE* m_model_face = nullptr;
  double m_distance = qo_plus_infinity;
  BOX3 m_box;
};

// What every node of a tree answers. The std::function forms serve callers
// that hold a node by its base; the trees also take any callable directly.
template <class T>
class BOXTREE_NODE_BASE {
public:
  using FUNCTION = std::function<void(T&)>;

  virtual ~BOXTREE_NODE_BASE() = default;
  // Calls f for every object whose box meets query (touching boxes meet).
  virtual void collisions(const BOX3& query, FUNCTION f) = 0;
  // Calls f for every object, in the order of a depth-first walk.
  virtual void for_each(FUNCTION f) = 0;

  BOX3 get_superbox() const { return m_superbox; }

protected:
  BOXTREE_NODE_BASE() = default;
  explicit BOXTREE_NODE_BASE(const BOX3& superbox) : m_superbox(superbox) {}
  BOX3 m_superbox;
};

template <class T>
class BOXTREE_NODE;

// A flat list of boxed objects in insertion order: the input of a tree.
// Invariant: the centre sum is the sum of the box centres of the objects in
// the list (zero when empty), added in list order. The appends of
// append_shared are added when the sum is next read or changed: a tree
// takes the objects without it.
template <class T>
class OBJECT_BOXES : public BOXTREE_NODE_BASE<T> {
public:
  using typename BOXTREE_NODE_BASE<T>::FUNCTION;

  OBJECT_BOXES() = default;
  // For lists whose superbox is known beforehand (a body's bound).
  explicit OBJECT_BOXES(const BOX3& superbox) : BOXTREE_NODE_BASE<T>(superbox) {}

  // Room for n more objects; a list of millions is backed by huge pages
  // (huge_pages.h), since each fresh 4 KiB page would cost a fault, and with
  // workers the fresh room is faulted in on them (zvx_prefault).
  void reserve(std::size_t n, unsigned workers = 0);

  // Appends a copy; the superbox grows to hold its box.
  void add_boxed_entity(const T& o) {
    m_objects.push_back(o);
    this->m_superbox |= o.get_box();
    settle_sum();
  }
  // Appends make(0), ..., make(n - 1) without touching the superbox, made
  // on workers threads beside the calling one (worker_threads.h) into room
  // faulted in on them; their centres join the centre sum in list order when
  // it is next read or changed, so the list is the one n appends make.
  template <class MAKE>
  void append_shared(std::size_t n, unsigned workers, MAKE&& make);
  // Appends a copy without touching the superbox (derived lists that set it
  // beforehand).
  void add_boxed_object_direct(const T& o) {
    m_objects.push_back(o);
    settle_sum();
  }

  uint64_t get_size() const { return m_objects.size() - m_head; }
  bool empty() const { return get_size() == 0; }
  T& peek() { return m_objects[m_head]; }
  const T& object(std::size_t i) const { return m_objects[m_head + i]; }  // the i-th of the list
  void pop() {
    settle_sum();
    m_centre_sum -= to_vector(m_objects[m_head].get_box().centre());
    if (++m_head == m_objects.size()) clear_objects();
  }
  // The mean box centre; NaN components for an empty list.
  POSITION3 get_center_of_gravity() const {
    if (empty()) return {qo_nan, qo_nan, qo_nan};
    settle_sum();
    return to_position(m_centre_sum / static_cast<double>(get_size()));
  }

  void collisions(const BOX3& query, FUNCTION f) override { this->template collisions<FUNCTION&>(query, f); }
  template <class F>
  void collisions(const BOX3& query, F&& f) {
    for (std::size_t i = m_head; i < m_objects.size(); ++i)
      if (m_objects[i].get_box().overlaps(query)) f(m_objects[i]);
  }
  void for_each(FUNCTION f) override { this->template for_each<FUNCTION&>(f); }
  template <class F>
  void for_each(F&& f) {
    for (std::size_t i = m_head; i < m_objects.size(); ++i) f(m_objects[i]);
  }

private:
  friend class BOXTREE_NODE<T>;
  void clear_objects() {
    m_objects.clear();
    m_head = 0;
    m_summed = 0;
    m_centre_sum = null_vector3;
  }
  void settle_sum() const {
    for (; m_summed < m_objects.size(); ++m_summed) m_centre_sum += to_vector(m_objects[m_summed].get_box().centre());
  }
  // Moves the objects out in list order; the list is empty afterwards.
  std::vector<T> take_objects() {
    std::vector<T> out;
    if (m_head == 0) {
      out = std::move(m_objects);
    } else {
      out.assign(std::make_move_iterator(m_objects.begin() + static_cast<std::ptrdiff_t>(m_head)),
                 std::make_move_iterator(m_objects.end()));
    }
    m_objects = {};
    clear_objects();
    return out;
  }

  std::vector<T> m_objects;  // [m_head, end) is the list
  std::size_t m_head = 0;
  mutable std::size_t m_summed = 0;  // the objects before it are in the centre sum
  mutable VECTOR3 m_centre_sum;
};

template <class T>
void OBJECT_BOXES<T>::reserve(std::size_t n, unsigned workers) {
  if (m_objects.capacity() >= m_head + n) return;
  m_objects.reserve(m_head + n);
  T* room = m_objects.data() + m_objects.size();
  const std::size_t bytes = (m_objects.capacity() - m_objects.size()) * sizeof(T);
  hx_advise_huge_pages(room, bytes);
  zvx_prefault(room, bytes, workers);
}

template <class T>
template <class MAKE>
void OBJECT_BOXES<T>::append_shared(std::size_t n, unsigned workers, MAKE&& make) {
  if (n == 0) return;
  workers = zvx_workers_for(n, workers);
  const std::size_t first = m_objects.size();
  reserve(m_objects.size() - m_head + n, workers);
  m_objects.resize(first + n, make(0));
  zvx_parallel_chunks(
      n - 1, 4096, workers,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin + 1; i < end + 1; ++i) m_objects[first + i] = make(i);
      },
      [] {});
}

// The root of a built tree, holding the whole tree. Node 0 is the root and
// always an inner node (also for eight objects or fewer, and for none).
template <class T>
class BOXTREE_NODE : public BOXTREE_NODE_BASE<T> {
public:
  using typename BOXTREE_NODE_BASE<T>::FUNCTION;
  static constexpr uint32_t leaf_capacity = 8;
  static constexpr uint32_t no_child = 0;  // the root is nobody's child

  // One node of the flat tree. An inner node has children (indices into the
  // node vector, no_child for an empty octant) and a split point; a leaf has
  // the range [first, first + count) of the object vector.
  struct NODE {
    BOX3 superbox;
    POSITION3 split{qo_nan, qo_nan, qo_nan};
    std::array<uint32_t, 8> child{};
    uint32_t first = 0;
    uint32_t count = 0;
    bool leaf = false;
  };

  // Builds the tree from the list's objects and empties the list. Without
  // superboxes (a caller that wants the objects' order only) the nodes'
  // superboxes stay empty and the root's is the list's, until the first
  // query or make_superboxes makes them.
  explicit BOXTREE_NODE(OBJECT_BOXES<T>& list, bool superboxes = true);
  // The nodes' superboxes, each the union below it (the root's also holds
  // the list's superbox); nothing when made already.
  void make_superboxes();

  void collisions(const BOX3& query, FUNCTION f) override { this->template collisions<FUNCTION&>(query, f); }
  template <class F>
  void collisions(const BOX3& query, F&& f);
  void for_each(FUNCTION f) override { this->template for_each<FUNCTION&>(f); }
  template <class F>
  void for_each(F&& f) {
    for (T& o : m_objects) f(o);  // the object vector is in depth-first order
  }

  POSITION3 get_split_point() const { return m_nodes[0].split; }
  // The flat tree, for inspection.
  const std::vector<NODE>& nodes() const { return m_nodes; }
  const std::vector<T>& objects() const { return m_objects; }
  // The objects in depth-first order, for callers that keep per-object
  // answers in them (a part of the tree each, on several threads).
  std::vector<T>& objects() { return m_objects; }
  // Boxes tested by queries so far (superboxes and object boxes), and
  // objects reported: the measure of how much a query saves.
  uint64_t boxes_tested() const { return m_boxes_tested; }
  uint64_t boxes_hit() const { return m_boxes_hit; }

private:
  std::vector<NODE> m_nodes;
  std::vector<T> m_objects;
  BOX3 m_list_box;
  bool m_superboxes = false;
  uint64_t m_boxes_tested = 0;
  uint64_t m_boxes_hit = 0;
};

template <class T>
template <class F>
void BOXTREE_NODE<T>::collisions(const BOX3& query, F&& f) {
  make_superboxes();
  ++m_boxes_tested;
  if (!m_nodes[0].superbox.overlaps(query)) return;
  std::vector<uint32_t> stack{0};
  while (!stack.empty()) {
    const NODE& n = m_nodes[stack.back()];
    stack.pop_back();
    if (n.leaf) {
      for (uint32_t k = n.first; k < n.first + n.count; ++k) {
        ++m_boxes_tested;
        if (m_objects[k].get_box().overlaps(query)) {
          ++m_boxes_hit;
          f(m_objects[k]);
        }
      }
      continue;
    }
    // Pushed from octant 7 down, so they are walked from octant 0 up.
    for (unsigned i = 8; i-- > 0;) {
      const uint32_t c = n.child[i];
      if (c == no_child) continue;
      ++m_boxes_tested;
      if (m_nodes[c].superbox.overlaps(query)) stack.push_back(c);
    }
  }
}

// The build is compiled once, in boxtree.cpp, for the two kinds of boxed
// objects.
extern template class BOXTREE_NODE<BOXED_FACE>;
extern template class BOXTREE_NODE<BOXED_FACET>;

// The objects wanted (ascending positions in a list of n objects whose
// boxes box_of gives) in the order a tree built from that list holds them
// (BOXTREE_NODE::objects), found without building the whole tree: only the
// ranges that hold a wanted object are divided, so a few cost little more
// than the root's pass. box_of is asked once per object, on workers threads
// beside the calling one (worker_threads.h).
std::vector<uint32_t> boxtree_order_of(std::size_t n, const std::function<BOX3(std::size_t)>& box_of,
                                       const std::vector<uint32_t>& wanted, unsigned workers);

// The handle of a whole tree; owns it.
template <class T>
class OBJECT_BOXTREE {
public:
  // Builds the tree from the list's objects and empties the list.
  explicit OBJECT_BOXTREE(OBJECT_BOXES<T>& list, bool superboxes = true)
      : m_root(std::make_unique<BOXTREE_NODE<T>>(list, superboxes)) {}
  // No tree: finds and visits nothing, and has no root.
  OBJECT_BOXTREE() = default;

  template <class F>
  void collisions(const BOX3& query, F&& f) {
    if (m_root) m_root->collisions(query, std::forward<F>(f));
  }
  template <class F>
  void for_each(F&& f) {
    if (m_root) m_root->for_each(std::forward<F>(f));
  }
  BOXTREE_NODE<T>* get_root() const { return m_root.get(); }

private:
  std::unique_ptr<BOXTREE_NODE<T>> m_root;
};

// The faces of a body, one boxed face per face in the body's scan order;
// superbox: the body's bound.
class FACE_BOXES : public OBJECT_BOXES<BOXED_FACE> {
public:
  explicit FACE_BOXES(BODY* body);

private:
  static SCAN_CNTRL face_box_collector(FACE* face, void* list);
};

// The facets of a mesh body, one boxed facet per face in the body's scan
// order; superbox: the body's bound (BODY::bound, the union of the same face
// boxes in the same order, without a second walk). The boxes of a large body
// are worked out on workers threads beside the calling one
// (worker_threads.h); each is the face's own, so the list is the same.
class FACET_BOXES : public OBJECT_BOXES<BOXED_FACET> {
public:
  FACET_BOXES() = default;
  explicit FACET_BOXES(const BOX3& superbox) : OBJECT_BOXES<BOXED_FACET>(superbox) {}
  explicit FACET_BOXES(BODY* body);
  FACET_BOXES(BODY* body, unsigned workers);
};

// The faces of a body in its scan order, listed once, and their bound: the
// union of their boxes in that order, as BODY::bound makes it, taken in
// ranges on workers threads beside the calling one (worker_threads.h). For
// passes that read each face where it is instead of keeping its box.
class BODY_FACE_LIST {
public:
  BODY_FACE_LIST(BODY* body, unsigned workers);
  std::size_t size() const { return m_faces.size(); }
  FACE* operator[](std::size_t i) const { return m_faces[i]; }
  const BOX3& bound() const { return m_bound; }

private:
  std::vector<FACE*> m_faces;
  BOX3 m_bound;
};
