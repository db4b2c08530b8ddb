// boxtree.cpp: the build of the box trees, compiled once for boxed faces
// and boxed facets, and the parts that reach into host faces and bodies: the
// boxes of faces and the flat lists of a body's faces. Queries stay templates
// in boxtree.h, so a callback is inlined into the walk.
#include "zorvex/geo/src/boxtree.h"

#include "host/kernel/brep/brep.h"
#include "support/huge_pages.h"
#include "zorvex/geo/src/face_corners.h"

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

FACET_BOXES::FACET_BOXES(BODY* body) : FACET_BOXES(body, zvx_default_workers()) {}

namespace {
// The body's faces in scan order.
std::vector<FACE*> faces_of(BODY* body) {
  std::vector<FACE*> faces;
  body->scan_shells(
      [](SHELL* s, void* n) {
        static_cast<std::vector<FACE*>*>(n)->reserve(static_cast<std::vector<FACE*>*>(n)->capacity() +
                                                     s->number_of_all_faces());
        return SCAN_CONTINUE;
      },
      &faces);
  body->scan_faces(
      [](FACE* f, void* list) {
        static_cast<std::vector<FACE*>*>(list)->push_back(f);
        return SCAN_CONTINUE;
      },
      &faces);
  return faces;
}

// The union of box_of(0), ..., box_of(n - 1) in that order, by ranges on the
// workers and then the ranges' unions in order: of equal bounds a union
// keeps the one met first, and a box with a NaN side is empty and passed
// over, so no bit changes.
template <class BOX_OF>
BOX3 union_in_order(std::size_t n, unsigned workers, BOX_OF&& box_of) {
  constexpr std::size_t range = std::size_t{1} << 16;
  std::vector<BOX3> part((n + range - 1) / range);
  zvx_parallel_chunks(
      n, range, zvx_workers_for(n, workers),
      [&](std::size_t begin, std::size_t end) {
        BOX3 u;
        for (std::size_t i = begin; i < end; ++i) zvx_unite(u, box_of(i));
        part[begin / range] = u;
      },
      [] {});
  BOX3 bound;
  for (const BOX3& u : part) bound |= u;
  return bound;
}
}  // namespace

FACET_BOXES::FACET_BOXES(BODY* body, unsigned workers) {
  const std::vector<FACE*> faces = faces_of(body);
  append_shared(faces.size(), workers, [&](std::size_t i) { return BOXED_FACET(faces[i]); });
  m_superbox = union_in_order(faces.size(), workers, [&](std::size_t i) -> const BOX3& { return object(i).get_box(); });
}

BODY_FACE_LIST::BODY_FACE_LIST(BODY* body, unsigned workers) : m_faces(faces_of(body)) {
  m_bound = union_in_order(m_faces.size(), workers, [&](std::size_t i) { return zvx_face_box(m_faces[i]); });
}

