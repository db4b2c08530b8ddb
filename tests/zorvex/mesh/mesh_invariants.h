// mesh_invariants.h: a checker of a MESH's connectivity for the mesh tests.
// It walks what the mesh links and reports the first broken rule as text
// (empty when all hold): every ring closed and doubly linked, every coedge
// owned by its ring's polygon and present exactly once in its start vertex's
// outgoing set, no stray coedges in those sets, and the octree's octant rule.
#pragma once

#include "zorvex/mesh/src/mesh.h"

#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

inline std::vector<MESH_VERTEX*> mesh_vertices(const MESH& mesh) {
  std::vector<MESH_VERTEX*> out;
  std::vector<STL_OCTREE_NODE*> stack;
  if (mesh.get_vertex_tree()) stack.push_back(mesh.get_vertex_tree());
  while (!stack.empty()) {
    STL_OCTREE_NODE* n = stack.back();
    stack.pop_back();
    out.push_back(static_cast<MESH_VERTEX*>(n));
    for (unsigned i = 8; i-- > 0;)
      if (n->child(i)) stack.push_back(n->child(i));
  }
  return out;
}

// Every node of the subtree below child i of a node lies in octant i of it.
inline std::string check_octree(const STL_OCTREE_NODE* root) {
  struct FRAME { const STL_OCTREE_NODE* node; std::vector<std::pair<const STL_OCTREE_NODE*, unsigned>> path; };
  std::vector<FRAME> stack;
  if (root) stack.push_back({root, {}});
  while (!stack.empty()) {
    FRAME f = std::move(stack.back());
    stack.pop_back();
    for (auto& [ancestor, octant] : f.path)
      if (ancestor->get_octant(f.node->location()) != octant) return "node outside its octant";
    for (unsigned i = 0; i < 8; ++i) {
      if (!f.node->child(i)) continue;
      FRAME c{f.node->child(i), f.path};
      c.path.emplace_back(f.node, i);
      stack.push_back(std::move(c));
    }
  }
  return {};
}

inline std::string check_mesh(const MESH& mesh) {
  std::ostringstream err;
  std::size_t ring_coedges = 0, polygons = 0;
  for (MESH_POLYGON* p : mesh.get_polygons()) {
    ++polygons;
    MESH_POLYGON_COEDGE* start = p->get_start_coedge();
    if (!start) {
      if (p->get_polygon_type() != MERGED) return "a polygon without coedges is not MERGED";
      continue;
    }
    if (p->get_polygon_type() == MERGED) return "a MERGED polygon has coedges";
    MESH_POLYGON_COEDGE* c = start;
    std::size_t n = 0;
    do {
      if (&c->get_owner_polygon() != p) return "coedge owner is not its ring's polygon";
      if (!c->get_next() || c->get_next()->get_previous() != c) return "ring links disagree";
      if (!c->get_start_vertex().get_outgoing_coedges().contains(c))
        return "coedge missing from its start vertex's set";
      c = c->get_next();
      if (++n > 1000000) return "ring does not close";
    } while (c != start);
    ring_coedges += n;
  }
  std::size_t set_coedges = 0;
  for (MESH_VERTEX* v : mesh_vertices(mesh)) {
    for (MESH_POLYGON_COEDGE* c : v->get_outgoing_coedges()) {
      ++set_coedges;
      if (&c->get_start_vertex() != v) return "outgoing set holds a coedge starting elsewhere";
    }
  }
  if (set_coedges != ring_coedges) {
    err << "outgoing sets hold " << set_coedges << " coedges, rings " << ring_coedges;
    return err.str();
  }
  return check_octree(mesh.get_vertex_tree());
}
