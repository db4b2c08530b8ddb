// loop_types.cpp: the loop order of faces (loop_types.h). Every face is
// planned before any is changed, so a refused body stays as it was.
#include "host/kernel/brep/loop_types.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/entity.h"
#include "host/kernel/services/qrm_errno.h"
#include "host/kernel/brep/surface.h"

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

// Sums the cross products of a fan from the first coedge's start, which is twice the vector area:
// a counter-clockwise unit square in the xy plane gives (0,0,2), so a score of 1 about normal
// (0,0,1) with sense false.
double outer_score(const FACE& f, const LOOP* l) {
  const COEDGE* start = l->start();
  const POSITION3 o = start->start()->position();
  VECTOR3 area(0, 0, 0);
  const COEDGE* c = start;
  do {
    area = area + cross(c->start()->position() - o, c->end()->position() - o);
    c = c->next();
  } while (c != start);
  const surface* sf = f.get_surface();
  if (sf && sf->is_a(plane::type)) {
    const UNITVEC3& n = static_cast<const plane*>(sf)->nor();
    return 0.5 * (f.sense() ? -dot(area, n) : dot(area, n));
  }
  return 0.5 * len(area);
}

namespace {

// Fails on a null link or a coedge missing its edge or an end, and once more steps than budget
// pass, which catches a cycle that never returns to start.
bool ring_closes(const LOOP* l, std::size_t budget) {
  const COEDGE* start = l->start();
  if (!start) return false;
  const COEDGE* c = start;
  std::size_t steps = 0;
  do {
    if (!c || !c->edge() || !c->start() || !c->end() || ++steps > budget) return false;
    c = c->next();
  } while (c != start);
  return true;
}

}  // namespace

MOD_INFO* set_loop_types(BODY& body) {
  // No ring or loop list can hold more entities than are alive, so passing this count means a
  // cycle.
  const std::size_t budget = ENTITY::live_count();
  struct PLAN {
    FACE* face;
    std::vector<LOOP*> loops;  // outer first
  };
  std::vector<PLAN> plans;
  std::vector<SHELL*> pending;
  // Pushing in reverse makes the stack pop shell 0 first.
  for (int i = body.number_of_shells() - 1; i >= 0; --i) pending.push_back(body.shell(i));
  while (!pending.empty()) {
    SHELL* s = pending.back();
    pending.pop_back();
    for (int i = s->number_of_subshells() - 1; i >= 0; --i) pending.push_back(s->subshell(i));
    for (int i = 0; i < s->number_of_faces(); ++i) {
      FACE* f = s->face(i);
      PLAN plan{f, {}};
      for (LOOP* l = f->loop(); l; l = l->next()) {
        if (plan.loops.size() > budget || !ring_closes(l, budget)) {
          get_qrm_errno() = 2;
          return qrm_info_ptr;
        }
        plan.loops.push_back(l);
      }
      const bool on_plane = f->get_surface() && f->get_surface()->is_a(plane::type);
      std::size_t outer = 0, counter_clockwise = 0;
      // Starting below every score picks a loop even when all score negative; on ties the earliest
      // loop wins.
      double best = -HUGE_VAL;
      for (std::size_t k = 0; k < plan.loops.size(); ++k) {
        const double score = outer_score(*f, plan.loops[k]);
        if (score > 0.0) ++counter_clockwise;
        if (score > best) best = score, outer = k;
      }
      // Off a plane the counter-clockwise count is not checked, so any face with loops passes.
      if (plan.loops.empty() || (on_plane && counter_clockwise != 1)) {
        get_qrm_errno() = 2;
        return qrm_info_ptr;
      }
      LOOP* first = plan.loops[outer];
      // Moving the winner to the front keeps the other loops in their former order.
      plan.loops.erase(plan.loops.begin() + std::ptrdiff_t(outer));
      plan.loops.insert(plan.loops.begin(), first);
      plans.push_back(std::move(plan));
    }
  }
  for (const PLAN& p : plans) {
    for (std::size_t k = 0; k < p.loops.size(); ++k) {
      p.loops[k]->m_type = k == 0 ? LOOP_OUTER : LOOP_INNER;
      p.loops[k]->m_next = k + 1 < p.loops.size() ? p.loops[k + 1] : nullptr;
    }
    // The face's loop chain is rebuilt in plan order; front() exists because faces without loops
    // were refused.
    p.face->m_loops = p.loops.front();
  }
  return nullptr;
}
