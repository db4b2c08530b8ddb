// The kernel's topology: shared edges and partner rings, scans and their
// abort, subshells, attributes, and teardown that frees every entity, curve
// and surface (also for a body too long for a recursive teardown).
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/services/qrm_errno.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/live_counts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// A body with one shell from corner positions and faces given as corner
// index lists (counter-clockwise seen from outside); one straight edge per
// corner pair, shared by the faces on both sides, each face on its own plane.
BODY* make_body(const std::vector<POSITION3>& corners, const std::vector<std::vector<int>>& faces) {
  // One VERTEX on its own point3 for each corner; the vector index is the corner index used in the
  // faces.
  std::vector<VERTEX*> vertices;
  for (const POSITION3& p : corners) vertices.push_back(new VERTEX(new point3(p)));
  // Keyed by (lower, higher) corner index, so the second face that uses a corner pair finds the
  // edge the first face made and shares it.
  std::map<std::pair<int, int>, EDGE*> edges;
  SHELL* shell = new SHELL;
  for (const std::vector<int>& f : faces) {
    const POSITION3& a = corners[f[0]];
    // The plane normal is the cross product of the face's first two sides, so corners listed
    // counter-clockwise from outside give an outward normal.
    const UNITVEC3 n = uvec3(cross(corners[f[1]] - a, corners[f[2]] - a));
    FACE* face = new FACE(new plane(a, n), false);
    COEDGE* first = nullptr;
    COEDGE* last = nullptr;
    for (size_t i = 0; i < f.size(); ++i) {
      const int s = f[i], e = f[(i + 1) % f.size()];
      // Every edge runs from its lower to its higher corner, so a side walked the other way is
      // reversed; in face {0, 3, 2, 1}, side 0→3 is forward and 3→2, 2→1 and 1→0 are reversed.
      const bool reversed = s > e;
      EDGE*& edge = edges[{std::min(s, e), std::max(s, e)}];
      if (!edge) {
        MOD_INFO* error = nullptr;
        const int lo = std::min(s, e), hi = std::max(s, e);
        edge = new EDGE(vertices[lo], vertices[hi], new straight(corners[lo], uvec3(corners[hi] - corners[lo])),
                        error);
        EXPECT_EQ(error, nullptr);
      }
      // Each coedge is linked after the previous one; the ring is closed after the loop, once the
      // first and last coedges are known.
      last = new COEDGE(edge, reversed, last, nullptr);
      if (!first) first = last;
    }
    last->set_next(first);
    first->set_previous(last);
    // The loop hooks itself to the face, so the returned pointer is not needed.
    new LOOP(first, face, LOOP_OUTER, true, true);
    shell->add_face(face);
  }
  // Built with a tolerance of 1e-6.
  return new BODY(shell, 1e-6);
}

