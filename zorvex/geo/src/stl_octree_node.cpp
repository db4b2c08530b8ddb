// stl_octree_node.cpp: the point octree's walks, all iterative (see the header).
#include "zorvex/geo/src/stl_octree_node.h"

#include "host/kernel/qrm_errno.h"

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
  const double r = res.resabs();
  const POSITION3 lo{p.x - r, p.y - r, p.z - r};
  const POSITION3 hi{p.x + r, p.y + r, p.z + r};
  // Sub-searches of other octants only ever enter subtrees the small search
  // box reaches into, so the stack stays short; it is kept between calls to
  // spare an allocation per corner.
  thread_local std::vector<STL_OCTREE_NODE**> stack;

  STL_OCTREE_NODE** s = &slot;
  for (;;) {
    STL_OCTREE_NODE* n = *s;
    if (!n || resolution::equal(p, n->m_location, r)) return *s;
    const unsigned own = n->get_octant(p);
    for (unsigned i = 0; i < 8; ++i) {
      if (i == own || !n->m_children[i] || !n->octant_meets(i, lo, hi)) continue;
      // Depth-first over that subtree in the same order as the top level:
      // the node, its other octants ascending, then its own octant.
      stack.clear();
      stack.push_back(&n->m_children[i]);
      while (!stack.empty()) {
        STL_OCTREE_NODE** t = stack.back();
        stack.pop_back();
        STL_OCTREE_NODE* m = *t;
        if (resolution::equal(p, m->m_location, r)) return *t;
        const unsigned mo = m->get_octant(p);
        if (m->m_children[mo]) stack.push_back(&m->m_children[mo]);
        for (unsigned j = 8; j-- > 0;)
          if (j != mo && m->m_children[j] && m->octant_meets(j, lo, hi))
            stack.push_back(&m->m_children[j]);
      }
    }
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
