// geometry.cpp: the out-of-line parts of the kernel's geometric values
// (transform algebra, box set operations and the box image under a transform).
// The convention of TRANSFORM3 is written down in geometry.h.
#include "host/kernel/brep/geometry.h"

#include <algorithm>

TRANSFORM3::TRANSFORM3() : m_a{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, m_t{} {}

// Row-major 3x4: columns 0 to 2 are the linear part and column 3 the translation; to_3x4 writes
// the same layout back.
TRANSFORM3::TRANSFORM3(const double m[3][4]) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m_a[r][c] = m[r][c];
    m_t[r] = m[r][3];
  }
}

TRANSFORM3::TRANSFORM3(const double a[3][3], const VECTOR3& t) : m_t(t) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m_a[r][c] = a[r][c];
}

// The frame's columns are x, y and x cross y, with origin as the translation. Orthonormalizing
// makes x unit and strips y of its x part: x = (2, 0, 0), y = (1, 1, 0) gives (1, 0, 0), (0, 1,
// 0), (0, 0, 1). Without it z is unit only if x and y already are orthonormal.
TRANSFORM3::TRANSFORM3(const POSITION3& origin, const VECTOR3& x, const VECTOR3& y, bool orthonormalize)
    : m_t(origin.x, origin.y, origin.z) {
  VECTOR3 ax = x, ay = y;
  if (orthonormalize) {
    ax = uvec3(x);
    ay = uvec3(y - dot(y, ax) * ax);
  }
  const VECTOR3 az = cross(ax, ay);
  const VECTOR3* cols[3] = {&ax, &ay, &az};
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m_a[r][c] = (*cols[c])[r];
}

TRANSFORM3 TRANSFORM3::translation(const VECTOR3& t) {
  TRANSFORM3 r;
  r.m_t = t;
  return r;
}

TRANSFORM3 TRANSFORM3::scaling(double s) { return scaling(s, s, s); }

// Diagonal only, no translation; a uniform scale s has determinant s cubed, which face_geometry
// undoes with a cube root.
TRANSFORM3 TRANSFORM3::scaling(double sx, double sy, double sz) {
  TRANSFORM3 r;
  r.m_a[0][0] = sx;
  r.m_a[1][1] = sy;
  r.m_a[2][2] = sz;
  return r;
}

// Rodrigues' formula: A = cos I + sin [k]x + (1 - cos) k k^T.
TRANSFORM3 TRANSFORM3::rotation(const UNITVEC3& k, double angle) {
  // k is taken as unit and the angle in radians, turning right-handed about k: k = z, angle pi/2
  // maps (1, 0, 0) to (0, 1, 0).
  const double c = std::cos(angle), s = std::sin(angle), v = 1.0 - c;
  const double a[3][3] = {
      {c + k.x * k.x * v, k.x * k.y * v - k.z * s, k.x * k.z * v + k.y * s},
      {k.y * k.x * v + k.z * s, c + k.y * k.y * v, k.y * k.z * v - k.x * s},
      {k.z * k.x * v - k.y * s, k.z * k.y * v + k.x * s, c + k.z * k.z * v}};
  return TRANSFORM3(a, VECTOR3{});
}

void TRANSFORM3::to_3x4(double m[3][4]) const {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[r][c] = m_a[r][c];
    m[r][3] = m_t[r];
  }
}

// Equality as operator== defines it, against a default-constructed identity.
bool TRANSFORM3::is_identity() const { return *this == TRANSFORM3(); }

