// boxtree.cpp: the build of the box trees, compiled once for boxed faces
// and boxed facets, and the parts that reach into host faces and bodies: the
// boxes of faces and the flat lists of a body's faces. Queries stay templates
// in boxtree.h, so a callback is inlined into the walk.
#include "zorvex/geo/src/boxtree.h"

#include "host/kernel/brep/brep.h"
#include "support/huge_pages.h"

#include <new>

BOXED_FACE::BOXED_FACE(FACE* face) : m_face(face), m_box(face->bounding_box()) {}

BOXED_FACET::BOXED_FACET(FACE* facet) : m_facet(facet), m_box(facet->bounding_box()) {}

FACE_BOXES::FACE_BOXES(BODY* body) : OBJECT_BOXES<BOXED_FACE>(body->bound()) {
  body->scan_faces(&FACE_BOXES::face_box_collector, this);  // the scan cannot fail here
}

SCAN_CNTRL FACE_BOXES::face_box_collector(FACE* face, void* list) {
  static_cast<FACE_BOXES*>(list)->add_boxed_object_direct(BOXED_FACE(face));
  return SCAN_CONTINUE;
}

FACET_BOXES::FACET_BOXES(BODY* body) : OBJECT_BOXES<BOXED_FACET>(body->bound()) {
  // Millions of facets: one allocation instead of a doubling series.
  std::uint64_t faces = 0;
  body->scan_shells(
      [](SHELL* s, void* n) {
        *static_cast<std::uint64_t*>(n) += s->number_of_all_faces();
        return SCAN_CONTINUE;
      },
      &faces);
  reserve(faces);
  body->scan_faces(&FACET_BOXES::facet_box_collector, this);
}

SCAN_CNTRL FACET_BOXES::facet_box_collector(FACE* face, void* list) {
  static_cast<FACET_BOXES*>(list)->add_boxed_object_direct(BOXED_FACET(face));
  return SCAN_CONTINUE;
}

namespace boxtree_detail {
// Scratch memory for a build, mapped with huge-page advice (huge_pages.h): a
// build over millions of objects touches hundreds of megabytes once.
template <class U>
class SCRATCH {
public:
  explicit SCRATCH(std::size_t n) : m_bytes(std::max<std::size_t>(n, 1) * sizeof(U)) {
    m_data = static_cast<U*>(hx_map_advised(m_bytes));
  }
  ~SCRATCH() { hx_unmap_advised(m_data, m_bytes); }
  SCRATCH(const SCRATCH&) = delete;
  SCRATCH& operator=(const SCRATCH&) = delete;
  U* get() const { return m_data; }
  U& operator[](std::size_t i) const { return m_data[i]; }

private:
  std::size_t m_bytes;
  U* m_data;
};

// What the build moves around in place of the objects: centre and number.
// The centre is worked out as BOX3::centre does, so it is the same number.
// The boxes stay with the objects: the nodes' superboxes are gathered from
// them once the tree stands, so the two buffers hold only what the splits
// read.
struct ITEM {
  double centre[3];
  uint32_t index;
  double c(int a) const { return centre[a]; }
};
// Sums of the finite centres of a set of items.
struct SUMMARY {
  double sum[3] = {0, 0, 0};
  uint32_t finite = 0;

  void add(const ITEM& it) {
    if (std::isfinite(it.centre[0]) && std::isfinite(it.centre[1]) && std::isfinite(it.centre[2])) {
      for (int a = 0; a < 3; ++a) sum[a] += it.centre[a];
      ++finite;
    }
  }
  // The mean of the finite centres; NaN when there is none.
  POSITION3 mean() const {
    if (!finite) return {qo_nan, qo_nan, qo_nan};
    return {sum[0] / finite, sum[1] / finite, sum[2] / finite};
  }
};
// The union of boxes (an empty box, (+inf, -inf), changes nothing).
struct RANGE {
  INTERVAL range[3];
  void add(const POSITION3& lo, const POSITION3& hi) {
    const double l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int a = 0; a < 3; ++a) {
      if (l[a] < range[a].low) range[a].low = l[a];
      if (h[a] > range[a].high) range[a].high = h[a];
    }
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
  using boxtree_detail::RANGE;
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
    buffer[0][i] = {{0.5 * (lo.x + hi.x), 0.5 * (lo.y + hi.y), 0.5 * (lo.z + hi.z)}, i};
    all.add(buffer[0][i]);
  }
  boxtree_detail::SCRATCH<uint32_t> order(n);  // object index at each final position

  m_nodes.reserve(n / 2 + 1);
  m_nodes.emplace_back();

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

  // Superboxes from the leaves up: a child's index is above its parent's.
  for (std::size_t k = m_nodes.size(); k-- > 0;) {
    NODE& node = m_nodes[k];
    RANGE r;
    if (node.leaf) {
      for (uint32_t i = node.first; i < node.first + node.count; ++i) {
        const BOX3& b = m_objects[i].get_box();
        r.add(b.low(), b.high());
      }
    } else {
      for (const uint32_t c : node.child)
        if (c != no_child) r.add(m_nodes[c].superbox.low(), m_nodes[c].superbox.high());
    }
    node.superbox = r.box();
  }
  m_nodes[0].superbox = list_box | m_nodes[0].superbox;
  this->m_superbox = m_nodes[0].superbox;
}

template class BOXTREE_NODE<BOXED_FACE>;
template class BOXTREE_NODE<BOXED_FACET>;
