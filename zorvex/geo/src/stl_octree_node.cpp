// stl_octree_node.cpp: the point octree's walks, all iterative (see the header).
#include "zorvex/geo/src/stl_octree_node.h"

#include "host/kernel/services/qrm_errno.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

STL_OCTREE_NODE::STL_OCTREE_NODE(const POSITION3& location) : m_location(location) {}

STL_OCTREE_NODE::STL_OCTREE_NODE(const POSITION3& location, STL_OCTREE_NODE*& root)
    : m_location(location) {
  insert(root);
}

// Destroys the subtree rooted at top, top included, without a stack: on the
// way down, the child slot we leave holds the parent (pointer reversal). Slots
// are emptied in order, so on the way back up the parent's first non-empty
// slot is the one holding its own parent. `mark` stands for "no parent" so
// that a reversed pointer is never null.
void STL_OCTREE_NODE::destroy_subtree(STL_OCTREE_NODE* top, STL_OCTREE_NODE* mark) noexcept {
  STL_OCTREE_NODE* cur = top;
  STL_OCTREE_NODE* back = mark;
  for (;;) {
    STL_OCTREE_NODE** s = cur->m_children;
    int k = 0;
    while (k < 8 && !s[k]) ++k;
    if (k < 8) {
      STL_OCTREE_NODE* c = s[k];
      s[k] = back;
      back = cur;
      cur = c;
      continue;
    }
    // cur is a leaf now: its destructor finds no children.
    if (back == mark) {
      delete cur;
      return;
    }
    STL_OCTREE_NODE* p = back;
    int j = 0;
    while (!p->m_children[j]) ++j;
    back = p->m_children[j];
    p->m_children[j] = nullptr;
    delete cur;
    cur = p;
  }
}

STL_OCTREE_NODE::~STL_OCTREE_NODE() {
  for (auto& c : m_children) {
    if (!c) continue;
    STL_OCTREE_NODE* sub = c;
    c = nullptr;
    destroy_subtree(sub, this);
  }
}

BOX3 STL_OCTREE_NODE::get_octant_box(OCTANT i) const {
  if (static_cast<unsigned>(i) > 7u) return BOX3::nil();
  const POSITION3 corner{(i & 1u) ? qo_minus_infinity : qo_plus_infinity,
                         (i & 2u) ? qo_minus_infinity : qo_plus_infinity,
                         (i & 4u) ? qo_minus_infinity : qo_plus_infinity};
  return BOX3(m_location, corner);
}

bool STL_OCTREE_NODE::octant_meets(unsigned i, const POSITION3& lo, const POSITION3& hi) const {
  // Octant side "below" the node on an axis is [-inf, n]; it meets [lo, hi]
  // when lo <= n. The side "above" is [n, +inf]; it meets when hi >= n. NaN
  // anywhere answers false, as the box test does.
  const bool x = (i & 1u) ? lo.x <= m_location.x : hi.x >= m_location.x;
  const bool y = (i & 2u) ? lo.y <= m_location.y : hi.y >= m_location.y;
  const bool z = (i & 4u) ? lo.z <= m_location.z : hi.z >= m_location.z;
  return x && y && z;
}

void STL_OCTREE_NODE::insert(STL_OCTREE_NODE*& root) {
  STL_OCTREE_NODE** slot = &root;
  while (*slot) slot = &(*slot)->m_children[(*slot)->get_octant(m_location)];
  *slot = this;
}

STL_OCTREE_NODE*& STL_OCTREE_NODE::find(const POSITION3& p, STL_OCTREE_NODE*& slot,
                                        const resolution& res) {
  return find_slot(p, slot, res, nullptr, nullptr);
}

STL_OCTREE_NODE*& STL_OCTREE_NODE::find(const POSITION3& p, STL_OCTREE_NODE*& slot,
                                        const resolution& res, bool& thin_prune, FIND_HINT* hint) {
  return find_slot(p, slot, res, &thin_prune, hint);
}

