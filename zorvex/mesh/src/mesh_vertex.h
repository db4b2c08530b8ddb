// mesh_vertex.h: a merged corner point of a MESH. It is a node of the mesh's
// point octree (so corners within the merging resolution find it) and knows
// the coedges that leave it, which is how a polygon side finds its neighbours.
// Made and owned by MESH (through the octree); moved into by the repair.
// Its location never changes: merging moves coedges, not points. The host
// vertex it may make later belongs to the host and is not destroyed with it.
#pragma once

#include "zorvex/geo/src/stl_octree_node.h"
#include "zorvex/mesh/src/coedge_set.h"

#include <vector>

class MESH_POLYGON_COEDGE;
class VERTEX;

class MESH_VERTEX : public STL_OCTREE_NODE {
public:
  // A vertex at location, not linked into a tree, without coedges.
  explicit MESH_VERTEX(const POSITION3& location);
  // Frees the outgoing set, then the node part destroys the subtree below.
  ~MESH_VERTEX() override;

  COEDGE_SET& get_outgoing_coedges() { return m_outgoing; }
  const COEDGE_SET& get_outgoing_coedges() const { return m_outgoing; }
  void add_outgoing_coedge(MESH_POLYGON_COEDGE* c) { m_outgoing.insert(c); }
  void remove_outgoing_coedge(MESH_POLYGON_COEDGE* c) { m_outgoing.erase(c); }

  // Re-starts every coedge leaving this vertex at target, so every polygon
  // with the corner this now has the corner target. Nothing when target is
  // this vertex. This vertex stays in the tree, without coedges.
  void transfer_coedges_to(MESH_VERTEX& target);

  // Appends every coedge from a to b (a's outgoing coedges ending at b).
  static void find_connecting_coedges(const MESH_VERTEX& a, const MESH_VERTEX& b,
                                      std::vector<MESH_POLYGON_COEDGE*>& out);

  // The host vertex made for this one, null until made.
  VERTEX* host_vertex() const { return m_vertex; }
  // The host vertex; with create, made (on a new point3 at the location) when
  // there is none yet. It belongs to the host from then on.
  VERTEX* get_vertex(bool create);

  bool operator==(const MESH_VERTEX& o) const { return this == &o; }
  bool operator!=(const MESH_VERTEX& o) const { return this != &o; }

  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

private:
  COEDGE_SET m_outgoing;
  VERTEX* m_vertex = nullptr;
};
