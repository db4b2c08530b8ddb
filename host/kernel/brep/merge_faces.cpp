// merge_faces.cpp: face merging over one body (merge_faces.h). Everything is
// planned on the untouched body first (which edges go, which faces join, the
// new successor of every coedge that stays), so that a body whose rings
// cannot be followed is refused unchanged; then the plan is applied.
#include "host/kernel/brep/merge_faces.h"

#include "support/address_set.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/brep/loop_types.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr std::uint32_t no_face = 0xFFFFFFFFu;

UNITVEC3 flipped(const UNITVEC3& n, bool flip) { return flip ? UNITVEC3(-n.x, -n.y, -n.z) : n; }

}  // namespace

bool identical_surfaces(const surface* a, bool sense_a, const surface* b, bool sense_b, double resabs,
                        double resnor) {
  if (!a || !b) return false;
  if (a == b) return sense_a == sense_b;
  if (a->is_a(plane::type) && b->is_a(plane::type)) {
    const auto* p = static_cast<const plane*>(a);
    const auto* q = static_cast<const plane*>(b);
    const UNITVEC3 np = flipped(p->nor(), sense_a);
    const UNITVEC3 nq = flipped(q->nor(), sense_b);
    return len(np - nq) <= resnor && std::fabs(p->signed_distance(q->root_point())) <= resabs &&
           std::fabs(q->signed_distance(p->root_point())) <= resabs;
  }
  if (a->is_a(cylinder::type) && b->is_a(cylinder::type)) {
    const auto* p = static_cast<const cylinder*>(a);
    const auto* q = static_cast<const cylinder*>(b);
    const bool parallel = len(p->axis() - q->axis()) <= resnor || len(p->axis() + q->axis()) <= resnor;
    if (!parallel) return false;
    auto off_axis = [](const cylinder* c, const POSITION3& x) {
      const VECTOR3 w = x - c->axis_point();
      return len(w - dot(w, c->axis()) * c->axis());
    };
    if (off_axis(p, q->axis_point()) > resabs || off_axis(q, p->axis_point()) > resabs) return false;
    if (std::fabs(std::fabs(p->radius()) - std::fabs(q->radius())) > resabs) return false;
    // The side facing out: the radius' sign, turned by the face's sense.
    return ((p->radius() > 0.0) != sense_a) == ((q->radius() > 0.0) != sense_b);
  }
  return false;
}

// The merge itself; a friend of the topology classes (brep.h), so that rings,
// loops and edge ends are relinked in place instead of rebuilt.
class BREP_EDIT {
public:
  // The host's resolution, not the body's: a reconstructed body records the
  // coarse one it was recognized at, under which a polygon's corners on a
  // circle pass for collinear.
  BREP_EDIT(BODY& body, bool ignore_attributes)
      : m_body(body),
        m_ignore(ignore_attributes),
        m_resabs(get_g5_geores().resabs()),
        m_resnor(get_g5_geores().resnor()) {}

  MERGE_FACES_RESULT run() {
    collect_faces();
    if (!plan_faces()) {
      m_result.ok = false;
      return m_result;
    }
    apply_faces();
    join_collinear_edges();
    return m_result;
  }

private:
  struct LINK {
    COEDGE* coedge;
    COEDGE* next;  // its successor once the removed coedges are gone
    std::uint32_t root;
  };

  // ---- faces and groups ------------------------------------------------------

  void collect_faces() {
    std::vector<SHELL*> pending;
    for (int i = m_body.number_of_shells() - 1; i >= 0; --i) pending.push_back(m_body.shell(i));
    while (!pending.empty()) {
      SHELL* s = pending.back();
      pending.pop_back();
      m_base.emplace(s, static_cast<std::uint32_t>(m_faces.size()));
      for (int i = 0; i < s->number_of_faces(); ++i) m_faces.push_back(s->face(i));
      for (int i = s->number_of_subshells() - 1; i >= 0; --i) pending.push_back(s->subshell(i));
    }
    m_parent.resize(m_faces.size());
    for (std::uint32_t i = 0; i < m_parent.size(); ++i) m_parent[i] = i;
  }