// Cofactor expansion along the first row of the linear part; the translation plays no part, and a
// negative value marks a mirror.
double TRANSFORM3::determinant() const {
  const auto& a = m_a;
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
         a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// Adjugate over determinant; a zero determinant divides into NaN/inf on
// purpose, which we turn into all-NaN so the failure is unmistakable.
TRANSFORM3 TRANSFORM3::inverse() const {
  const auto& a = m_a;
  const double det = determinant();
  TRANSFORM3 r;
  if (det == 0.0 || !std::isfinite(det)) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) r.m_a[i][j] = qo_nan;
      r.m_t[i] = qo_nan;
    }
    return r;
  }
  // The adjugate is the transposed cofactor matrix, so row i here is built from the cofactors of
  // column i.
  r.m_a[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
  r.m_a[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
  r.m_a[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
  r.m_a[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
  r.m_a[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
  r.m_a[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
  r.m_a[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
  r.m_a[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
  r.m_a[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
  // p = A^-1 (p' - t)
  r.m_t = -r.apply(m_t);
  return r;
}

// (p * this) * b = B (A p + ta) + tb.
TRANSFORM3 TRANSFORM3::operator*(const TRANSFORM3& b) const {
  TRANSFORM3 r;
  // The linear part is B A: this transform acts first, then b. Example: translation(t) *
  // scaling(2) maps p to 2 (p + t), with translation 2t.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m_a[i][j] = b.m_a[i][0] * m_a[0][j] + b.m_a[i][1] * m_a[1][j] + b.m_a[i][2] * m_a[2][j];
  r.m_t = b.apply(m_t) + b.m_t;
  return r;
}

POSITION3 TRANSFORM3::apply(const POSITION3& p) const {
  const VECTOR3 v = apply(VECTOR3{p.x, p.y, p.z});
  return {v.x + m_t.x, v.y + m_t.y, v.z + m_t.z};
}

// Vectors take only the linear part, so directions ignore the translation that apply on a point
// adds.
VECTOR3 TRANSFORM3::apply(const VECTOR3& v) const {
  return {m_a[0][0] * v.x + m_a[0][1] * v.y + m_a[0][2] * v.z,
          m_a[1][0] * v.x + m_a[1][1] * v.y + m_a[1][2] * v.z,
          m_a[2][0] * v.x + m_a[2][1] * v.y + m_a[2][2] * v.z};
}

// The hull: an empty side is no contribution, and disjoint intervals give one spanning both with
// the gap.
INTERVAL INTERVAL::operator|(const INTERVAL& o) const {
  if (is_empty()) return o;
  if (o.is_empty()) return *this;
  INTERVAL r;
  r.low = std::min(low, o.low);
  r.high = std::max(high, o.high);
  return r;
}

// Disjoint intervals give the canonical empty INTERVAL rather than one with low above high.
INTERVAL INTERVAL::operator&(const INTERVAL& o) const {
  if (is_empty() || o.is_empty()) return INTERVAL();
  INTERVAL r;
  r.low = std::max(low, o.low);
  r.high = std::min(high, o.high);
  if (r.is_empty()) return INTERVAL();
  return r;
}

BOX3::BOX3(const POSITION3& a, const POSITION3& b) : m_x(a.x, b.x), m_y(a.y, b.y), m_z(a.z, b.z) {}

BOX3::BOX3(const POSITION3& c, double h)
    : m_x(c.x - h, c.x + h), m_y(c.y - h, c.y + h), m_z(c.z - h, c.z + h) {}

// One empty axis empties the whole box, normalised to the default so every emptiness test agrees.
BOX3::BOX3(const INTERVAL& x, const INTERVAL& y, const INTERVAL& z) : m_x(x), m_y(y), m_z(z) {
  if (is_empty()) *this = BOX3();
}

// An empty box lies inside any box, including an empty one; a non-empty one is never inside an
// empty one.
bool BOX3::operator>=(const BOX3& b) const {
  if (b.is_empty()) return true;
  if (is_empty()) return false;
  return m_x.low <= b.m_x.low && b.m_x.high <= m_x.high && m_y.low <= b.m_y.low &&
         b.m_y.high <= m_y.high && m_z.low <= b.m_z.low && b.m_z.high <= m_z.high;
}

BOX3 BOX3::operator|(const BOX3& b) const {
  if (is_empty()) return b;
  if (b.is_empty()) return *this;
  return BOX3(m_x | b.m_x, m_y | b.m_y, m_z | b.m_z);
}

// The three-interval constructor turns a box empty on any axis into the empty box.
BOX3 BOX3::operator&(const BOX3& b) const { return BOX3(m_x & b.m_x, m_y & b.m_y, m_z & b.m_z); }

// Enlarging every axis by d on both sides; a negative d that inverts an axis yields the empty box
// through the constructor.
BOX3 BOX3::grow(double d) const {
  if (is_empty()) return *this;
  INTERVAL x, y, z;
  x.low = m_x.low - d, x.high = m_x.high + d;
  y.low = m_y.low - d, y.high = m_y.high + d;
  z.low = m_z.low - d, z.high = m_z.high + d;
  return BOX3(x, y, z);
}

// Per output axis, each input axis contributes a * [low, high]; a zero
// coefficient contributes nothing even on an unbounded side (0 * inf is NaN).
BOX3 operator*(const BOX3& b, const TRANSFORM3& t) {
  if (b.is_empty()) return b;
  const INTERVAL* in[3] = {&b.x_range(), &b.y_range(), &b.z_range()};
  INTERVAL out[3];
  for (int i = 0; i < 3; ++i) {
    double lo = t(i, 3), hi = t(i, 3);
    for (int j = 0; j < 3; ++j) {
      const double a = t(i, j);
      if (a == 0.0) continue;
      // Whichever end gives the smaller product goes to lo: a = -2 over [1, 3] gives -6 and -2, so
      // lo += -6 and hi += -2, both starting from the translation.
      const double p = a * in[j]->low, q = a * in[j]->high;
      lo += std::min(p, q);
      hi += std::max(p, q);
    }
    out[i].low = lo;
    out[i].high = hi;
  }
  return BOX3(out[0], out[1], out[2]);
}
