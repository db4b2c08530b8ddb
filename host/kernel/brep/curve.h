// curve.h: the kernel's curves that edges run on. Only the straight line is
// needed: the module's edges join mesh corners. Reference counted like the
// surfaces (an edge keeps one reference on its curve, or makes its straight
// line from its vertices when first asked: brep.h).
// Callers: host edges, the module's polygon merging (find or make straight
// edges). Not here: parameter ranges (an edge's vertices bound it).
#pragma once

#include "host/kernel/brep/entity.h"
#include "host/kernel/brep/geometry.h"

#include <cstddef>
#include <cstdint>

// Abstract curve; made on the heap with a use count of 0, deleted by the last
// release (or by one release when nobody referenced it).
class curve : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

  void add_ref() const { ++m_refs; }
  void release() const;
  std::uint32_t ref_count() const { return m_refs; }

  // The distance of p from the curve.
  virtual double distance(const POSITION3& p) const = 0;

  static std::size_t live_count();

protected:
  curve();
  ~curve() override;

private:
  mutable std::uint32_t m_refs = 0;
};

// The line through root with unit direction.
class straight : public curve {
public:
  HX_ENTITY_TYPE_DECL

  straight(const POSITION3& root, const UNITVEC3& direction) : m_root(root), m_direction(direction) {}

  const POSITION3& root_point() const { return m_root; }
  const UNITVEC3& direction() const { return m_direction; }

  double distance(const POSITION3& p) const override;

private:
  POSITION3 m_root;
  UNITVEC3 m_direction;
};
