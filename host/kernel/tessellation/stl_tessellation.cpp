// stl_tessellation.cpp: collecting facets (stl_tessellation.h).
#include "host/kernel/tessellation/stl_tessellation.h"

#include "support/huge_pages.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

// Counts a triangle as too thin when twice its area is at most 1e-9 times its longest side
// squared; a NaN also counts, since the comparison is negated. Example: corners (0,0,0), (1,0,0),
// (0,1,0) give 1 against 2e-9, so it is kept.
bool too_thin(const POSITION3& a, const POSITION3& b, const POSITION3& c) {
  const double longest = std::max({len_sqr(b - a), len_sqr(c - b), len_sqr(a - c)});
  return !(len(cross(b - a, c - a)) > 1e-9 * longest);
}

void add_facet(STL_TESSELLATION& t, const POSITION3& a, const POSITION3& b, const POSITION3& c) {
  if (too_thin(a, b, c)) return;
  t.facets.push_back({uvec3(cross(b - a, c - a)), {a, b, c}});
}

void append(STL_TESSELLATION& to, const STL_TESSELLATION& from) {
  to.facets.insert(to.facets.end(), from.facets.begin(), from.facets.end());
  to.skipped_faces += from.skipped_faces;
  to.degenerate_faces += from.degenerate_faces;
  to.mended_faces += from.mended_faces;
}

// An empty target takes the source's facets by move instead of copying them.
void append(STL_TESSELLATION& to, STL_TESSELLATION&& from) {
  if (!to.facets.empty()) return append(to, from);
  to.facets = std::move(from.facets);
  to.skipped_faces += from.skipped_faces;
  to.degenerate_faces += from.degenerate_faces;
  to.mended_faces += from.mended_faces;
}

// A sink that forks no parts has nothing to join.
void FACET_SINK::join(FACET_SINK&) {
  throw std::logic_error("FACET_SINK::join: this sink forks no parts");
}

void FACET_LIST::reserve(std::size_t n) {
  // Reserves only when n more facets would not fit.
  if (m_facets.size() + n <= m_facets.capacity()) return;
  m_facets.reserve(m_facets.size() + n);
  hx_advise_huge_pages(m_facets.data() + m_facets.size(), n * sizeof(STL_FACET));
}
