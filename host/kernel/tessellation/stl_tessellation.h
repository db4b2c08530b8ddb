// stl_tessellation.h: what tessellating faces collects: the facets, and the
// faces left out or left incomplete; where a body's facets go as they are
// made (FACET_SINK: a list here, a binary STL file's records in
// stl_writer.h).
// Callers: the face tessellations, the STL export, the Lisp STL store and the
// lightweight conversion.
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/model/part_graphics.h"

#include <cstddef>
#include <memory>
#include <vector>

struct TESSELLATION_COUNTS {
  int skipped_faces = 0;  // faces on surfaces the export does not know
  int degenerate_faces = 0;  // faces whose triangulation was incomplete
  int mended_faces = 0;  // faces tessellated from their rings' points, without their surface (face_mend.h)
};

struct STL_TESSELLATION : TESSELLATION_COUNTS {
  std::vector<STL_FACET> facets;
};

class FACET_SINK {
public:
  virtual ~FACET_SINK() = default;
  // Room for about n facets more.
  virtual void reserve(std::size_t n) = 0;
  virtual void add(const STL_FACET& f) = 0;
  // A new empty sink of the same kind, whose facets join adds to this one in
  // one piece: how facets made on several threads reach the sink in order.
  // Null when the sink takes facets one by one only.
  virtual std::unique_ptr<FACET_SINK> fork() const { return nullptr; }
  // Adds the facets of a part this sink forked, in their order; the part
  // may give them up.
  virtual void join(FACET_SINK& part);
};

// Adds to a list of facets.
class FACET_LIST final : public FACET_SINK {
public:
  explicit FACET_LIST(std::vector<STL_FACET>& facets) : m_facets(facets) {}
  void reserve(std::size_t n) override;
  void add(const STL_FACET& f) override { m_facets.push_back(f); }

private:
  std::vector<STL_FACET>& m_facets;
};

// Whether a facet is too thin to write: its height below what a float
// coordinate resolves along its longest edge. The triangulations give none
// with corners of their own; this guards against points that coincide in
// space though not in the plane of a face.
bool too_thin(const POSITION3& a, const POSITION3& b, const POSITION3& c);

// Adds the facet a, b, c with its own normal unless it is too thin.
void add_facet(STL_TESSELLATION& t, const POSITION3& a, const POSITION3& b, const POSITION3& c);

// Adds the facets and the counts of from to to.
void append(STL_TESSELLATION& to, const STL_TESSELLATION& from);
// The same, taking from's facets without a copy when to has none.
void append(STL_TESSELLATION& to, STL_TESSELLATION&& from);
