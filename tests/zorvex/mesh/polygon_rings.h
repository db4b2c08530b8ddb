// polygon_rings.h: checks of the region and merging tests over the polygons
// of a mesh's regions (which have left the mesh's polygon list): every ring
// closed, doubly linked and owned by its polygon, and every side with a host
// edge sharing it with its partners under opposite flags.
#pragma once

#include "host/kernel/brep/brep.h"
#include "mesh_invariants.h"
#include "zorvex/mesh/src/mesh.h"

#include <set>
#include <string>
#include <vector>

// Deletes the host edges and vertices made for the mesh's sides and corners:
// they belong to the host, which in these tests keeps nothing.
inline void delete_host_entities(const MESH& mesh) {
  std::set<EDGE*> edges;
  std::vector<VERTEX*> vertices;
  for (MESH_VERTEX* v : mesh_vertices(mesh)) {
    if (v->host_vertex()) vertices.push_back(v->host_vertex());
    for (MESH_POLYGON_COEDGE* c : v->get_outgoing_coedges())
      if (c->host_edge()) edges.insert(c->host_edge());
  }
  for (VERTEX* v : vertices)
    v->scan_edges(
        [](EDGE* e, void* data) {
          static_cast<std::set<EDGE*>*>(data)->insert(e);
          return SCAN_CONTINUE;
        },
        &edges);
  for (EDGE* e : edges) delete e;  // a vertex goes with its last edge
  for (VERTEX* v : vertices)
    if (ENTITY::is_live(v)) delete v;
}

// Polygons of the regions that are not MERGED.
inline std::vector<MESH_POLYGON*> region_polygons(MESH& mesh) {
  std::vector<MESH_POLYGON*> out;
  for (MESH_REGION* r : mesh.get_regions())
    for (MESH_POLYGON* p : r->get_polygons())
      if (p->get_polygon_type() != MERGED) out.push_back(p);
  return out;
}

inline int ring_size(const MESH_POLYGON* p) {
  int n = 0;
  if (MESH_POLYGON_COEDGE* c = p->get_start_coedge()) do {
      ++n;
      c = c->get_next();
    } while (c != p->get_start_coedge());
  return n;
}

// Empty when every ring of polygons is sound; with edges, also every side has
// a host edge whose ends are its corners' host vertices in its direction.
inline std::string check_rings(const std::vector<MESH_POLYGON*>& polygons, bool edges) {
  for (MESH_POLYGON* p : polygons) {
    MESH_POLYGON_COEDGE* start = p->get_start_coedge();
    if (!start) return "a live polygon without coedges";
    MESH_POLYGON_COEDGE* c = start;
    int n = 0;
    do {
      if (&c->get_owner_polygon() != p) return "coedge owner is not its ring's polygon";
      if (c->get_next()->get_previous() != c) return "ring links disagree";
      if (!c->get_start_vertex().get_outgoing_coedges().contains(c)) return "coedge missing from its vertex";
      if (edges) {
        EDGE* e = c->host_edge();
        if (!e) return "a side without host edge";
        VERTEX* s = c->get_start_vertex().host_vertex();
        VERTEX* t = c->get_end_vertex().host_vertex();
        if ((c->is_reversed() ? e->end() : e->start()) != s || (c->is_reversed() ? e->start() : e->end()) != t)
          return "host edge does not run between the side's corners as flagged";
        std::vector<MESH_POLYGON_COEDGE*> partners;
        c->get_partner_coedges(partners, MESH_POLYGON_COEDGE::BOTH_DIRECTIONS);
        for (MESH_POLYGON_COEDGE* q : partners) {
          if (q->host_edge() != e) return "partners do not share one edge";
          const bool same_direction = &q->get_start_vertex() == &c->get_start_vertex();
          if ((q->is_reversed() == c->is_reversed()) != same_direction) return "partner flags disagree";
        }
      }
      c = c->get_next();
      if (++n > 10000000) return "ring does not close";
    } while (c != start);
  }
  return {};
}
