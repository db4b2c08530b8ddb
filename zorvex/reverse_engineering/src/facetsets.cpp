// facetsets.cpp: collecting facet sets, making their subshells, finding
// their boundary loops and replacing them by one face (facetsets.h).
#include "zorvex/reverse_engineering/src/facetsets.h"

#include "host/kernel/brep/arc_on_sf.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/loop_types.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/services/assert.h"
#include "zorvex/core/src/break_poll.h"
#include "zorvex/core/src/module_message.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace {

constexpr const char* SOURCE = "reverse_engineering/src/facetsets";

const UNITVEC3& plane_normal(const FACE* facet) { return static_cast<const plane*>(facet->get_surface())->nor(); }

// The shell at the top of sh's subshell chain.
SHELL* root_shell(SHELL* sh) {
  while (sh && sh->is_a(SUBSHELL::type) && static_cast<SUBSHELL*>(sh)->parent_shell())
    sh = static_cast<SUBSHELL*>(sh)->parent_shell();
  return sh;
}

// Destroying a subshell takes its child subshells and their faces with it,
// so only an empty one without children goes; a root shell never does.
bool may_destroy(const SHELL* sh) {
  return sh && sh->entity_type() == SUBSHELL::type && sh->number_of_faces() == 0 && sh->number_of_subshells() == 0;
}

// Sorts positions in a table of n downwards: by a bitmap of the table when
// they fill a good part of it, else by comparison.
void by_falling_position(std::vector<std::uint32_t>& positions, int n) {
  if (positions.size() * 32 < static_cast<std::size_t>(n)) {
    std::sort(positions.begin(), positions.end(), std::greater<>());
    return;
  }
  std::vector<std::uint64_t> bits((static_cast<std::size_t>(n) + 63) / 64);
  for (std::uint32_t p : positions) bits[p >> 6] |= std::uint64_t(1) << (p & 63);
  positions.clear();
  for (std::size_t w = bits.size(); w-- > 0;) {
    for (std::uint64_t word = bits[w]; word;) {
      const int b = 63 - std::countl_zero(word);
      positions.push_back(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(b)));
      word &= ~(std::uint64_t(1) << b);
    }
  }
}

// Some other coedge on c's edge belongs to a face outside ssh.
bool is_boundary_coedge(const COEDGE* c, const SUBSHELL* ssh) {
  for (const COEDGE* q = c->partner(); q && q != c; q = q->partner()) {
    const FACE* f = q->face();
    if (f && f->shell() != ssh) return true;
  }
  return false;
}

// Coedges made for a loop that has no LOOP yet: deleted with the chain unless
// a loop took them over.
struct LOOSE_COEDGES {
  COEDGE* first = nullptr;
  ~LOOSE_COEDGES() {
    for (COEDGE* c = first; c;) {
      COEDGE* next = c->next();
      delete c;
      c = next;
    }
  }
};

// Each coedge ends where the next starts, the last where the first starts.
bool closes(const BOUNDARY_LOOP& loop) {
  for (std::size_t k = 0; k < loop.size(); ++k)
    if (!loop[k]->end() || loop[k]->end() != loop[(k + 1) % loop.size()]->start()) return false;
  return !loop.empty();
}

}  // namespace

bool is_facet(const FACE* face) {
  return face && face->get_surface() && face->get_surface()->entity_type() <= plane::type;
}

// ---- BASIC_FACETSET ------------------------------------------------------------------

BASIC_FACETSET::BASIC_FACETSET(SHELL* shell) {
  if (shell && shell->entity_type() == SUBSHELL::type) m_subshell = static_cast<SUBSHELL*>(shell);
}

SUBSHELL* BASIC_FACETSET::get_subshell_of_facetset() {
  if (m_subshell) return m_subshell;
  FACET_COLLECTION facets;
  if (collect_facets(facets) || facets.empty()) return nullptr;

  // New sets hang under the root shell even when growth started inside a
  // facet set: sets never nest.
  SHELL* owner = root_shell(facets.front()->shell());
  if (!owner) {
    zvx_message_info(MSK_UNKNOWN_ERROR);
    return nullptr;
  }

  // The owner's facets move by falling position: each move fills the hole
  // with the owner's last face, which has been passed already, so no other
  // face's position changes before it is reached.
  std::vector<std::uint32_t> positions;
  std::vector<FACE*> others;
  positions.reserve(facets.size());
  for (FACE* f : facets) {
    if (f->shell() == owner)
      positions.push_back(f->position_in_shell());
    else
      others.push_back(f);
  }
  by_falling_position(positions, owner->number_of_faces());

  // Attached before it is filled, so every facet stays in the body whatever
  // stops the moves.
  auto* sub = new SUBSHELL();
  owner->attach_subshell(sub);
  m_subshell = sub;
  for (std::uint32_t p : positions) sub->add_face(owner->face(static_cast<int>(p)));
  for (FACE* f : others) {
    SHELL* from = f->shell();
    sub->add_face(f);
    if (from != owner && may_destroy(from)) static_cast<SUBSHELL*>(from)->destroy();
  }
  return sub;
}

