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
// indices and its objects in another, each leaf a contiguous range in the
// order of a depth-first walk (octants ascending, list order inside a leaf).
// Building and walking run in loops over explicit stacks, so a degenerate
// input deepens no C++ stack. A query's answers do not depend on how objects
// were split: every node's superbox holds the boxes of all objects below it.
//
// Not here: changes of the objects' boxes after the build (an object keeps
// the box it had when it was wrapped), ownership of host faces, threads.
#pragma once

#include "host/kernel/geometry.h"
#include "host/kernel/scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include <sys/mman.h>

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
// the list (zero when empty).
template <class T>
class OBJECT_BOXES : public BOXTREE_NODE_BASE<T> {
public:
  using typename BOXTREE_NODE_BASE<T>::FUNCTION;

  OBJECT_BOXES() = default;
  // For lists whose superbox is known beforehand (a body's bound).
  explicit OBJECT_BOXES(const BOX3& superbox) : BOXTREE_NODE_BASE<T>(superbox) {}

  void reserve(std::size_t n) { m_objects.reserve(m_head + n); }

  // Appends a copy; the superbox grows to hold its box.
  void add_boxed_entity(const T& o) {
    m_objects.push_back(o);
    this->m_superbox |= o.get_box();
    m_centre_sum += to_vector(o.get_box().centre());
  }
  // Appends a copy without touching the superbox (derived lists that set it
  // beforehand).
  void add_boxed_object_direct(const T& o) {
    m_objects.push_back(o);
    m_centre_sum += to_vector(o.get_box().centre());
  }

  uint64_t get_size() const { return m_objects.size() - m_head; }
  bool empty() const { return get_size() == 0; }
  T& peek() { return m_objects[m_head]; }
  void pop() {
    m_centre_sum -= to_vector(m_objects[m_head].get_box().centre());
    if (++m_head == m_objects.size()) clear_objects();
  }
  // The mean box centre; NaN components for an empty list.
  POSITION3 get_center_of_gravity() const {
    if (empty()) return {qo_nan, qo_nan, qo_nan};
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
    m_centre_sum = null_vector3;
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
  VECTOR3 m_centre_sum;
};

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

  // Builds the tree from the list's objects and empties the list.
  explicit BOXTREE_NODE(OBJECT_BOXES<T>& list);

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
  // Boxes tested by queries so far (superboxes and object boxes), and
  // objects reported: the measure of how much a query saves.
  uint64_t boxes_tested() const { return m_boxes_tested; }
  uint64_t boxes_hit() const { return m_boxes_hit; }

private:
  std::vector<NODE> m_nodes;
  std::vector<T> m_objects;
  uint64_t m_boxes_tested = 0;
  uint64_t m_boxes_hit = 0;
};

namespace boxtree_detail {
// Scratch memory for a build, mapped with huge-page advice: a build over
// millions of objects touches hundreds of megabytes once, and with small
// pages the page faults cost more than the build's own work.
template <class U>
class SCRATCH {
public:
  explicit SCRATCH(std::size_t n) : m_bytes(std::max<std::size_t>(n, 1) * sizeof(U)) {
    void* p = mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    madvise(p, m_bytes, MADV_HUGEPAGE);
#endif
    m_data = static_cast<U*>(p);
  }
  ~SCRATCH() { munmap(m_data, m_bytes); }
  SCRATCH(const SCRATCH&) = delete;
  SCRATCH& operator=(const SCRATCH&) = delete;
  U* get() const { return m_data; }
  U& operator[](std::size_t i) const { return m_data[i]; }

private:
  std::size_t m_bytes;
  U* m_data;
};

// What the build moves around in place of the objects: box and number. The
// centre is worked out as BOX3::centre does, so it is the same number.
struct ITEM {
  double lo[3], hi[3];
  uint32_t index;
  double c(int a) const { return 0.5 * (lo[a] + hi[a]); }
};
// Sums of the finite centres and the union of the boxes of a set of items.
struct SUMMARY {
  double sum[3] = {0, 0, 0};
  uint32_t finite = 0;
  INTERVAL range[3];

  void add(const ITEM& it) {
    const double c[3] = {it.c(0), it.c(1), it.c(2)};
    if (std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2])) {
      for (int a = 0; a < 3; ++a) sum[a] += c[a];
      ++finite;
    }
    for (int a = 0; a < 3; ++a) {  // an empty box is (+inf, -inf): no change
      if (it.lo[a] < range[a].low) range[a].low = it.lo[a];
      if (it.hi[a] > range[a].high) range[a].high = it.hi[a];
    }
  }
  // The mean of the finite centres; NaN when there is none.
  POSITION3 mean() const {
    if (!finite) return {qo_nan, qo_nan, qo_nan};
    return {sum[0] / finite, sum[1] / finite, sum[2] / finite};
  }
  BOX3 box() const { return BOX3(range[0], range[1], range[2]); }
};
}  // namespace boxtree_detail