  // The face's index in m_faces; no_face for a face outside this body.
  std::uint32_t face_id(const FACE* f) {
    if (!f || !f->m_shell) return no_face;
    if (f->m_shell != m_last_shell) {
      auto it = m_base.find(f->m_shell);
      if (it == m_base.end()) return no_face;
      m_last_shell = f->m_shell;
      m_last_base = it->second;
    }
    return m_last_base + f->m_index;
  }

  std::uint32_t find(std::uint32_t i) {
    while (m_parent[i] != i) {
      m_parent[i] = m_parent[m_parent[i]];
      i = m_parent[i];
    }
    return i;
  }

  void unite(std::uint32_t i, std::uint32_t j) {
    i = find(i);
    j = find(j);
    if (i == j) return;
    // The smaller index stays root: the first face of a group is kept.
    if (j < i) std::swap(i, j);
    m_parent[j] = i;
  }

  bool mergeable(const FACE* f, const FACE* g) const {
    if (f == g) return true;
    if (!m_ignore && f->m_shell != g->m_shell) return false;
    return identical_surfaces(f->m_surface, f->m_sense, g->m_surface, g->m_sense, m_resabs, m_resnor);
  }

  // Calls fn(coedge) along every ring of face f; false when a ring does not
  // close within the budget (more steps than there are entities).
  template <class FN>
  static bool each_coedge(const FACE* f, std::size_t budget, FN&& fn) {
    for (LOOP* l = f->m_loops; l; l = l->m_next) {
      COEDGE* const start = l->m_start;
      if (!start) continue;
      COEDGE* c = start;
      std::size_t steps = 0;
      do {
        if (!c || ++steps > budget) return false;
        COEDGE* next = c->m_next;
        fn(c);
        c = next;
      } while (c != start);
    }
    return true;
  }

  bool is_removed(const COEDGE* c) {
    if (!c->edge() || !m_removed_edges.contains(c->edge())) return false;
    const std::uint32_t id = face_id(c->face());
    return id != no_face && m_affected[m_root[id]];
  }

  bool plan_faces() {
    const std::size_t budget = ENTITY::live_count();
    // Edges that go and the groups they join.
    for (std::uint32_t i = 0; i < m_faces.size(); ++i) {
      FACE* f = m_faces[i];
      const bool closed = each_coedge(f, budget, [&](COEDGE* c) {
        COEDGE* p = c->m_partner;
        if (!c->edge() || p == c || p->m_partner != c || !std::less<COEDGE*>()(c, p)) return;
        if (c->reversed() == p->reversed()) return;  // faces oriented against each other
        FACE* g = p->face();
        const std::uint32_t j = face_id(g);
        if (j == no_face || !mergeable(f, g)) return;
        m_removed_edges.insert(c->edge());
        m_candidates.push_back(c);
        unite(i, j);
      });
      if (!closed) return false;
    }
    if (m_candidates.empty()) return true;

    // A group keeps its faces apart when no edge of its boundary would stay.
    m_root.resize(m_faces.size());
    for (std::uint32_t i = 0; i < m_faces.size(); ++i) m_root[i] = find(i);
    std::vector<std::uint64_t> kept(m_faces.size(), 0);
    std::vector<char> has_removed(m_faces.size(), 0);
    for (std::uint32_t i = 0; i < m_faces.size(); ++i) {
      const std::uint32_t r = m_root[i];
      each_coedge(m_faces[i], budget, [&](COEDGE* c) {
        if (c->edge() && m_removed_edges.contains(c->edge()))
          has_removed[r] = 1;
        else
          ++kept[r];
      });
    }
    m_affected.assign(m_faces.size(), 0);
    for (std::uint32_t r = 0; r < m_faces.size(); ++r) m_affected[r] = has_removed[r] && kept[r] > 0;

    // Each staying coedge's successor: past a removed coedge, on along its
    // partner, which turns about the shared vertex to the next coedge there.
    ADDRESS_SET targets(m_faces.size() * 4);
    for (std::uint32_t i = 0; i < m_faces.size(); ++i) {
      const std::uint32_t r = m_root[i];
      if (!m_affected[r]) continue;
      bool ok = true;
      each_coedge(m_faces[i], budget, [&](COEDGE* c) {
        if (!ok || is_removed(c)) return;
        COEDGE* n = c->m_next;
        std::size_t steps = 0;
        while (n && is_removed(n)) {
          n = n->m_partner->m_next;
          if (++steps > budget) n = nullptr;
        }
        // Two coedges turning to one successor: a vertex the rings cannot pass.
        if (!n || !targets.insert(n)) {
          ok = false;
          return;
        }
        m_links.push_back({c, n, r});
      });
      if (!ok) return false;
    }
    for (COEDGE* c : m_candidates)
      if (m_affected[m_root[face_id(c->face())]]) m_doomed.push_back(c);
    return true;
  }