BODY* make_unit_box() {
  const std::vector<POSITION3> c = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  // Bottom, top, then four sides; face 1 is the top at z = 1.
  return make_body(c, {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
}

// Scan callback that counts faces into the int behind data and never ends the scan early.
SCAN_CNTRL count_face(FACE*, void* data) {
  ++*static_cast<int*>(data);
  return SCAN_CONTINUE;
}

TEST(Brep, ClosedBoxSharesEachEdgeBetweenTwoOppositeCoedges) {
  const LIVE_COUNTS before;
  BODY* body = make_unit_box();
  int faces = 0;
  EXPECT_EQ(body->scan_faces(count_face, &faces), nullptr);
  EXPECT_EQ(faces, 6);

  // Walks every ring and checks partner symmetry, opposite sense on the shared edge, swapped ends,
  // the owning face and the next/previous links; 6 faces of 4 sides give 24 coedges.
  struct CHECK { int coedges = 0; int bad = 0; } check;
  body->scan_faces(
      [](FACE* f, void* data) {
        auto* k = static_cast<CHECK*>(data);
        for (LOOP* l = f->loop(); l; l = l->next()) {
          COEDGE* c = l->start();
          do {
            ++k->coedges;
            COEDGE* p = c->partner();
            const bool ok = p != c && p->partner() == c && p->edge() == c->edge() &&
                            p->reversed() != c->reversed() && p->start() == c->end() && p->end() == c->start() &&
                            c->face() == f && c->next()->start() == c->end() && c->next()->previous() == c;
            if (!ok) ++k->bad;
            c = c->next();
          } while (c != l->start());
        }
        return SCAN_CONTINUE;
      },
      &check);
  EXPECT_EQ(check.coedges, 24);
  EXPECT_EQ(check.bad, 0);

  FACE* top = body->shell(0)->face(1);
  EXPECT_EQ(top->body(), body);
  EXPECT_EQ(top->bounding_box(), BOX3(POSITION3{0, 0, 1}, POSITION3{1, 1, 1}));
  EXPECT_EQ(body->bound(), BOX3(POSITION3{0, 0, 0}, POSITION3{1, 1, 1}));
  VERTEX* corner = top->loop()->start()->start();
  // Each box corner meets exactly three edges.
  EXPECT_EQ(corner->number_of_edges(), 3);
  EXPECT_EQ(corner->get_edge(2)->number_of_coedges(), 2);
  // get_edge answers nullptr past the last edge: with three edges, index 2 is valid and index 3 is
  // not.
  EXPECT_EQ(corner->get_edge(3), nullptr);

  delete body;
  // Deleting the body must bring every live count back to where it was before the box was built.
  expect_back_to(before);
}

TEST(Brep, AbortedScansReportTheGenericErrorAndStopAtOnce) {
  const LIVE_COUNTS before;
  BODY* body = make_unit_box();
  int seen = 0;
  get_qrm_errno() = 0;
  MOD_INFO* status = body->scan_faces(
      [](FACE*, void* data) { return ++*static_cast<int*>(data) == 2 ? SCAN_ABORT : SCAN_STOP; }, &seen);
  // An aborted scan answers qrm_info_ptr and sets the errno to 1.
  EXPECT_EQ(status, qrm_info_ptr);
  EXPECT_EQ(get_qrm_errno(), 1);
  EXPECT_EQ(seen, 2);

  VERTEX* v = body->shell(0)->face(0)->loop()->start()->start();
  int edges = 0;
  // An abort on the first edge returns at once, so exactly one edge is counted.
  EXPECT_EQ(v->scan_edges([](EDGE*, void* d) {
                              ++*static_cast<int*>(d);
                              return SCAN_ABORT;
                            }, &edges),
            qrm_info_ptr);
  EXPECT_EQ(edges, 1);
  delete body;
  expect_back_to(before);
}

TEST(Brep, SubshellsGroupFacesAndGoWithTheirShell) {
  const LIVE_COUNTS before;
  BODY* body = make_unit_box();
  SHELL* shell = body->shell(0);
  SUBSHELL* group = new SUBSHELL;
  FACE* moved = shell->face(0);
  // Each add_face moves a face out of the root shell, so the next shell->face(0) reads a different
  // face; three moves leave three faces directly in the shell.
  group->add_face(moved);
  group->add_face(shell->face(0));
  shell->attach_subshell(group);
  SUBSHELL* nested = new SUBSHELL;
  nested->add_face(shell->face(0));
  group->attach_subshell(nested);

  EXPECT_EQ(shell->number_of_faces(), 3);
  // Counts faces through nested subshells too, so the total stays at 6.
  EXPECT_EQ(shell->number_of_all_faces(), 6u);
  EXPECT_EQ(moved->shell(), group);
  EXPECT_TRUE(&moved->shell()->entity_type() == &SUBSHELL::type);
  EXPECT_EQ(moved->body(), body);
  EXPECT_EQ(group->parent_shell(), shell);
  int faces = 0;
  body->scan_faces(count_face, &faces);
  EXPECT_EQ(faces, 6);

  // Moving the faces back empties the group, which is then destroyed alone.
  while (group->number_of_faces() > 0) shell->add_face(group->face(group->number_of_faces() - 1));
  const std::size_t entities = ENTITY::live_count();
  group->attach_subshell(nested);  // already there: nothing changes
  // Hangs the nested subshell, with its face, directly under the shell, so that destroying the
  // group removes only the group itself.
  shell->attach_subshell(nested);
  group->destroy();
  // Exactly one entity is gone: the group, and not the subshell or face that was moved out of it.
  EXPECT_EQ(ENTITY::live_count(), entities - 1);
  EXPECT_EQ(shell->number_of_subshells(), 1);
  EXPECT_EQ(shell->number_of_all_faces(), 6u);

  delete body;  // takes the nested subshell and its face with it
  expect_back_to(before);
}

TEST(Brep, FacePartAttributeMarksTheBodyAndGoesWithIt) {
  const LIVE_COUNTS before;
  BODY* body = make_unit_box();
  EXPECT_EQ(body->find_attribute(FACE_PART_ATT::type), nullptr);
  auto* att = new FACE_PART_ATT(body, nullptr);
  // The attribute is also found when searching by its base type ATTRIB.
  EXPECT_EQ(body->find_attribute(ATTRIB::type), att);
  EXPECT_EQ(att->owner(), body);
  // A null name gives an empty name.
  EXPECT_TRUE(att->name().empty());
  delete body;
  expect_back_to(before);
}

TEST(Brep, SplitShellsGivesOneBodyPerShellInOrder) {
  const LIVE_COUNTS before;
  struct CASE {
    const char* what;
    int shells;
    bool face_part;
  };
  // Cases for one shell, three marked shells and two unmarked shells; with one shell, split_shells
  // gives no pieces.
  for (const CASE& c : {CASE{"one shell", 1, true}, CASE{"three marked shells", 3, true},
                        CASE{"two unmarked shells", 2, false}}) {
    BODY* body = make_unit_box();
    std::vector<SHELL*> shells{body->shell(0)};
    for (int i = 1; i < c.shells; ++i) {
      BODY* other = make_unit_box();
      shells.push_back(other->shell(0));
      // The shell moves into body; the other body is deleted afterwards without taking that shell
      // with it, as the later checks show.
      body->add_shell(other->shell(0));
      delete other;
    }
    if (c.face_part) new FACE_PART_ATT(body, "faces");
    body->set_transform(TRANSFORM3::translation({0, 0, 100}));
    std::vector<BODY*> pieces = body->split_shells();
    // The first shell stays in the original body, and each remaining shell becomes a new body, in
    // the order the shells were added.
    ASSERT_EQ(pieces.size(), size_t(c.shells - 1)) << c.what;
    EXPECT_EQ(body->number_of_shells(), 1) << c.what;
    EXPECT_EQ(body->shell(0), shells[0]) << c.what;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i]->shell(0), shells[i + 1]) << c.what;
      EXPECT_EQ(pieces[i]->number_of_shells(), 1) << c.what;
      EXPECT_EQ(shells[i + 1]->face(0)->body(), pieces[i]) << c.what;
      // Every piece carries the original body's transform.
      EXPECT_TRUE(pieces[i]->transform() == body->transform()) << c.what;
      auto* mark = static_cast<FACE_PART_ATT*>(pieces[i]->find_attribute(FACE_PART_ATT::type));
      // A piece carries the face-part mark only when the source body had one, and then under the
      // same name.
      EXPECT_EQ(mark != nullptr, c.face_part) << c.what;
      if (mark) {
        EXPECT_EQ(mark->name(), "faces") << c.what;
      }
      delete pieces[i];
    }
    delete body;
  }
  expect_back_to(before);
}