// Each step takes a range of items from one buffer, counts them by octant of
// the split point and scatters them (stably) into the same range of the
// other buffer, summing each octant's centres and boxes on the way; so every
// level costs two sequential passes and no child needs a pass of its own for
// its mean or superbox.
template <class T>
BOXTREE_NODE<T>::BOXTREE_NODE(OBJECT_BOXES<T>& list) {
  using boxtree_detail::ITEM;
  using boxtree_detail::SUMMARY;
  const BOX3 list_box = list.get_superbox();
  std::vector<T> input = list.take_objects();
  if (input.size() >= UINT32_MAX) throw std::length_error("box tree: too many objects");
  const uint32_t n = static_cast<uint32_t>(input.size());

  boxtree_detail::SCRATCH<ITEM> buffer[2] = {boxtree_detail::SCRATCH<ITEM>(n),
                                               boxtree_detail::SCRATCH<ITEM>(n)};
  SUMMARY all;
  for (uint32_t i = 0; i < n; ++i) {
    const BOX3& b = input[i].get_box();
    const POSITION3 lo = b.low(), hi = b.high();  // (+inf, -inf) when empty
    buffer[0][i] = {{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}, i};
    all.add(buffer[0][i]);
  }
  boxtree_detail::SCRATCH<uint32_t> order(n);  // object index at each final position

  m_nodes.reserve(n / 2 + 1);
  m_nodes.emplace_back();
  m_nodes[0].superbox = list_box | all.box();
  this->m_superbox = m_nodes[0].superbox;

  auto octant_of = [](const ITEM& it, const POSITION3& s) {
    // Lowest octant whose closed box holds the centre: a coordinate on the
    // split plane goes low; a NaN coordinate goes low too, so nothing is lost.
    return (it.c(0) > s.x ? 1u : 0u) | (it.c(1) > s.y ? 2u : 0u) | (it.c(2) > s.z ? 4u : 0u);
  };
  auto make_leaf = [&](uint32_t node, int in, uint32_t b, uint32_t e) {
    NODE& leaf = m_nodes[node];
    leaf.leaf = true;
    leaf.first = b;
    leaf.count = e - b;
    for (uint32_t k = b; k < e; ++k) order[k] = buffer[in][k].index;
  };

  struct TASK {
    uint32_t node, begin, end;
    int in;  // the buffer holding the range
    POSITION3 split;
  };
  std::vector<TASK> work{{0, 0, n, 0, all.mean()}};
  while (!work.empty()) {
    const TASK t = work.back();
    work.pop_back();
    const ITEM* src = buffer[t.in].get();
    ITEM* dst = buffer[1 - t.in].get();
    uint32_t count[8] = {};
    for (uint32_t k = t.begin; k < t.end; ++k) ++count[octant_of(src[k], t.split)];
    const uint32_t size = t.end - t.begin;
    if (t.node != 0 && size != 0 && *std::max_element(count, count + 8) == size) {
      // A split would leave the set as it is: it stays one leaf.
      make_leaf(t.node, t.in, t.begin, t.end);
      continue;
    }
    m_nodes[t.node].split = t.split;
    uint32_t start[8], fill[8];
    for (uint32_t i = 0, s = t.begin; i < 8; ++i) start[i] = fill[i] = s, s += count[i];
    SUMMARY part[8];
    for (uint32_t k = t.begin; k < t.end; ++k) {
      const unsigned o = octant_of(src[k], t.split);
      dst[fill[o]++] = src[k];
      part[o].add(src[k]);
    }
    for (unsigned i = 0; i < 8; ++i) {
      if (!count[i]) continue;
      const uint32_t b = start[i], e = start[i] + count[i];
      const uint32_t k = static_cast<uint32_t>(m_nodes.size());
      m_nodes.emplace_back();
      m_nodes[t.node].child[i] = k;
      m_nodes[k].superbox = part[i].box();
      if (count[i] <= leaf_capacity)
        make_leaf(k, 1 - t.in, b, e);
      else
        work.push_back({k, b, e, 1 - t.in, part[i].mean()});
    }
  }
  // Ranges of siblings follow each other in octant order, and each range is
  // divided in place, so this order is the depth-first order of the tree.
  // The objects are put in it in place, cycle by cycle, without a copy.
  constexpr uint32_t placed = UINT32_MAX;
  for (uint32_t k = 0; k < n; ++k) {
    if (order[k] == placed || order[k] == k) continue;
    T held = std::move(input[k]);
    uint32_t j = k;
    for (;;) {
      const uint32_t from = order[j];
      order[j] = placed;
      if (from == k) {
        input[j] = std::move(held);
        break;
      }
      input[j] = std::move(input[from]);
      j = from;
    }
  }
  m_objects = std::move(input);
}

template <class T>
template <class F>
void BOXTREE_NODE<T>::collisions(const BOX3& query, F&& f) {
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

// The handle of a whole tree; owns it.
template <class T>
class OBJECT_BOXTREE {
public:
  // Builds the tree from the list's objects and empties the list.
  explicit OBJECT_BOXTREE(OBJECT_BOXES<T>& list) : m_root(std::make_unique<BOXTREE_NODE<T>>(list)) {}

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
// order; superbox: the body's bound.
class FACET_BOXES : public OBJECT_BOXES<BOXED_FACET> {
public:
  FACET_BOXES() = default;
  explicit FACET_BOXES(const BOX3& superbox) : OBJECT_BOXES<BOXED_FACET>(superbox) {}
  explicit FACET_BOXES(BODY* body);

private:
  static SCAN_CNTRL facet_box_collector(FACE* face, void* list);
};
