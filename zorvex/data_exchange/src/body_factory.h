// body_factory.h: turns one repaired MESH into one host BODY. It settles
// whether and with which resolution the mesh's surfaces are reconstructed,
// lets the mesh recognize its regions, lets the shell factory make the faces,
// counts them and checks a recognized body against its mesh (body_closure.h).
// A closed mesh whose recognized body is not closed with its volume is made
// again from a copy kept before recognition, with planes only, and failing
// that of its facets, closed by construction; a body still open (of an open
// mesh) is marked a face part.
// Callers: the STL and 3MF imports (mf_data_import.cpp, mf_3mf_import.cpp),
// one factory per file.
// Not here: reading files, Lisp objects, and what becomes of a body later (it
// is the caller's to keep or delete). It never leaves the host's global
// resolution changed, and a failed call leaves no host entity behind.
#pragma once

#include "zorvex/data_exchange/src/body_closure.h"
#include "zorvex/data_exchange/src/shell_factory.h"
#include "zorvex/mesh/src/mesh.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class BODY;
class PLAIN_SOLID;
class PROGRESS;

class BODY_FACTORY : public SHELL_FACTORY {
public:
  // progress may be null; ticks_per_body are added after each body made.
  BODY_FACTORY(PROGRESS* progress, int ticks_per_body);

  // The body of m. mode is read and updated: cylinders bring planes with
  // them, and a mesh of at least limit polygons forces planes; the caller
  // keeps the widened mode for the later meshes of the same file. With
  // reconstruction, r (NaN: choose) is the host's resolution during the call:
  // 0.001 at the limit, else the mesh's estimate. faces receives the body's
  // face count. A resolution the host refuses raises MSK_UNKNOWN_ERROR; any
  // failure other than a module message becomes MSK_UNKNOWN_ERROR, and the
  // faces, edges and vertices made so far are deleted again.
  // One body per mesh: afterwards m's vertices may name host vertices that
  // were deleted as unused, so m serves no second call.
  BODY* make_body(MESH& m, double r, std::uint64_t limit, MESH::SURFACE_RECONSTRUCTION& mode,
                  std::uint64_t& faces);

  // The body a mesh of s's facets would make without recognition (a face
  // per facet; a face part when an edge is open), made straight from s, which
  // is used up; the mode stays none, whatever the facet count: the caller
  // hands only solids below the limit. faces and failures as above.
  BODY* make_body(PLAIN_SOLID& s, std::uint64_t& faces);

  // The last make_body's check of the body against its mesh (with
  // recognition only), of the body it answered.
  const CLOSURE_CHECK& last_closure() const { return m_closure; }

  // How the last make_body's body was made: the mode it was recognized with
  // (it is less than the mode make_body answers when recognition was cut
  // back) and whether it was cut back.
  enum FALLBACK { FALLBACK_NONE, FALLBACK_PLANES, FALLBACK_FACETS };
  MESH::SURFACE_RECONSTRUCTION last_mode() const { return m_last_mode; }
  FALLBACK last_fallback() const { return m_fallback; }
  // The memory the copy of the last mesh held while its body was made (0
  // without one); for benchmarks.
  std::size_t last_copy_bytes() const { return m_copy_bytes; }

  // For tests: the first recognition without the checks that keep a
  // region's facets when its faces would not close the body with the mesh's
  // volume (MESH::set_closing_regions), so that a body that fails comes
  // about (on by default).
  void set_closing_regions(bool on) { m_closing_regions = on; }

private:
  // One try: the body of m recognized with mode, its faces counted and, with
  // m_closure.checked, checked; open receives whether an edge is open. A
  // failure deletes what the try made and passes on.
  std::unique_ptr<BODY> make_checked_body(MESH& m, MESH::SURFACE_RECONSTRUCTION mode, const resolution& res,
                                          bool closing_regions, std::uint64_t& faces, bool& open);

  CLOSURE_CHECK m_closure;
  MESH::SURFACE_RECONSTRUCTION m_last_mode = MESH::RECONSTRUCT_NONE;
  FALLBACK m_fallback = FALLBACK_NONE;
  std::size_t m_copy_bytes = 0;
  bool m_closing_regions = true;
  PROGRESS* m_progress;
  int m_ticks_per_body;
};

// Deletes the host edges that no coedge uses and the host vertices that no
// edge uses among those made for m's vertices, spent ones included (sides of
// polygons that made no face, edges left by merging). Everything still in use
// is kept.
void delete_unused_host_topology(MESH& m);
