// mesh_vertex.cpp: moving coedges between vertices and finding connections.
#include "zorvex/mesh/src/mesh_vertex.h"

#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "support/object_pool.h"

namespace {
using POOL = OBJECT_POOL<sizeof(MESH_VERTEX)>;
}

void* MESH_VERTEX::operator new(std::size_t size) { return POOL::allocate(size); }
void MESH_VERTEX::operator delete(void* p, std::size_t size) noexcept { POOL::release(p, size); }

MESH_VERTEX::MESH_VERTEX(const POSITION3& location) : STL_OCTREE_NODE(location) {}

MESH_VERTEX::~MESH_VERTEX() = default;

// The members are copied out first: taking "the first member" again after
// each move would rescan a large hashed set from its start every time.
void MESH_VERTEX::transfer_coedges_to(MESH_VERTEX& target) {
  if (&target == this) return;
  thread_local std::vector<MESH_POLYGON_COEDGE*> moving;
  moving.assign(m_outgoing.begin(), m_outgoing.end());
  target.m_outgoing.reserve(target.m_outgoing.size() + moving.size());
  for (MESH_POLYGON_COEDGE* c : moving) c->set_start_vertex(target);
}

void MESH_VERTEX::find_connecting_coedges(const MESH_VERTEX& a, const MESH_VERTEX& b,
                                          std::vector<MESH_POLYGON_COEDGE*>& out) {
  for (MESH_POLYGON_COEDGE* c : a.get_outgoing_coedges())
    if (&c->get_end_vertex() == &b) out.push_back(c);
}