// Which axes the box reaches across this node's planes from the side of p's
// own octant. No such axis: no other octant can meet the box, and the eight
// box tests are skipped (the common case for a small resolution).
unsigned STL_OCTREE_NODE::reach(unsigned own, const POSITION3& lo, const POSITION3& hi) const {
  const POSITION3& c = m_location;
  return ((own & 1u) ? hi.x >= c.x : lo.x <= c.x) * 1u | ((own & 2u) ? hi.y >= c.y : lo.y <= c.y) * 2u |
         ((own & 4u) ? hi.z >= c.z : lo.z <= c.z) * 4u;
}

STL_OCTREE_NODE*& STL_OCTREE_NODE::find_slot(const POSITION3& p, STL_OCTREE_NODE*& slot,
                                             const resolution& res, bool* thin_prune,
                                             FIND_HINT* hint) {
  const double r = res.resabs();
  const POSITION3 lo{p.x - r, p.y - r, p.z - r};
  const POSITION3 hi{p.x + r, p.y + r, p.z + r};
  // A margin far above rounding error: an octant missed by less than this may
  // hold a node that equal() accepts at the resolution's very edge. The
  // absolute floor keeps squared distances beyond it out of underflow.
  const double m = 1e-12 * (std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z) + std::fabs(r)) + 1e-150;
  const POSITION3 wide_lo{lo.x - m, lo.y - m, lo.z - m};
  const POSITION3 wide_hi{hi.x + m, hi.y + m, hi.z + m};

  // Sub-searches of other octants only ever enter subtrees the small search
  // box reaches into, so the stack stays short; it is kept between calls to
  // spare an allocation per corner.
  thread_local std::vector<STL_OCTREE_NODE**> stack;
  // Calls visit(i) for each other octant of n, ascending, that holds a child
  // and meets the search box; notes octants missed by a hair.
  auto for_other_octants = [&](STL_OCTREE_NODE* n, unsigned own, auto&& visit) -> bool {
    if (!n->reach(own, wide_lo, wide_hi)) return false;
    for (unsigned i = 0; i < 8; ++i) {
      if (i == own || !n->m_children[i]) continue;
      if (n->octant_meets(i, lo, hi)) {
        if (visit(i)) return true;
      } else if (thin_prune && n->octant_meets(i, wide_lo, wide_hi)) {
        *thin_prune = true;
      }
    }
    return false;
  };

  // The region of the node in s: the octant boxes of its ancestors.
  double cell_lo[3] = {qo_minus_infinity, qo_minus_infinity, qo_minus_infinity};
  double cell_hi[3] = {qo_plus_infinity, qo_plus_infinity, qo_plus_infinity};
  STL_OCTREE_NODE** s = &slot;
  if (hint) {
    auto& path = hint->m_path;
    if (hint->m_root != &slot) {
      path.clear();
      hint->m_root = &slot;
    }
    // Regions along a path are nested, so the steps whose region holds the
    // widened box strictly inside form a prefix; take its last one.
    auto inside = [&](const FIND_HINT::STEP& st) {
      return st.lo[0] < wide_lo.x && wide_hi.x < st.hi[0] && st.lo[1] < wide_lo.y && wide_hi.y < st.hi[1] &&
             st.lo[2] < wide_lo.z && wide_hi.z < st.hi[2];
    };
    std::size_t a = 0, b = path.size();  // steps [0, a) inside, [b, end) not
    while (a < b) {
      const std::size_t mid = (a + b) / 2;
      if (inside(path[mid])) a = mid + 1; else b = mid;
    }
    if (a > 0) {
      const FIND_HINT::STEP& st = path[a - 1];
      s = st.slot;
      for (int k = 0; k < 3; ++k) cell_lo[k] = st.lo[k], cell_hi[k] = st.hi[k];
      path.resize(a - 1);
    } else {
      path.clear();
    }
  }
  for (;;) {
    STL_OCTREE_NODE* n = *s;
    if (hint)
      hint->m_path.push_back({s, {cell_lo[0], cell_lo[1], cell_lo[2]}, {cell_hi[0], cell_hi[1], cell_hi[2]}});
    if (!n || resolution::equal(p, n->m_location, r)) return *s;
    const unsigned own = n->get_octant(p);
    STL_OCTREE_NODE** found = nullptr;
    for_other_octants(n, own, [&](unsigned i) {
      // Depth-first over that subtree in the same order as the top level:
      // the node, its other octants ascending, then its own octant.
      stack.clear();
      stack.push_back(&n->m_children[i]);
      while (!stack.empty()) {
        STL_OCTREE_NODE** t = stack.back();
        stack.pop_back();
        STL_OCTREE_NODE* k = *t;
        if (resolution::equal(p, k->m_location, r)) {
          found = t;
          return true;
        }
        const unsigned ko = k->get_octant(p);
        if (k->m_children[ko]) stack.push_back(&k->m_children[ko]);
        // Pushed in descending order so that they are popped ascending.
        unsigned pending[8];
        unsigned count = 0;
        for_other_octants(k, ko, [&](unsigned j) {
          pending[count++] = j;
          return false;
        });
        while (count) stack.push_back(&k->m_children[pending[--count]]);
      }
      return false;
    });
    if (found) return *found;
    const POSITION3& c = n->m_location;
    if (own & 1u) cell_hi[0] = std::min(cell_hi[0], c.x); else cell_lo[0] = std::max(cell_lo[0], c.x);
    if (own & 2u) cell_hi[1] = std::min(cell_hi[1], c.y); else cell_lo[1] = std::max(cell_lo[1], c.y);
    if (own & 4u) cell_hi[2] = std::min(cell_hi[2], c.z); else cell_lo[2] = std::max(cell_lo[2], c.z);
    s = &n->m_children[own];
  }
}