TEST(Brep, RefusedEdgeIsLinkedToNothing) {
  const LIVE_COUNTS before;
  VERTEX* v = new VERTEX(new point3({0, 0, 0}));
  straight* line = new straight({0, 0, 0}, {1, 0, 0});
  line->add_ref();
  MOD_INFO* error = nullptr;
  get_qrm_errno() = 0;
  // Both ends on the same vertex: the edge is made but refused, with the status set and errno 2.
  EDGE* e = new EDGE(v, v, line, error);
  EXPECT_EQ(error, qrm_info_ptr);
  EXPECT_EQ(e->status(), qrm_info_ptr);
  EXPECT_EQ(get_qrm_errno(), 2);
  EXPECT_EQ(v->number_of_edges(), 0);
  // The refused edge holds no reference, so only the one taken by add_ref remains.
  EXPECT_EQ(line->ref_count(), 1u);
  delete e;
  EXPECT_TRUE(ENTITY::is_live(v));  // the refused edge never held it
  // Drops the last reference to the line.
  line->release();
  delete v;
  expect_back_to(before);
}

TEST(Brep, DeletedCoedgeLeavesItsRingAndTheLastOneTakesItsEdge) {
  const LIVE_COUNTS before;
  VERTEX* a = new VERTEX(new point3({0, 0, 0}));
  VERTEX* b = new VERTEX(new point3({1, 0, 0}));
  MOD_INFO* error = nullptr;
  EDGE* e = new EDGE(a, b, new straight({0, 0, 0}, {1, 0, 0}), error);
  COEDGE* c1 = new COEDGE(e, false, nullptr, nullptr);
  // All three coedges lie on one edge; the constructor arguments link them into a ring.
  COEDGE* c2 = new COEDGE(e, true, c1, nullptr);
  COEDGE* c3 = new COEDGE(e, false, c2, c1);
  EXPECT_EQ(e->number_of_coedges(), 3);
  // Deleting a middle coedge splices its neighbours together and keeps the partner ring
  // consistent.
  delete c2;
  EXPECT_EQ(c1->next(), c3);
  EXPECT_EQ(c3->previous(), c1);
  EXPECT_EQ(c1->partner()->partner(), c1);
  delete c1;
  EXPECT_TRUE(ENTITY::is_live(e));
  // Taking the last coedge takes the edge with it, and through the edge its line and both
  // vertices, as expect_back_to confirms.
  delete c3;  // the last coedge: the edge, its line and both vertices go
  expect_back_to(before);
}