  // ---- applying the plan -------------------------------------------------------

  void apply_faces() {
    if (m_doomed.empty()) return;
    // Loops of the merged faces are emptied; their coedges are relooped below.
    std::vector<LOOP*> old_loops;
    for (std::uint32_t i = 0; i < m_faces.size(); ++i) {
      if (!m_affected[m_root[i]]) continue;
      FACE* f = m_faces[i];
      each_coedge(f, ENTITY::live_count(), [](COEDGE* c) { c->m_loop = nullptr; });
      for (LOOP* l = f->m_loops; l; l = l->m_next) {
        l->m_start = nullptr;
        l->m_face = nullptr;
        old_loops.push_back(l);
      }
      f->m_loops = nullptr;
    }
    for (const LINK& k : m_links) {
      k.coedge->m_next = k.next;
      k.next->m_previous = k.coedge;
    }
    for (COEDGE* c : m_doomed) {
      COEDGE* p = c->m_partner;
      EDGE* e = c->edge();
      for (VERTEX* v : {e->start(), e->end()})
        if (v && v->m_edges == e && !e->next_at(v)) ++m_result.vertices_removed;
      for (COEDGE* x : {c, p}) x->m_next = x->m_previous = nullptr;
      delete c;
      delete p;  // the edge's last coedge: the edge goes, and a vertex left without edges
      ++m_result.edges_removed;
    }
    for (LOOP* l : old_loops) delete l;

    // The new rings, each a loop of its group's kept face.
    std::vector<std::pair<std::uint32_t, LOOP*>> loops;
    for (const LINK& k : m_links)
      if (!k.coedge->m_loop) loops.emplace_back(k.root, new LOOP(k.coedge, m_faces[k.root], LOOP_INNER, true, false));
    std::stable_sort(loops.begin(), loops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t b = 0; b < loops.size();) {
      std::size_t e = b;
      while (e < loops.size() && loops[e].first == loops[b].first) ++e;
      FACE* f = m_faces[loops[b].first];
      std::size_t outer = b;
      double best = -HUGE_VAL;
      for (std::size_t k = b; k < e; ++k) {
        const double s = outer_score(*f, loops[k].second);
        if (s > best) best = s, outer = k;
      }
      std::swap(loops[b], loops[outer]);
      for (std::size_t k = b; k < e; ++k) {
        loops[k].second->m_type = k == b ? LOOP_OUTER : LOOP_INNER;
        loops[k].second->m_next = k + 1 < e ? loops[k + 1].second : nullptr;
      }
      f->m_loops = loops[b].second;
      b = e;
    }

    for (std::uint32_t i = 0; i < m_faces.size(); ++i) {
      if (!m_affected[m_root[i]] || m_root[i] == i) continue;
      delete m_faces[i];  // no loops left; leaves its shell, releases its surface
      m_faces[i] = nullptr;
      ++m_result.faces_removed;
    }
  }

  // ---- vertices between collinear edges ------------------------------------------

  void join_collinear_edges() {
    std::vector<VERTEX*> vertices;
    ADDRESS_SET seen(m_faces.size() * 2);
    const std::size_t budget = ENTITY::live_count();
    for (FACE* f : m_faces) {
      if (!f) continue;
      each_coedge(f, budget, [&](COEDGE* c) {
        if (VERTEX* v = c->start())
          if (seen.insert(v)) vertices.push_back(v);
      });
    }
    for (VERTEX* v : vertices)
      if (join_at(v)) {
        ++m_result.vertices_removed;
        ++m_result.edges_removed;
      }
  }