void BASIC_FACETSET::get_boundaries(BOUNDARY_LOOPS& boundary_loops) {
  SUBSHELL* ssh = get_subshell_of_facetset();
  if (!ssh) return;

  ORDERED_POINTER_SET<COEDGE> boundary;
  std::size_t coedges = 0;
  for (int i = 0; i < ssh->number_of_faces(); ++i) {
    for (LOOP* l = ssh->face(i)->loop(); l; l = l->next()) {
      COEDGE* first = l->start();
      COEDGE* tmp = first;
      while (tmp) {
        QRM_ASSERT(tmp->face()->shell() == ssh, SOURCE, "BASIC_FACETSET::get_boundaries", nullptr);
        ++coedges;
        if (is_boundary_coedge(tmp, ssh)) boundary.insert(tmp);
        tmp = tmp->next();
        if (tmp == first) break;
      }
    }
  }
  // A closed set (a whole closed shell, or a set emptied by a replacement)
  // has no border: that is its answer, no fault.

  while (!boundary.empty()) {
    boundary_loops.emplace_front();
    BOUNDARY_LOOP& loop = boundary_loops.front();
    COEDGE* c = boundary.front();
    for (;;) {
      boundary.erase(c);
      loop.push_back(c);
      // Turn about c's end from facet to facet of the set until the next
      // boundary coedge. Where the set meets an open edge of the mesh the turn
      // may wander instead of circling; the step budget ends it there.
      COEDGE* n = c->next();
      std::size_t steps = 0;
      while (n && !boundary.contains(n)) {
        n = n->partner();
        if (n) n = n->next();
        if (!n || n == c || !n->face() || n->face()->shell() != ssh || ++steps > coedges) n = nullptr;
      }
      if (!n) break;
      c = n;
    }
    // A loop that stops at an open edge of the mesh stays open: a mesh read
    // from a file may have holes, so it is an answer, not a fault; replacing
    // the set refuses it.
  }
}

namespace {

// How far p may lie off the new face's surface. Corners read from STL or 3MF
// are floats: a surface fitted to them misses each by up to a few units in
// the last place of its largest coordinate, however fine the body's
// resolution (on a part 40 mm across, some 4e-6 against the usual 1e-6).
double off_surface_limit(const POSITION3& p, double resabs) {
  const double largest = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  return std::max(resabs, std::ldexp(largest, -21));
}

}  // namespace

MOD_INFO* BASIC_FACETSET::transmogrify(surface* sf) {
  BOUNDARY_LOOPS boundary_loops;
  get_boundaries(boundary_loops);
  // Without a boundary (a whole closed shell) there is nothing to bound a
  // face by; without a parent shell nowhere to put it.
  SUBSHELL* ssh = m_subshell;
  if (boundary_loops.empty() || !sf || !ssh || !ssh->parent_shell()) return zvx_message_info(MSK_UNKNOWN_ERROR);
  // A border that does not close (the set reaches a hole of the mesh) would
  // bound a face that leaves the hole open and drops the set's facets.
  for (const BOUNDARY_LOOP& loop : boundary_loops)
    if (!closes(loop)) return zvx_message_info(MSG_FACE_MESH_BOUNDARY_INCOMPLETE);
  // The border's vertices stay where they are, so a surface they do not lie
  // on would give a face whose edges are off its surface.
  BODY* owner_body = ssh->body();
  const double tolerance = owner_body ? owner_body->resabs() : get_g5_geores().resabs();

  try {
    COEDGE* c0 = boundary_loops.front().front();
    pt_on_sf start;
    if (MOD_INFO* failure = arc_on_sf(c0).start(start)) return failure;
    UNITVEC3 facet_normal(1.0, 0.0, 0.0);
    if (MOD_INFO* failure = c0->face()->normal(start.position(), facet_normal)) return failure;
    // The foot of p on sf, where p lies on sf within the limit.
    const auto project = [&](const POSITION3& p, pt_on_sf& foot) -> MOD_INFO* {
      double distance = 0.0;
      if (MOD_INFO* failure = sf->closest_point(p, foot, distance, -1.0)) return failure;
      return distance <= off_surface_limit(p, tolerance) ? nullptr : zvx_message_info(MSK_UNKNOWN_ERROR);
    };
    pt_on_sf foot;
    if (MOD_INFO* failure = project(c0->start()->position(), foot)) return failure;
    UNITVEC3 surface_normal(1.0, 0.0, 0.0);
    sf->normal_at(foot.position(), surface_normal);

    // Declared first, released last: on any way out the loose coedges of an
    // unfinished loop go before the face with its finished loops.
    std::unique_ptr<FACE> face(new FACE(sf, dot(surface_normal, facet_normal) < 0.0));
    for (const BOUNDARY_LOOP& loop : boundary_loops) {
      LOOSE_COEDGES made;
      COEDGE* last = nullptr;
      for (COEDGE* c : loop) {
        // The kernel's coedges keep no points: the projections only prove that
        // the border reaches sf.
        pt_on_sf at_start, at_end;
        if (MOD_INFO* failure = project(c->start()->position(), at_start)) return failure;
        if (MOD_INFO* failure = project(c->end()->position(), at_end)) return failure;
        last = new COEDGE(c->edge(), c->reversed(), last, nullptr);
        if (!made.first) made.first = last;
      }
      last->set_next(made.first);
      made.first->set_previous(last);
      new LOOP(made.first, face.get(), LOOP_UNKNOWN, true, true);
      made.first = nullptr;
    }

    // The loops are typed in a body of their own, which takes the face with
    // it when the kernel refuses them.
    BODY* model = ssh->body();
    auto tmp_shell = std::make_unique<SHELL>();
    tmp_shell->add_face(face.release());
    std::unique_ptr<BODY> tmp_body(new BODY(nullptr, model ? model->resabs() : 0.0));
    tmp_body->add_shell(tmp_shell.get());
    SHELL* shell = tmp_shell.release();
    if (MOD_INFO* failure = set_loop_types(*tmp_body)) return failure;
    face.reset(shell->face(0));
    shell->unlink_face(face.get());
    tmp_body.reset();

    auto sub = std::make_unique<SUBSHELL>();
    sub->add_face(face.release());
    ssh->parent_shell()->attach_subshell(sub.get());
    sub.release();
    ssh->destroy();
    m_subshell = nullptr;
    return nullptr;
  } catch (const HX_EXCEPTION& e) {
    return e.info();
  } catch (...) {
    return zvx_message_info(MSK_UNKNOWN_ERROR);
  }
}