namespace boxtree_detail {
// Scratch memory for a build, mapped with huge-page advice (huge_pages.h): a
// build over millions of objects touches hundreds of megabytes once.
template <class U>
using SCRATCH = ADVISED_ARRAY<U>;

// What the build moves around in place of the objects: centre and number.
// The centre is worked out as BOX3::centre does, so it is the same number.
// The boxes stay with the objects: the nodes' superboxes are gathered from
// them once the tree stands, so the two buffers hold only what the splits
// read.
struct ITEM {
  double centre[3];
  uint32_t index;
  uint32_t wanted = 0;  // an order sought for some objects only (boxtree_order_of): one of them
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

constexpr uint32_t leaf_capacity = 8;

// The item of an object whose box is b, its centre as BOX3::centre works it out.
inline ITEM item_of(const BOX3& b, uint32_t index) {
  const POSITION3 lo = b.low(), hi = b.high();  // (+inf, -inf) when empty
  return {{0.5 * (lo.x + hi.x), 0.5 * (lo.y + hi.y), 0.5 * (lo.z + hi.z)}, index};
}

// Lowest octant whose closed box holds the centre: a coordinate on the split
// plane goes low; a NaN coordinate goes low too, so nothing is lost.
inline unsigned octant_of(const ITEM& it, const POSITION3& s) {
  return (it.c(0) > s.x ? 1u : 0u) | (it.c(1) > s.y ? 2u : 0u) | (it.c(2) > s.z ? 4u : 0u);
}

// What one pass over a range found: its octants' counts and centre sums, or
// that it stays one leaf.
struct OUTCOME {
  uint32_t count[8];
  SUMMARY part[8];
  bool leaf;
};

// One range's pass, the one every build makes: src's items of [b, e) counted
// by octant of split; a range below the root that the split would leave as
// it is stays one leaf; else the items are scattered (stably) into the same
// range of dst, each octant's centres summed on the way in their order.
void divide_range(const ITEM* src, ITEM* dst, uint32_t b, uint32_t e, const POSITION3& split, bool root,
                  OUTCOME& out) {
  uint32_t* count = out.count;
  std::fill(count, count + 8, 0u);
  for (uint32_t k = b; k < e; ++k) ++count[octant_of(src[k], split)];
  const uint32_t size = e - b;
  out.leaf = !root && size != 0 && *std::max_element(count, count + 8) == size;
  if (out.leaf) return;
  uint32_t fill[8];
  for (uint32_t i = 0, s = b; i < 8; ++i) fill[i] = s, s += count[i];
  std::fill(out.part, out.part + 8, SUMMARY{});
  for (uint32_t k = b; k < e; ++k) {
    const unsigned o = octant_of(src[k], split);
    dst[fill[o]++] = src[k];
    out.part[o].add(src[k]);
  }
}
}  // namespace boxtree_detail

// Each step takes a range of items from one buffer, counts them by octant of
// the split point and scatters them (stably) into the same range of the
// other buffer, summing each octant's centres on the way; so every level
// costs two sequential passes and no child needs a pass of its own for its
// mean. Superboxes are gathered bottom-up afterwards, and only when asked.
template <class T>
BOXTREE_NODE<T>::BOXTREE_NODE(OBJECT_BOXES<T>& list, bool superboxes) {
  using boxtree_detail::ITEM;
  using boxtree_detail::OUTCOME;
  using boxtree_detail::SUMMARY;
  using boxtree_detail::octant_of;
  const BOX3 list_box = list.get_superbox();
  std::vector<T> input = list.take_objects();
  if (input.size() >= UINT32_MAX) throw std::length_error("box tree: too many objects");
  const uint32_t n = static_cast<uint32_t>(input.size());

  // Passes over many objects run on the workers too (worker_threads.h); each
  // writes its own items, and what is summed is summed in order afterwards.
  const unsigned workers = zvx_workers_for(n, zvx_default_workers());
  auto share = [&](std::size_t count, std::size_t chunk, auto&& body) {
    zvx_parallel_chunks(count, chunk, workers, body, [] {});
  };
  // One scratch mapping holds the two item buffers while the tree is divided
  // and then a copy of the objects, from which they are gathered back in the
  // tree's order: memory the build has faulted in already, where a vector
  // of its own for the gathered objects would fault in all of its pages.
  const std::size_t item_bytes = std::size_t{n} * sizeof(ITEM), copy_bytes = std::size_t{n} * sizeof(T);
  boxtree_detail::SCRATCH<unsigned char> scratch(std::max(2 * item_bytes, copy_bytes));
  ITEM* const buffer[2] = {reinterpret_cast<ITEM*>(scratch.get()), reinterpret_cast<ITEM*>(scratch.get() + item_bytes)};
  boxtree_detail::SCRATCH<uint32_t> order(n);  // object index at each final position
  zvx_prefault(buffer[1], item_bytes, workers);
  zvx_prefault(order.get(), n * sizeof(uint32_t), workers);
  share(n, 4096, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) buffer[0][i] = boxtree_detail::item_of(input[i].get_box(), uint32_t(i));
  });
  SUMMARY all;
  for (uint32_t i = 0; i < n; ++i) all.add(buffer[0][i]);

  m_nodes.reserve(n / 2 + 1);
  hx_advise_huge_pages(m_nodes.data(), m_nodes.capacity() * sizeof(NODE));
  m_nodes.emplace_back();

  auto make_leaf = [&](uint32_t node, uint32_t b, uint32_t e) {
    NODE& leaf = m_nodes[node];
    leaf.leaf = true;
    leaf.first = b;
    leaf.count = e - b;
  };
  auto place_leaf = [&](int in, uint32_t b, uint32_t e) {
    for (uint32_t k = b; k < e; ++k) order[k] = buffer[in][k].index;
  };

  struct TASK {
    uint32_t node, begin, end;
    int in;  // the buffer holding the range
    POSITION3 split;
  };
  // Level by level: a level's tasks divide disjoint ranges, so they run on
  // the workers side by side, and the nodes they make are numbered after the
  // level in task order (children after their parents). Each task's pass is
  // the one a lone build makes, so the splits and leaves are the same.
  std::vector<TASK> level{{0, 0, n, 0, all.mean()}}, next;
  std::vector<OUTCOME> outcome;
  // A task of many items in a level of fewer tasks than threads (the root,
  // above all) divides its range in chunks on all threads: counts per chunk,
  // then each chunk scatters to its own offsets, so the order is the stable
  // one; each octant's centres are then summed over its new range, which
  // holds them in their old order, so the sums are the lone pass's too.
  constexpr std::size_t split_chunk = std::size_t{1} << 15;
  auto divide_shared = [&](const TASK& t, OUTCOME& out) {
    const ITEM* src = buffer[t.in];
    ITEM* dst = buffer[1 - t.in];
    const std::size_t size = t.end - t.begin, chunks = (size + split_chunk - 1) / split_chunk;
    std::vector<std::array<uint32_t, 8>> at(chunks);  // a chunk's counts, then its first places
    share(chunks, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t c = first; c < last; ++c) {
        at[c].fill(0);
        const uint32_t b = t.begin + static_cast<uint32_t>(c * split_chunk);
        const uint32_t e = static_cast<uint32_t>(std::min<std::size_t>(t.end, b + split_chunk));
        for (uint32_t k = b; k < e; ++k) ++at[c][octant_of(src[k], t.split)];
      }
    });
    uint32_t* count = out.count;
    std::fill(count, count + 8, 0u);
    for (const auto& a : at)
      for (unsigned i = 0; i < 8; ++i) count[i] += a[i];
    out.leaf = t.node != 0 && size != 0 && *std::max_element(count, count + 8) == size;
    if (out.leaf) {
      share(size, 4096, [&](std::size_t first, std::size_t last) {
        place_leaf(t.in, t.begin + static_cast<uint32_t>(first), t.begin + static_cast<uint32_t>(last));
      });
      return;
    }
    uint32_t start[8];
    for (uint32_t i = 0, s = t.begin; i < 8; ++i) start[i] = s, s += count[i];
    uint32_t fill[8];
    std::copy(start, start + 8, fill);
    for (auto& a : at)
      for (unsigned i = 0; i < 8; ++i) {
        const uint32_t c = a[i];
        a[i] = fill[i];
        fill[i] += c;
      }
    share(chunks, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t c = first; c < last; ++c) {
        const uint32_t b = t.begin + static_cast<uint32_t>(c * split_chunk);
        const uint32_t e = static_cast<uint32_t>(std::min<std::size_t>(t.end, b + split_chunk));
        auto& place = at[c];
        for (uint32_t k = b; k < e; ++k) dst[place[octant_of(src[k], t.split)]++] = src[k];
      }
    });
    share(8, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) {
        out.part[i] = SUMMARY{};
        for (uint32_t k = start[i]; k < start[i] + count[i]; ++k) out.part[i].add(dst[k]);
        if (count[i] && count[i] <= leaf_capacity) place_leaf(1 - t.in, start[i], start[i] + count[i]);
      }
    });
  };
  // Room for size records, its fresh pages up to size faulted in on the
  // workers: written one by one on this thread, each fresh page would wait
  // for the system.
  auto room_for = [&](auto& records, std::size_t size) {
    if (size > records.capacity()) {
      records.reserve(std::max(size, 2 * records.capacity()));
      hx_advise_huge_pages(records.data(), records.capacity() * sizeof(records[0]));
    }
    if (size > records.size())
      zvx_prefault(records.data() + records.size(), (size - records.size()) * sizeof(records[0]), workers);
  };
  std::vector<std::size_t> alone;  // the level's tasks that run whole on one thread
  std::vector<std::size_t> first_made, first_next;  // a task's first new node and next task
  while (!level.empty()) {
    outcome.clear();  // no copy of the last level's
    room_for(outcome, level.size());
    outcome.resize(level.size());
    alone.clear();
    for (std::size_t j = 0; j < level.size(); ++j) {
      if (workers != 0 && level.size() <= workers && level[j].end - level[j].begin >= zvx_min_shared_items)
        divide_shared(level[j], outcome[j]);
      else
        alone.push_back(j);
    }
    auto run = [&](std::size_t first, std::size_t last) {
      for (std::size_t a = first; a < last; ++a) {
        const std::size_t j = alone[a];
        const TASK& t = level[j];
        OUTCOME& out = outcome[j];
        boxtree_detail::divide_range(buffer[t.in], buffer[1 - t.in], t.begin, t.end, t.split, t.node == 0, out);
        if (out.leaf) {
          place_leaf(t.in, t.begin, t.end);
          continue;
        }
        for (uint32_t i = 0, s = t.begin; i < 8; s += out.count[i], ++i)
          if (out.count[i] && out.count[i] <= leaf_capacity) place_leaf(1 - t.in, s, s + out.count[i]);
      }
    };
    // Few large tasks near the root, many small ones further down.
    share(alone.size(), alone.size() < 4096 ? 1 : 64, run);
    // The level's new nodes and next tasks are numbered in task order and,
    // inside a task, in octant order; each task then makes its own, on the
    // workers.
    first_made.resize(level.size() + 1);
    first_next.resize(level.size() + 1);
    first_made[0] = m_nodes.size();
    first_next[0] = 0;
    for (std::size_t j = 0; j < level.size(); ++j) {
      std::size_t made = 0, deeper = 0;
      if (!outcome[j].leaf)
        for (const uint32_t c : outcome[j].count) made += c != 0, deeper += c > leaf_capacity;
      first_made[j + 1] = first_made[j] + made;
      first_next[j + 1] = first_next[j] + deeper;
    }
    room_for(m_nodes, first_made[level.size()]);
    m_nodes.resize(first_made[level.size()]);
    next.resize(first_next[level.size()]);
    share(level.size(), level.size() < 4096 ? 1 : 256, [&](std::size_t first, std::size_t last) {
      for (std::size_t j = first; j < last; ++j) {
        const TASK& t = level[j];
        const OUTCOME& out = outcome[j];
        if (out.leaf) {
          make_leaf(t.node, t.begin, t.end);
          continue;
        }
        m_nodes[t.node].split = t.split;
        uint32_t k = static_cast<uint32_t>(first_made[j]);
        std::size_t deeper = first_next[j];
        for (uint32_t i = 0, b = t.begin; i < 8; b += out.count[i], ++i) {
          if (!out.count[i]) continue;
          const uint32_t e = b + out.count[i];
          m_nodes[t.node].child[i] = k;
          if (out.count[i] <= leaf_capacity)
            make_leaf(k, b, e);
          else
            next[deeper++] = {k, b, e, 1 - t.in, out.part[i].mean()};
          ++k;
        }
      }
    });
    level.swap(next);
  }
  // Ranges of siblings follow each other in octant order, and each range is
  // divided in place, so this order is the depth-first order of the tree.
  // The objects are copied into the spent buffers' room and gathered back
  // into their own vector in that order, both passes on the workers.
  if (n != 0) {
    if (copy_bytes > 2 * item_bytes)
      zvx_prefault(scratch.get() + 2 * item_bytes, copy_bytes - 2 * item_bytes, workers);
    T* const copy = reinterpret_cast<T*>(scratch.get());
    share(n, 4096, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) new (copy + k) T(std::move(input[k]));
    });
    share(n, 4096, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) input[k] = copy[order[k]];
    });
    std::destroy_n(copy, n);
    m_objects = std::move(input);
  }

  m_list_box = list_box;
  this->m_superbox = list_box;
  if (superboxes) make_superboxes();
}

