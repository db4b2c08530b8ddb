// shell_factory.cpp: host faces for mesh polygons.
#include "zorvex/data_exchange/src/shell_factory.h"

#include "zorvex/core/src/break_poll.h"

#include "host/kernel/services/assert.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/brep/surface.h"
#include "zorvex/data_exchange/src/plain_solid.h"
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
    // The file's normal stays the plane's, but the loop runs as the corners
    // turn, and the face's outside must be the side its loop turns about: a
    // face whose normal points against its loop was exported inside out.
    sf = new plane(start->get_start_vertex().location(), p->get_normal());
    sense = dot(p->get_normal(), p->get_corner_turn()) < 0.0;
  }
  return make_face_on_sides(sf, sense);
}

FACE* SHELL_FACTORY::make_face_on_sides(surface* sf, bool sense) {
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

namespace {
// The edge between a and b, if one was made: it is at both vertices, so
// their lists are walked side by side and the shorter one ends the search
// (a fan's centre vertex has thousands of edges, its rim vertices few).
EDGE* edge_between(VERTEX* a, VERTEX* b) {
  EDGE* x = a->get_edge(0);
  EDGE* y = b->get_edge(0);
  while (x && y) {
    if (x->start() == b || x->end() == b) return x;
    if (y->start() == a || y->end() == a) return y;
    x = x->next_edge_at(a);
    y = y->next_edge_at(b);
  }
  return nullptr;
}
}  // namespace

std::size_t SHELL_FACTORY::least_plain_shell_bytes(std::uint64_t facets, std::uint64_t vertices) {
  return facets * (sizeof(FACE) + sizeof(LOOP) + sizeof(plane) + 3 * sizeof(COEDGE)) +
         vertices * (sizeof(VERTEX) + sizeof(point3));
}

bool SHELL_FACTORY::make_plain_shell(PLAIN_SOLID& s, std::forward_list<SHELL*>& shells,
                                     std::vector<ENTITY_REF<VERTEX>>& vertices, std::uint64_t& open) {
  bool unused = false;
  open = 0;
  const HX_STEADY_PAGES steady;
  // The body takes at least this many pages, the solid's own among them as
  // it gives them back: the rest the reserve may fault in ahead.
  const std::size_t least = least_plain_shell_bytes(s.facet_count(), s.vertex_count()) / PLAIN_SOLID::page_bytes;
  hx_expect_fresh_pages(least > s.page_count() ? least - s.page_count() : 0);
  SHELL* shell = new SHELL();
  shell->set_shell_type(2);
  shells.push_front(shell);
  vertices.clear();
  vertices.reserve(s.vertex_count());
  for (std::uint32_t v = 0; v < s.vertex_count(); ++v) vertices.emplace_back(new VERTEX(new point3(s.location(v))));
  s.release_vertices();
  shell->reserve_faces(s.facet_count());
  BREAK_POLL<> poll;
  s.use_up_backwards([&](const PLAIN_FACET& f) {
    poll();
    m_sides.clear();
    bool complete = true;
    const std::uint32_t start = f.start & PLAIN_FACET::kStartCorner;
    for (std::uint32_t k = 0; k < 3; ++k) {
      VERTEX* a = vertices[f.corner[(start + k) % 3]];
      VERTEX* b = vertices[f.corner[(start + k + 1) % 3]];
      if (EDGE* e = edge_between(a, b)) {
        m_sides.emplace_back(e, e->start() != a);
        continue;
      }
      MOD_INFO* error = nullptr;
      const POSITION3 at = a->position();
      auto* line = new straight(at, uvec3(b->position() - at));
      auto* edge = new EDGE(a, b, line, error);
      if (error) {
        // As a mesh's side that gets no edge: its face is left out, and
        // what it leaves unused goes in the caller's sweep.
        delete edge;
        line->release();
        complete = false;
        unused = true;
        continue;
      }
      m_sides.emplace_back(edge, false);
    }
    if (!complete) return;
    // A regular triangle's sides are three distinct edges: each gains one
    // coedge, and becomes open with its first, closed with its second.
    for (const auto& [e, reversed] : m_sides) {
      const COEDGE* c = e->coedge();
      if (!c)
        ++open;
      else if (c->partner() == c)
        --open;
    }
    shell->add_face(make_face_on_sides(new plane(static_cast<VERTEX*>(vertices[f.corner[start]])->position(), f.normal),
                                       (f.start & PLAIN_FACET::kTurned) != 0));
  });
  return unused;
}