// An edge answers the line it was made on, to the bit, whether it took the
// straight over (a fresh one from its start towards its end that nobody else
// held) or keeps it, and on every later call the same one; what it takes
// over costs no curve until asked for, and everything goes with the edge.
TEST(Brep, EdgeAnswersTheLineItWasMadeOn) {
  const POSITION3 a{0.0, 1.0, 2.0}, b{3.0, -1.0, 0.5};
  // The unit direction from a towards b; the first case makes a fresh straight that exactly
  // matches the start and this direction.
  const UNITVEC3 chord = uvec3(b - a);
  struct CASE {
    const char* name;
    POSITION3 root;
    UNITVEC3 direction;
    bool held;       // the maker keeps a reference
    bool taken;      // the edge drops the straight and derives it
    int lose;        // -1: no vertex deleted; 0 or 1: that end deleted before asking
  };
  // Differs from chord only in the lowest bit of x, and so must not count as the same line.
  const UNITVEC3 bent(std::nextafter(chord.x, 1.0), chord.y, chord.z);
  const std::vector<CASE> cases = {
      {"from start towards end", a, chord, false, true, -1},
      {"the same, its start vertex lost before asking", a, chord, false, true, 0},
      {"the same, its end vertex lost before asking", a, chord, false, true, 1},
      {"held by its maker", a, chord, true, false, -1},
      {"from the end back", b, uvec3(a - b), false, false, -1},
      {"a direction one bit off", a, bent, false, false, -1},
      {"the root's zero of the other sign", {-0.0, 1.0, 2.0}, chord, false, false, -1},
      {"a root off the start", {0.0, 1.0, 2.5}, chord, false, false, 1},
  };
  // Compares whole objects by their bytes, so that -0.0 and 0.0 count as different.
  auto same_bits = [](const VECTOR3& x, const VECTOR3& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const LIVE_COUNTS before;
    VERTEX* va = new VERTEX(new point3(a));
    VERTEX* vb = new VERTEX(new point3(b));
    straight* given = new straight(c.root, c.direction);
    if (c.held) given->add_ref();
    MOD_INFO* error = nullptr;
    EDGE* e = new EDGE(va, vb, given, error);
    ASSERT_EQ(error, nullptr);
    EXPECT_EQ(e->status(), nullptr);
    // A taken straight is no longer a live curve after construction; any other straight stays as
    // one live curve.
    EXPECT_EQ(curve::live_count(), before.curves + (c.taken ? 0 : 1));
    // A lost vertex must not change the line the edge answers later.
    if (c.lose >= 0) delete (c.lose == 0 ? va : vb);
    const curve* line = e->get_curve();
    ASSERT_TRUE(line && line->is_a(straight::type));
    if (!c.taken) {
      // A straight the edge kept comes back as the very same object.
      EXPECT_EQ(line, given);
    }
    const auto* s = static_cast<const straight*>(line);
    EXPECT_TRUE(same_bits(to_vector(s->root_point()), to_vector(c.root)));
    EXPECT_TRUE(same_bits(s->direction(), c.direction));
    EXPECT_EQ(e->get_curve(), line);
    // Held by the edge, and also by the maker when held is set.
    EXPECT_EQ(line->ref_count(), c.held ? 2u : 1u);
    if (c.held) given->release();
    delete e;  // the line and the vertices still at it go with it
    expect_back_to(before);
  }
}