// ---- RECOGNIZED_FACETSET -------------------------------------------------------------

RECOGNIZED_FACETSET::RECOGNIZED_FACETSET(FACE* seed, double minimum_angle, double maximum_angle, bool force)
    : BASIC_FACETSET(force || !seed ? nullptr : seed->shell()),
      m_minimum_sine(std::sin(minimum_angle)),
      m_maximum_sine(std::sin(maximum_angle)),
      m_force(force),
      m_seed(seed) {}

MOD_INFO* RECOGNIZED_FACETSET::collect_facets(FACET_COLLECTION& facets) {
  try {
    return collect_facet(m_seed, facets);
  } catch (const HX_EXCEPTION& e) {
    return e.info();
  } catch (...) {
    return zvx_message_info(MSK_UNKNOWN_ERROR);
  }
}

MOD_INFO* RECOGNIZED_FACETSET::collect_facet(FACE* seed, FACET_COLLECTION& facets) {
  if (!is_facet(seed)) return zvx_message_info(MSG_FACE_NOT_FACET);
  facets.insert(seed);
  // A facet is taken into the set when it is accepted, so it is stacked once.
  std::vector<FACE*> pending{seed};
  // The growth changes nothing in the model: broken off, it leaves no set.
  BREAK_POLL<> poll;
  while (!pending.empty()) {
    poll();
    FACE* f = pending.back();
    pending.pop_back();
    const surface* fs = f->get_surface();
    const UNITVEC3& n = plane_normal(f);
    for (LOOP* l = f->loop(); l; l = l->next()) {
      COEDGE* first = l->start();
      for (COEDGE* c = first; c;) {
        FACE* g = c->partner() ? c->partner()->face() : nullptr;
        const bool skip = !g || (!m_force && !(g->shell() && g->shell()->entity_type() == SHELL::type)) ||
                          facets.contains(g);
        if (!skip) {
          if (!is_facet(g)) return zvx_message_info(MSG_FACE_NOT_FACET);
          bool take = g->get_surface() == fs;
          if (!take) {
            const UNITVEC3& m = plane_normal(g);
            const VECTOR3 w = cross(n, m);
            double s = len(w);
            UNITVEC3 d(1.0, 0.0, 0.0);
            arc_on_sf(c).start_dir(d);
            double t = dot(d, w);
            // A sine cannot tell a turn of more than a right angle from its
            // supplement: a sharp fold would pass as a gentle one.
            double facing = dot(n, m);
            if (f->sense() != g->sense()) {
              t = -t;
              facing = -facing;
            }
            if (t < 0.0) s = -s;
            take = !(facing < 0.0) && m_minimum_sine <= s && s <= m_maximum_sine;
          }
          if (take) {
            facets.insert(g);
            pending.push_back(g);
          }
        }
        c = c->next();
        if (c == first) break;
      }
    }
  }
  return nullptr;
}

// ---- FACETSET -----------------------------------------------------------------------

FACETSET::FACETSET(SUBSHELL* subshell) : BASIC_FACETSET(subshell) {}

MOD_INFO* FACETSET::collect_facets(FACET_COLLECTION&) { return zvx_message_info(MSK_UNKNOWN_ERROR); }
