// box_union.h: the union of boxes and corners worked out here, the numbers
// BOX3's own union gives (BOX3 |= BOX3, BOX3 |= POSITION3), for passes over
// millions of facets where its calls per side would cost more than the
// comparisons. Whatever is not plain (an empty box, a NaN corner) goes to
// BOX3's own union.
// Callers: the body's bound (boxtree.cpp), a face's box of corners
// (face_corners.h).
#pragma once

#include "host/kernel/brep/geometry.h"

#include <cmath>

// box |= b.
inline void zvx_unite(BOX3& box, const BOX3& b) {
  if (box.is_empty() || b.is_empty()) {
    box |= b;
    return;
  }
  // Both hold every side (low <= high, so no NaN): each side the lesser low
  // and the greater high, the first of equals, as the union keeps them.
  auto side = [](const INTERVAL& a, const INTERVAL& o) {
    INTERVAL r;
    r.low = o.low < a.low ? o.low : a.low;
    r.high = a.high < o.high ? o.high : a.high;
    return r;
  };
  box = BOX3(side(box.x_range(), b.x_range()), side(box.y_range(), b.y_range()), side(box.z_range(), b.z_range()));
}

// The box of corners added one by one, as BOX3() |= p for each gives it.
class CORNER_BOX {
public:
  void add(const POSITION3& p) {
    if (m_odd || std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
      if (!m_odd) m_box = box();
      m_odd = true;
      m_box |= p;
      return;
    }
    if (m_count++ == 0) {
      m_lo = m_hi = p;
      return;
    }
    m_lo = {p.x < m_lo.x ? p.x : m_lo.x, p.y < m_lo.y ? p.y : m_lo.y, p.z < m_lo.z ? p.z : m_lo.z};
    m_hi = {m_hi.x < p.x ? p.x : m_hi.x, m_hi.y < p.y ? p.y : m_hi.y, m_hi.z < p.z ? p.z : m_hi.z};
  }
  // A side's low and high are one number or low < high, so the box spanned
  // by the two corners holds them as they are.
  BOX3 box() const { return m_odd ? m_box : m_count ? BOX3(m_lo, m_hi) : BOX3(); }

private:
  POSITION3 m_lo, m_hi;
  int m_count = 0;
  bool m_odd = false;  // a NaN corner came: BOX3's own union from there on
  BOX3 m_box;
};
