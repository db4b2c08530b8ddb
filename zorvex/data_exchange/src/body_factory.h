// body_factory.h: turns one repaired MESH into one host BODY. It settles
// whether and with which resolution the mesh's surfaces are reconstructed,
// lets the mesh recognize its regions, lets the shell factory make the faces,
// counts them and marks a body with an open edge, or one that a closed mesh
// did not make closed with its volume (body_closure.h), as a face part.
// Callers: the STL and 3MF imports (mf_data_import.cpp, mf_3mf_import.cpp),
// one factory per file.
// Not here: reading files, Lisp objects, and what becomes of a body later (it
// is the caller's to keep or delete). It never leaves the host's global
// resolution changed, and a failed call leaves no host entity behind.
#pragma once

#include "zorvex/data_exchange/src/body_closure.h"
#include "zorvex/data_exchange/src/shell_factory.h"
#include "zorvex/mesh/src/mesh.h"

#include <cstdint>

class BODY;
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

  // The last make_body's check of the body against its mesh (with
  // recognition only); a body that fails it is marked a face part.
  const CLOSURE_CHECK& last_closure() const { return m_closure; }

private:
  CLOSURE_CHECK m_closure;
  PROGRESS* m_progress;
  int m_ticks_per_body;
};

// Deletes the host edges that no coedge uses and the host vertices that no
// edge uses among those made for m's vertices, spent ones included (sides of
// polygons that made no face, edges left by merging). Everything still in use
// is kept.
void delete_unused_host_topology(MESH& m);