template <class T>
void BOXTREE_NODE<T>::make_superboxes() {
  using boxtree_detail::RANGE;
  if (m_superboxes) return;
  m_superboxes = true;
  const unsigned workers = zvx_workers_for(m_objects.size(), zvx_default_workers());
  // Superboxes from the leaves up: a child's index is above its parent's,
  // and the leaves, which read the objects' boxes, go first on the workers.
  auto leaf_superbox = [&](NODE& node) {
    RANGE r;
    for (uint32_t i = node.first; i < node.first + node.count; ++i) {
      const BOX3& b = m_objects[i].get_box();
      r.add(b.low(), b.high());
    }
    node.superbox = r.box();
  };
  zvx_parallel_chunks(
      m_nodes.size(), 4096, workers,
      [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k)
          if (m_nodes[k].leaf) leaf_superbox(m_nodes[k]);
      },
      [] {});
  for (std::size_t k = m_nodes.size(); k-- > 0;) {
    NODE& node = m_nodes[k];
    if (node.leaf) continue;
    RANGE r;
    for (const uint32_t c : node.child)
      if (c != no_child) r.add(m_nodes[c].superbox.low(), m_nodes[c].superbox.high());
    node.superbox = r.box();
  }
  m_nodes[0].superbox = m_list_box | m_nodes[0].superbox;
  this->m_superbox = m_nodes[0].superbox;
}