MOD_INFO* STL_OCTREE_NODE::scan(SCAN_FN fn, void* data, const BOX3& box) {
  if (box.is_empty()) return nullptr;
  const POSITION3 lo = box.low(), hi = box.high();
  std::vector<STL_OCTREE_NODE*> stack;
  stack.push_back(this);
  while (!stack.empty()) {
    STL_OCTREE_NODE* n = stack.back();
    stack.pop_back();
    if (box.contains(n->m_location)) {
      const SCAN_CNTRL answer = fn(n, data);
      if (answer == SCAN_STOP) continue;
      if (answer == SCAN_ABORT) {
        get_qrm_errno() = 1;
        return qrm_info_ptr;
      }
    }
    for (unsigned j = 8; j-- > 0;)
      if (n->m_children[j] && n->octant_meets(j, lo, hi)) stack.push_back(n->m_children[j]);
  }
  return nullptr;
}

MOD_INFO* STL_OCTREE_NODE::scan(SCAN_FN fn, void* data) {
  std::vector<STL_OCTREE_NODE*> stack;
  stack.push_back(this);
  while (!stack.empty()) {
    STL_OCTREE_NODE* n = stack.back();
    stack.pop_back();
    const SCAN_CNTRL answer = fn(n, data);
    if (answer == SCAN_STOP) continue;
    if (answer == SCAN_ABORT) {
      get_qrm_errno() = 1;
      return qrm_info_ptr;
    }
    for (unsigned j = 8; j-- > 0;)
      if (n->m_children[j]) stack.push_back(n->m_children[j]);
  }
  return nullptr;
}

std::size_t STL_OCTREE_NODE::depth() const {
  std::vector<std::pair<const STL_OCTREE_NODE*, std::size_t>> stack;
  std::size_t deepest = 0;
  stack.push_back({this, 1});
  while (!stack.empty()) {
    const auto [n, d] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, d);
    for (const STL_OCTREE_NODE* c : n->m_children)
      if (c) stack.push_back({c, d + 1});
  }
  return deepest;
}
