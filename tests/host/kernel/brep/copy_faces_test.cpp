// Copies of chosen faces: shared copied edges and vertices, shared surfaces,
// the dictionary, and the injected failure that leaves nothing behind.
#include "host/kernel/brep/copy_faces.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/services/failure_injection.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/live_counts.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Two squares side by side in z = 0 sharing the edge x = 1, and a third
// square far away, in one shell: six vertices plus four.
struct THREE_FACES {
  // Owns the shell of the three faces; the test deletes it.
  BODY* body;
  FACE* face[3];

  THREE_FACES() {
    auto vertex = [](double x, double y) { return new VERTEX(new point3({x, y, 0})); };
    auto edge = [](VERTEX* a, VERTEX* b) {
      MOD_INFO* error = nullptr;
      // Each edge's line starts at its first vertex and points towards its second; the error is
      // not checked.
      return new EDGE(a, b, new straight(a->position(), uvec3(b->position() - a->position())), error);
    };
    auto square = [&](std::vector<EDGE*> edges, std::vector<bool> reversed) {
      // Every face gets a plane of its own, at z = 0.
      FACE* f = new FACE(new plane({0, 0, 0}, {0, 0, 1}), false);
      COEDGE* first = nullptr;
      COEDGE* last = nullptr;
      for (size_t i = 0; i < edges.size(); ++i) {
        last = new COEDGE(edges[i], reversed[i], last, nullptr);
        if (!first) first = last;
      }
      last->set_next(first);
      first->set_previous(last);
      new LOOP(first, f, LOOP_OUTER, true, true);
      return f;
    };
    VERTEX *a = vertex(0, 0), *b = vertex(1, 0), *c = vertex(2, 0), *d = vertex(2, 1), *e = vertex(1, 1),
           *g = vertex(0, 1);
    // Face 0 walks the shared edge from b to e, and face 1 walks it reversed, from e to b, so the
    // edge carries both faces' coedges.
    EDGE* shared = edge(b, e);
    face[0] = square({edge(a, b), shared, edge(e, g), edge(g, a)}, {false, false, false, false});
    face[1] = square({edge(b, c), edge(c, d), edge(d, e), shared}, {false, false, false, true});
    VERTEX *p = vertex(5, 5), *q = vertex(6, 5), *r = vertex(6, 6), *s = vertex(5, 6);
    // The far square has its own four vertices and shares nothing with the other two, making six
    // vertices plus four in all.
    face[2] = square({edge(p, q), edge(q, r), edge(r, s), edge(s, p)}, {false, false, false, false});
    SHELL* shell = new SHELL;
    for (FACE* f : face) shell->add_face(f);
    body = new BODY(shell, 1e-6);
  }
};

// Counts distinct vertices over the faces of shell 0, using the dictionary as a seen-set so that a
// vertex shared by several faces counts once.
int count_vertices(BODY* b) {
  ANYPTR_DICTIONARY seen;
  int n = 0;
  std::pair<ANYPTR_DICTIONARY*, int*> state(&seen, &n);
  for (int i = 0; i < b->shell(0)->number_of_faces(); ++i) {
    b->shell(0)->face(i)->scan_vertices(
        [](VERTEX* v, void* d) {
          auto* s = static_cast<std::pair<ANYPTR_DICTIONARY*, int*>*>(d);
          if (!s->first->lookup(v)) {
            s->first->set(v, v);
            ++*s->second;
          }
          return SCAN_CONTINUE;
        },
        &state);
  }
  return n;
}

}  // namespace

TEST(CopyFaces, CopiesShareCopiedEdgesAndTheSurface) {
  const LIVE_COUNTS before;
  THREE_FACES src;
  struct Case {
    std::vector<int> faces;
    int vertices;
    int shared_edge_coedges;  // on the copy of face 0's second edge
  } cases[] = {{{0, 1}, 6, 2}, {{0}, 4, 1}, {{1, 0}, 6, 2}};
  for (const Case& c : cases) {
    ENTITY_TABLE<FACE> table;
    for (int i : c.faces) table.add(src.face[i]);
    // Adding a face that is already present is refused and leaves the table unchanged.
    EXPECT_FALSE(table.add(src.face[c.faces[0]]));
    ANYPTR_DICTIONARY dict(111);
    const std::uint32_t refs = src.face[0]->get_surface()->ref_count();
    const std::size_t curves = curve::live_count();
    BODY* copy = nullptr;
    ASSERT_EQ(copy_faces(table, dict, copy), nullptr);
    EXPECT_EQ(curve::live_count(), curves) << "a line is shared, or derived by the copy as by its original";
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->shell(0)->number_of_faces(), int(c.faces.size()));
    for (size_t i = 0; i < c.faces.size(); ++i) {
      FACE* f = copy->shell(0)->face(int(i));
      // The dictionary maps each source face to its copy, and copies appear in table order.
      EXPECT_EQ(dict.lookup(src.face[c.faces[i]]), f) << "in table order";
      EXPECT_EQ(f->get_surface(), src.face[c.faces[i]]->get_surface());
      EXPECT_EQ(f->body(), copy);
    }
    // The copy shares face 0's surface and adds one reference to it.
    EXPECT_EQ(src.face[0]->get_surface()->ref_count(), refs + 1);
    // Edges are in the dictionary too, mapped to their copies.
    EDGE* shared_copy = static_cast<EDGE*>(dict.lookup(src.face[0]->loop()->start()->next()->edge()));
    ASSERT_NE(shared_copy, nullptr);
    EXPECT_EQ(shared_copy->number_of_coedges(), c.shared_edge_coedges);
    const auto* line = static_cast<const straight*>(src.face[0]->loop()->start()->next()->edge()->get_curve());
    const auto* copied = static_cast<const straight*>(shared_copy->get_curve());
    ASSERT_TRUE(line && copied && copied->is_a(straight::type));
    EXPECT_EQ(copied->root_point(), line->root_point());
    EXPECT_EQ(copied->direction(), line->direction());
    EXPECT_EQ(count_vertices(copy), c.vertices);
    // The source edge still has its two coedges after copying.
    EXPECT_EQ(src.face[0]->loop()->start()->next()->edge()->number_of_coedges(), 2) << "source untouched";
    delete copy;
  }
  delete src.body;
  expect_back_to(before);
}

TEST(CopyFaces, InjectedFailureAndEmptyTableMakeNoBody) {
  const LIVE_COUNTS before;
  THREE_FACES src;
  const LIVE_COUNTS with_source;
  ENTITY_TABLE<FACE> table;
  table.add(src.face[2]);
  ANYPTR_DICTIONARY dict(111);
  BODY* copy = nullptr;
  // Makes the first call of copy_faces throw.
  hx_fail_call("copy_faces", 1);
  EXPECT_THROW(copy_faces(table, dict, copy), HX_EXCEPTION);
  EXPECT_EQ(copy, nullptr);
  // The failed copy leaves no entity behind.
  expect_back_to(with_source);
  // An empty table returns an error status and makes no body.
  EXPECT_NE(copy_faces(ENTITY_TABLE<FACE>(), dict, copy), nullptr);
  EXPECT_EQ(copy, nullptr);
  // The next call succeeds, since the failure was set for one call only.
  ASSERT_EQ(copy_faces(table, dict, copy), nullptr) << "the switch fired once";
  delete copy;
  delete src.body;
  expect_back_to(before);
}
