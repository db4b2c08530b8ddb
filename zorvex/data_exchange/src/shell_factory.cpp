// shell_factory.cpp: host faces for mesh polygons.
#include "zorvex/data_exchange/src/shell_factory.h"

#include "zorvex/core/src/break_poll.h"

#include "host/kernel/services/assert.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/surface.h"
#include "zorvex/mesh/src/mesh.h"
#include "support/huge_pages.h"

#include <memory>

namespace {
// The host's assertion log identifies this report by its historical line.
constexpr int line_edge_generated = 60;
}  // namespace

SHELL_FACTORY::SHELL_FACTORY() : m_resolution(get_g5_geores()) {}

MOD_INFO* SHELL_FACTORY::make_outer_shells(MESH& m, const resolution& res, std::forward_list<SHELL*>& shells) {
  m_resolution = res;
  // In the caller's list from the start, so that a failure half-way leaves
  // the shell with the caller, who deletes it after the mesh's unused edges.
  SHELL* shell = new SHELL();
  shell->set_shell_type(2);
  shells.push_front(shell);
  if (!m.get_regions().empty()) {
    // Polled between regions and between faces, where every face made is in
    // the shell: the caller deletes the shell and the loose edges.
    BREAK_POLL<> poll;
    for (MESH_REGION* region : m.get_regions()) {
      zvx_poll_break();
      if (!region->get_surface()) continue;
      const bool sense = region->get_face_sense();
      for (MESH_POLYGON* p : region->get_polygons()) {
        if (FACE* f = make_face(p, sense)) shell->add_face(f);
        poll();
      }
    }
  } else {
    // A face per polygon. A polygon whose face is made goes at once (every
    // side of it has its edge, and so have the partner sides), so the mesh
    // gives its memory back while the body takes more.
    shell->reserve_faces(m.get_polygon_count());
    struct MAKING {
      SHELL_FACTORY* factory;
      SHELL* shell;
      BREAK_POLL<> poll;
    } making{this, shell, {}};
    const HX_STEADY_PAGES steady;
    m.use_up_polygons(
        [](MESH_POLYGON* p, void* data) {
          auto* m = static_cast<MAKING*>(data);
          m->poll();
          if (FACE* f = m->factory->make_face(p, false)) m->shell->add_face(f);
        },
        &making);
  }
  return nullptr;
}

FACE* SHELL_FACTORY::make_face(MESH_POLYGON* p, bool sense) {
  if (p->get_polygon_type() != REGULAR) return nullptr;
  MESH_POLYGON_COEDGE* start = p->get_start_coedge();
  if (!start) return nullptr;

  // Every side's edge first: a face with a side left out would have a gap
  // in its loop, so such a polygon makes no face at all and its neighbours
  // keep an open edge (the body becomes a face part).
  m_sides.clear();
  bool complete = true;
  MESH_POLYGON_COEDGE* c = start;
  do {
    bool reversed = false;
    EDGE* ed = c->get_edge(reversed, true);
    if (!ed) {
      if (__rrt && !__rpt)
        qrm_assert("data_exchange/src/shell_factory", line_edge_generated, "SHELL_FACTORY::make_face", "ed",
                   "No edge could be generated", 2, 0);
      complete = false;
    }
    m_sides.emplace_back(ed, reversed);
    c = c->get_next();
  } while (c && c != start);
  if (!complete || m_sides.size() < 3) return nullptr;

  surface* sf = p->get_surface();
  if (!sf) {
    sf = new plane(start->get_start_vertex().location(), p->get_normal());
    sense = false;
  }
  // The face takes its own reference; this one only keeps the surface alive
  // until then, and drops a plane that no face took.
  sf->add_ref();
  FACE* face = new FACE(sf, sense);
  sf->release();

  COEDGE* first = nullptr;
  COEDGE* last = nullptr;
  for (const auto& [edge, reversed] : m_sides) {
    last = new COEDGE(edge, reversed, last, nullptr);
    if (!first) first = last;
  }
  last->set_next(first);
  first->set_previous(last);
  new LOOP(first, face, LOOP_OUTER, true, true);
  return face;
}
