// stl_octree_node.h: the point octree whose every node is itself a point with
// up to eight children, one per octant around it. Mesh vertices (MESH_VERTEX)
// are its nodes, so that triangle corners merge within a resolution; the facet
// index of reverse engineering derives its facet nodes from it and finds them
// with box scans.
// It does not balance itself: its shape follows the insertion order, and a
// sorted input makes it a chain. So no walk here recurses: find, insert, scan
// and destruction run in loops and never deepen the C++ stack with the tree.
#pragma once

#include "host/kernel/services/errors.h"
#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/scan.h"

#include <vector>

class STL_OCTREE_NODE {
public:
  // Which side of a node's location a point lies on: bit 1 when the node's x is
  // greater than the point's, bit 2 for y, bit 4 for z. Equal or NaN
  // coordinates leave their bit clear, so a node's own location is octant 0.
  enum OCTANT : unsigned { OCTANT_X = 1, OCTANT_Y = 2, OCTANT_Z = 4 };

  using SCAN_FN = SCAN_CNTRL (*)(STL_OCTREE_NODE*, void*);

  // A node at location, not linked into any tree.
  explicit STL_OCTREE_NODE(const POSITION3& location);
  // The same, then linked into the tree whose root pointer is given.
  STL_OCTREE_NODE(const POSITION3& location, STL_OCTREE_NODE*& root);
  // Destroys the whole subtree below this node, each node through its own
  // destructor. The order of destruction is not specified.
  virtual ~STL_OCTREE_NODE();

  STL_OCTREE_NODE(const STL_OCTREE_NODE&) = delete;
  STL_OCTREE_NODE& operator=(const STL_OCTREE_NODE&) = delete;

  const POSITION3& location() const { return m_location; }
  STL_OCTREE_NODE* child(unsigned octant) const { return octant < 8 ? m_children[octant] : nullptr; }

  OCTANT get_octant(const POSITION3& p) const {
    return static_cast<OCTANT>((m_location.x > p.x ? 1u : 0u) | (m_location.y > p.y ? 2u : 0u) |
                               (m_location.z > p.z ? 4u : 0u));
  }

  // The closed box of octant i: spanned by this location and the corner whose
  // x is -infinity when bit 1 is set and +infinity otherwise (y: bit 2, z:
  // bit 4). It holds every point get_octant puts into i, plus the node's own
  // coordinate planes. Any i outside 0..7 gives the empty box.
  BOX3 get_octant_box(OCTANT i) const;

  // Links this node below the root pointer: at the end of the path that
  // follows each visited node's octant of this location. An empty root takes it.
  void insert(STL_OCTREE_NODE*& root);

  // The slot for p in the tree below slot: the first one (in the order below)
  // holding a node within res.resabs() of p, else the empty slot at the end of
  // p's own octant path, which the caller fills with a new node.
  // Order: the node in the slot; then the subtrees of the other octants whose
  // octant box meets the box of half-size resabs around p, in increasing
  // octant order, each searched by this same rule; then p's own octant.
  static STL_OCTREE_NODE*& find(const POSITION3& p, STL_OCTREE_NODE*& slot, const resolution& res);
  // The last search path of one tree, so that the next search whose box lies
  // well inside the region of a node on that path starts at that node: the
  // nodes above it could neither match nor send the search elsewhere, so the
  // answer is the one a search from the root gives. It belongs to the root
  // slot it was used with (another slot resets it) and is valid while no node
  // of that tree is removed.
  class FIND_HINT {
  public:
    void clear() { m_path.clear(); m_root = nullptr; }
  private:
    friend class STL_OCTREE_NODE;
    struct STEP { STL_OCTREE_NODE** slot; double lo[3], hi[3]; };
    std::vector<STEP> m_path;
    STL_OCTREE_NODE** m_root = nullptr;
  };

  // The same, and sets thin_prune when the search left out an octant holding
  // nodes that it missed by less than a rounding margin: only then can a node
  // within the resolution (at its very edge) have been overlooked. With a
  // hint, the search starts as deep as the hint allows (same answer).
  static STL_OCTREE_NODE*& find(const POSITION3& p, STL_OCTREE_NODE*& slot, const resolution& res,
                                bool& thin_prune, FIND_HINT* hint = nullptr);

  // Calls fn(node, data) for every node of this subtree whose location lies in
  // box (boundary included), parents before children, children in octant
  // order; only subtrees whose octant box meets the box are entered.
  // fn answers SCAN_STOP: the node's subtree is skipped; SCAN_ABORT: the scan
  // ends and returns qrm_info_ptr with get_qrm_errno() == 1. Null otherwise.
  MOD_INFO* scan(SCAN_FN fn, void* data, const BOX3& box);
  // The same for every node of the subtree.
  MOD_INFO* scan(SCAN_FN fn, void* data);

  // The number of nodes on the longest path down from this one (1 for a
  // leaf): what benchmarks and tests watch of the tree's shape.
  std::size_t depth() const;

private:
  // Whether the closed octant box i meets the non-empty box [lo, hi]; the same
  // answer as get_octant_box(i).overlaps(BOX3(lo, hi)) without building boxes.
  bool octant_meets(unsigned i, const POSITION3& lo, const POSITION3& hi) const;
  unsigned reach(unsigned own, const POSITION3& lo, const POSITION3& hi) const;
  static STL_OCTREE_NODE*& find_slot(const POSITION3& p, STL_OCTREE_NODE*& slot, const resolution& res,
                                     bool* thin_prune, FIND_HINT* hint);
  static void destroy_subtree(STL_OCTREE_NODE* top, STL_OCTREE_NODE* mark) noexcept;

  POSITION3 m_location;
  STL_OCTREE_NODE* m_children[8] = {};
};