TEST(Brep, LongStripIsDeletedWithoutDeepRecursion) {
  const LIVE_COUNTS before;
  // n quads in one row give 2(n + 1) corners; face i uses corners 2i, 2i+2, 2i+3 and 2i+1, so
  // neighbouring faces share the edge on corners 2i+2 and 2i+3.
  const int n = 200000;
  std::vector<POSITION3> corners;
  for (int i = 0; i <= n; ++i) {
    corners.push_back({double(i), 0, 0});
    corners.push_back({double(i), 1, 0});
  }
  std::vector<std::vector<int>> faces;
  for (int i = 0; i < n; ++i) faces.push_back({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
  BODY* body = make_body(corners, faces);
  EXPECT_EQ(body->shell(0)->number_of_faces(), n);
  // The chain of 200000 shared edges must be taken apart without one level of recursion per face.
  delete body;
  expect_back_to(before);
}

// Bodies whose vertices hold many edges (caps fanned around their centre, a
// book of faces on one edge) are taken apart whole, their lines and points
// too, whether the body goes, or its shell alone, or some faces first.
TEST(Brep, BodiesWithManyEdgesAtAVertexAreTakenApartWhole) {
  enum class SHAPE { BIPYRAMID, BOOK };
  enum class HOW { BODY, SHELL, FACES_FIRST };
  for (SHAPE shape : {SHAPE::BIPYRAMID, SHAPE::BOOK})
    for (int n : {3, 63, 64, 65, 66, 200, 5000})
      for (HOW how : {HOW::BODY, HOW::SHELL, HOW::FACES_FIRST}) {
        SCOPED_TRACE(std::to_string(int(shape)) + " " + std::to_string(n) + " " + std::to_string(int(how)));
        const LIVE_COUNTS before;
        // Corners 0 and 1 are the apexes at z = 1 and z = -1; corners 2 to n+1 lie on the unit
        // circle, at z = 0.5 for the book.
        std::vector<POSITION3> corners = {{0, 0, 1}, {0, 0, -1}};
        std::vector<std::vector<int>> faces;
        for (int i = 0; i < n; ++i) {
          // Step i of n around the full turn of 2π.
          const double a = 6.283185307179586 * i / n;
          corners.push_back({std::cos(a), std::sin(a), shape == SHAPE::BOOK ? 0.5 : 0.0});
          const int r = 2 + i, next = 2 + (i + 1) % n;
          if (shape == SHAPE::BIPYRAMID) {
            // Bipyramid: two triangles per ring step, so each apex meets n edges; n = 3 gives 6
            // faces.
            faces.push_back({0, r, next});
            faces.push_back({1, next, r});
          } else {
            // Book: every triangle includes the edge from corner 0 to corner 1, so that edge
            // carries n coedges.
            faces.push_back({0, 1, r});
          }
        }
        // A second body beside it keeps every entity of its own.
        BODY* other = make_unit_box();
        const LIVE_COUNTS with_other;
        BODY* body = make_body(corners, faces);
        if (how == HOW::FACES_FIRST) {
          SHELL* shell = body->shell(0);
          // Removes n/2 faces, each time the one at the middle index of those left.
          for (int k = 0; k < n / 2; ++k) delete shell->face(shell->number_of_faces() / 2);
        }
        if (how == HOW::SHELL) {
          // The body is left without shells and is deleted after that.
          delete body->shell(0);
          EXPECT_EQ(body->number_of_shells(), 0);
        }
        delete body;
        // Only the counts taken after the box was built must return, which shows the box lost
        // nothing to the other body's teardown.
        expect_back_to(with_other);
        int faces_left = 0;
        EXPECT_EQ(other->scan_faces(count_face, &faces_left), nullptr);
        EXPECT_EQ(faces_left, 6);
        delete other;
        expect_back_to(before);
      }
}

}  // namespace