  static VERTEX* other_end(const EDGE* e, const VERTEX* v) { return e->m_vertex[0] == v ? e->m_vertex[1] : e->m_vertex[0]; }

  // Joins the two edges at v into the first one and deletes v, when v has
  // exactly two straight edges on one line that follow each other in every
  // loop through v. Only v is deleted, so later candidates stay valid.
  bool join_at(VERTEX* v) {
    EDGE* e1 = v->m_edges;
    if (!e1) return false;
    EDGE* e2 = e1->next_at(v);
    if (!e2 || e2->next_at(v) || e2 == e1) return false;
    const curve* l1 = e1->get_curve();
    const curve* l2 = e2->get_curve();
    if (!l1 || !l2 || !l1->is_a(straight::type) || !l2->is_a(straight::type)) return false;
    VERTEX* a = other_end(e1, v);
    VERTEX* b = other_end(e2, v);
    if (!a || !b || a == b) return false;
    const POSITION3 pa = a->position(), pv = v->position(), pb = b->position();
    if (!(l1->distance(pb) <= m_resabs) || !(l2->distance(pa) <= m_resabs)) return false;
    if (!(dot(pv - pa, pb - pv) > 0.0)) return false;  // b lies back along e1: a fold, not a line
    const int n = e1->number_of_coedges();
    if (n == 0 || n != e2->number_of_coedges()) return false;

    std::vector<COEDGE*> gone;
    COEDGE* c1 = e1->m_coedge;
    do {
      const bool ends_here = c1->end() == v;
      COEDGE* c2 = ends_here ? c1->m_next : c1->m_previous;
      if (!c2 || c2->edge() != e2 || c2->m_loop != c1->m_loop || (ends_here ? c2->start() : c2->end()) != v)
        return false;
      // A triangle would shrink to two coedges on one line.
      COEDGE* first = ends_here ? c1 : c2;
      if (first->m_next->m_next && first->m_next->m_next->m_next == first) return false;
      gone.push_back(c2);
      c1 = c1->m_partner;
    } while (c1 != e1->m_coedge);

    for (COEDGE* c2 : gone) {
      COEDGE* p = c2->m_previous;
      COEDGE* x = c2->m_next;
      p->m_next = x;
      x->m_previous = p;
      if (c2->m_loop && c2->m_loop->m_start == c2) c2->m_loop->m_start = x;
      c2->m_next = c2->m_previous = nullptr;
      c2->m_loop = nullptr;
    }
    // e1 now ends at b instead of v; the line through a and v runs through b.
    const int slot = e1->m_vertex[0] == v ? 0 : 1;
    e1->unlink_from(v);
    e1->m_vertex[slot] = b;
    e1->m_next_at[slot] = b->m_edges;
    b->m_edges = e1;
    for (COEDGE* c2 : gone) delete c2;  // the last takes e2, and v with it
    return true;
  }

  BODY& m_body;
  bool m_ignore;
  double m_resabs;
  double m_resnor;
  MERGE_FACES_RESULT m_result;

  std::vector<FACE*> m_faces;  // null once deleted
  std::unordered_map<const SHELL*, std::uint32_t> m_base;
  const SHELL* m_last_shell = nullptr;
  std::uint32_t m_last_base = 0;
  std::vector<std::uint32_t> m_parent;
  std::vector<std::uint32_t> m_root;
  std::vector<char> m_affected;  // by root: the group is merged
  ADDRESS_SET m_removed_edges;
  std::vector<COEDGE*> m_candidates;  // one coedge per edge that would go
  std::vector<COEDGE*> m_doomed;      // one coedge per edge that goes
  std::vector<LINK> m_links;
};

MERGE_FACES_RESULT merge_faces_on_same_surface(BODY& body, bool ignore_attributes) {
  return BREP_EDIT(body, ignore_attributes).run();
}