// The build's passes over the ranges that hold a wanted item only: the same
// splits, sums and ranges as the whole build down to each wanted item's
// leaf, and ranges without one left as they are. Each range knows where its
// wanted items start in the answer (those of the octants before it first),
// so a level's ranges run side by side and write their own places.
std::vector<uint32_t> boxtree_order_of(std::size_t n, const std::function<BOX3(std::size_t)>& box_of,
                                       const std::vector<uint32_t>& wanted, unsigned workers) {
  using boxtree_detail::ITEM;
  using boxtree_detail::OUTCOME;
  using boxtree_detail::SUMMARY;
  std::vector<uint32_t> answer(wanted.size());
  if (wanted.empty()) return answer;
  if (n >= UINT32_MAX) throw std::length_error("box tree: too many objects");
  workers = zvx_workers_for(n, workers);
  auto share = [&](std::size_t count, std::size_t chunk, auto&& body) {
    zvx_parallel_chunks(count, chunk, workers, body, [] {});
  };
  const std::size_t item_bytes = n * sizeof(ITEM);
  boxtree_detail::SCRATCH<unsigned char> scratch(2 * item_bytes);
  ITEM* const buffer[2] = {reinterpret_cast<ITEM*>(scratch.get()), reinterpret_cast<ITEM*>(scratch.get() + item_bytes)};
  zvx_prefault(buffer[0], item_bytes, workers);
  share(n, 4096, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) buffer[0][i] = boxtree_detail::item_of(box_of(i), uint32_t(i));
  });
  for (const uint32_t w : wanted) buffer[0][w].wanted = 1;
  SUMMARY all;
  for (std::size_t i = 0; i < n; ++i) all.add(buffer[0][i]);

  struct TASK {
    uint32_t begin, end;
    int in;
    POSITION3 split;
    std::size_t at;  // its first wanted item's place in the answer
    bool root;
  };
  // A leaf's wanted items, in the leaf's order.
  auto place = [&](const ITEM* items, uint32_t b, uint32_t e, std::size_t at) {
    for (uint32_t k = b; k < e; ++k)
      if (items[k].wanted) answer[at++] = items[k].index;
  };
  std::vector<TASK> level{{0, uint32_t(n), 0, all.mean(), 0, true}};
  std::vector<std::vector<TASK>> deeper;
  while (!level.empty()) {
    deeper.assign(level.size(), {});
    share(level.size(), 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t j = first; j < last; ++j) {
        const TASK& t = level[j];
        OUTCOME out;
        const ITEM* dst = buffer[1 - t.in];
        boxtree_detail::divide_range(buffer[t.in], buffer[1 - t.in], t.begin, t.end, t.split, t.root, out);
        if (out.leaf) {
          place(buffer[t.in], t.begin, t.end, t.at);
          continue;
        }
        std::size_t at = t.at;
        for (uint32_t i = 0, b = t.begin; i < 8; b += out.count[i], ++i) {
          const uint32_t e = b + out.count[i];
          uint32_t here = 0;
          for (uint32_t k = b; k < e; ++k) here += dst[k].wanted;
          if (here == 0) continue;
          if (out.count[i] <= boxtree_detail::leaf_capacity)
            place(dst, b, e, at);
          else
            deeper[j].push_back({b, e, 1 - t.in, out.part[i].mean(), at, false});
          at += here;
        }
      }
    });
    std::vector<TASK> next;
    for (const auto& d : deeper) next.insert(next.end(), d.begin(), d.end());
    level.swap(next);
  }
  return answer;
}

template class BOXTREE_NODE<BOXED_FACE>;
template class BOXTREE_NODE<BOXED_FACET>;
