// geometry.h: the host kernel's geometric values: POSITION3, VECTOR3, UNITVEC3,
// TRANSFORM3, BOX3 and INTERVAL, with qo_pi, qo_nan, qo_is_nan, qo_wrap_angle and the two
// infinities. Used by every native part of the module (mesh, octree, box trees,
// readers, the 3MF adapter) and by the host's Lisp conversions.
// Plain values only: no tolerances (see resolution.h), no entities, no Lisp.
//
// TRANSFORM3 convention (everything that builds or reads a transform follows it:
// the 3MF adapter's matrices, the Lisp transforms, the box functions and part
// placements):
//  - A transform is an affine map  p' = A p + t  on column vectors; A is the 3x3
//    linear part, t the translation. The 3x4 matrix m[row][col] holds A in
//    columns 0..2 and t in column 3 (lib3mf 1.x's MODELTRANSFORM layout).
//  - A point is transformed by  p * T  (also v * T for vectors, which ignore t,
//    and box * T).
//  - The product reads left to right in order of application:
//    p * (T1 * T2) == (p * T1) * T2, i.e. T1 first, then T2. So a child placed by
//    C inside a parent placed by P is at  p * (C * P).
//  - inverse() undoes the transform: (p * T) * T.inverse() == p. A singular
//    transform's inverse has NaN components; nothing throws.
#pragma once

#include <cmath>
#include <limits>

inline constexpr double qo_pi = 3.14159265358979323846;
inline constexpr double qo_nan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double qo_plus_infinity = std::numeric_limits<double>::infinity();
inline constexpr double qo_minus_infinity = -std::numeric_limits<double>::infinity();
inline bool qo_is_nan(double v) { return std::isnan(v); }
// An angle brought into (-pi, pi]: the turn between two directions.
inline double qo_wrap_angle(double a) {
  while (a > qo_pi) a -= 2 * qo_pi;
  while (a <= -qo_pi) a += 2 * qo_pi;
  return a;
}

struct VECTOR3;

// A point in model space (millimetres in the module).
struct POSITION3 {
  double x = 0.0, y = 0.0, z = 0.0;

  constexpr POSITION3() = default;
  constexpr POSITION3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

  double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  bool operator==(const POSITION3&) const = default;
};

// A free vector (a difference of positions, a direction with length).
struct VECTOR3 {
  double x = 0.0, y = 0.0, z = 0.0;

  constexpr VECTOR3() = default;
  constexpr VECTOR3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

  double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  bool operator==(const VECTOR3&) const = default;

  VECTOR3& operator+=(const VECTOR3& v) { x += v.x; y += v.y; z += v.z; return *this; }
  VECTOR3& operator-=(const VECTOR3& v) { x -= v.x; y -= v.y; z -= v.z; return *this; }
  VECTOR3& operator*=(double s) { x *= s; y *= s; z *= s; return *this; }
  VECTOR3& operator/=(double s) { x /= s; y /= s; z /= s; return *this; }
};

// A direction of length one. The component constructor stores what it is given
// (a file's normal is kept as read); uvec3() is the normalizing way in.
struct UNITVEC3 : VECTOR3 {
  constexpr UNITVEC3() : VECTOR3(0.0, 0.0, 1.0) {}
  constexpr UNITVEC3(double x_, double y_, double z_) : VECTOR3(x_, y_, z_) {}
};

inline constexpr POSITION3 origin3{0.0, 0.0, 0.0};
inline constexpr VECTOR3 null_vector3{0.0, 0.0, 0.0};

inline VECTOR3 operator-(const POSITION3& a, const POSITION3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline POSITION3 operator+(const POSITION3& p, const VECTOR3& v) { return {p.x + v.x, p.y + v.y, p.z + v.z}; }
inline POSITION3 operator-(const POSITION3& p, const VECTOR3& v) { return {p.x - v.x, p.y - v.y, p.z - v.z}; }
inline VECTOR3 operator+(const VECTOR3& a, const VECTOR3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline VECTOR3 operator-(const VECTOR3& a, const VECTOR3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline VECTOR3 operator-(const VECTOR3& a) { return {-a.x, -a.y, -a.z}; }
inline VECTOR3 operator*(const VECTOR3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline VECTOR3 operator*(double s, const VECTOR3& a) { return {a.x * s, a.y * s, a.z * s}; }
inline VECTOR3 operator/(const VECTOR3& a, double s) { return {a.x / s, a.y / s, a.z / s}; }

inline VECTOR3 to_vector(const POSITION3& p) { return {p.x, p.y, p.z}; }
inline POSITION3 to_position(const VECTOR3& v) { return {v.x, v.y, v.z}; }

inline double dot(const VECTOR3& a, const VECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline VECTOR3 cross(const VECTOR3& a, const VECTOR3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double len_sqr(const VECTOR3& v) { return dot(v, v); }
inline double len(const VECTOR3& v) { return std::sqrt(dot(v, v)); }
inline double dist_sqr(const POSITION3& a, const POSITION3& b) { return len_sqr(a - b); }
inline double dist(const POSITION3& a, const POSITION3& b) { return len(a - b); }

// The point at parameter t on the way from a (t = 0) to b (t = 1).
inline POSITION3 interpolate(double t, const POSITION3& a, const POSITION3& b) {
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
}
inline POSITION3 midpoint(const POSITION3& a, const POSITION3& b) {
  return {0.5 * (a.x + b.x), 0.5 * (a.y + b.y), 0.5 * (a.z + b.z)};
}

// v scaled to length one. A zero (or NaN) vector gives NaN components instead
// of throwing: callers test with qo_is_nan where it can happen.
inline UNITVEC3 uvec3(const VECTOR3& v) {
  const double l = len(v);
  if (!(l > 0.0)) return {qo_nan, qo_nan, qo_nan};
  return {v.x / l, v.y / l, v.z / l};
}
inline UNITVEC3 uvec3(double x, double y, double z) { return uvec3(VECTOR3{x, y, z}); }
// The same as uvec3: the host's other name for it.
inline UNITVEC3 norm(const VECTOR3& v) { return uvec3(v); }

// Affine map p' = A p + t; see the convention at the top of this file.
class TRANSFORM3 {
public:
  // The identity.
  TRANSFORM3();
  // From a 3x4 matrix m[row][col]: A = columns 0..2, t = column 3.
  explicit TRANSFORM3(const double m[3][4]);
  // From the linear part (rows) and the translation.
  TRANSFORM3(const double a[3][3], const VECTOR3& t);
  // The frame at origin with axes x, y and z = x × y: local (1,0,0) goes to
  // origin + x, (0,1,0) to origin + y. With orthonormalize, x is made unit and
  // y unit and perpendicular to x first (Gram-Schmidt), so the map is a rigid
  // motion and inverse() takes model coordinates into the frame. Zero or
  // parallel axes give NaN components; nothing throws.
  TRANSFORM3(const POSITION3& origin, const VECTOR3& x, const VECTOR3& y, bool orthonormalize);

  static TRANSFORM3 identity() { return TRANSFORM3(); }
  static TRANSFORM3 translation(const VECTOR3& t);
  static TRANSFORM3 scaling(double s);
  static TRANSFORM3 scaling(double sx, double sy, double sz);
  // Right-handed rotation by angle (radians) about an axis through the origin.
  static TRANSFORM3 rotation(const UNITVEC3& axis, double angle);

  // A[row][col] for col 0..2, t[row] for col 3.
  double operator()(int row, int col) const { return col == 3 ? m_t[row] : m_a[row][col]; }
  VECTOR3 translation_part() const { return m_t; }
  void to_3x4(double m[3][4]) const;

  bool is_identity() const;
  double determinant() const;
  TRANSFORM3 inverse() const;

  // This first, then b.
  TRANSFORM3 operator*(const TRANSFORM3& b) const;

  POSITION3 apply(const POSITION3& p) const;
  VECTOR3 apply(const VECTOR3& v) const;

  bool operator==(const TRANSFORM3&) const = default;

private:
  double m_a[3][3];
  VECTOR3 m_t;
};

inline POSITION3 operator*(const POSITION3& p, const TRANSFORM3& t) { return t.apply(p); }
inline VECTOR3 operator*(const VECTOR3& v, const TRANSFORM3& t) { return t.apply(v); }
// A direction stays a direction (renormalized; exact for rotations and uniform
// scales, not a normal transform under non-uniform scaling).
inline UNITVEC3 operator*(const UNITVEC3& v, const TRANSFORM3& t) {
  return uvec3(t.apply(static_cast<const VECTOR3&>(v)));
}

// A closed interval [low, high]; low > high is the empty interval. Either end
// may be infinite.
struct INTERVAL {
  double low = qo_plus_infinity, high = qo_minus_infinity;

  constexpr INTERVAL() = default;
  // The interval between a and b, in either order.
  INTERVAL(double a, double b) : low(a < b ? a : b), high(a < b ? b : a) {}
  static INTERVAL nil() { return INTERVAL(); }

  bool is_empty() const { return !(low <= high); }
  bool is_finite() const { return std::isfinite(low) && std::isfinite(high); }
  double length() const { return is_empty() ? 0.0 : high - low; }
  double mid() const { return 0.5 * (low + high); }
  bool contains(double v) const { return low <= v && v <= high; }
  // Touching intervals overlap; an empty one overlaps nothing.
  bool overlaps(const INTERVAL& o) const {
    return !is_empty() && !o.is_empty() && low <= o.high && o.low <= high;
  }
  INTERVAL operator|(const INTERVAL& o) const;  // smallest interval holding both
  INTERVAL operator&(const INTERVAL& o) const;  // common part (may be empty)
  bool operator==(const INTERVAL&) const = default;
};

// An axis-aligned closed box. A box may be unbounded on any side (octant boxes
// of the point octree are); nil() is the empty box, which contains and overlaps
// nothing and is the neutral element of union.
class BOX3 {
public:
  BOX3() = default;  // empty
  // The box spanned by two corners, in any order.
  BOX3(const POSITION3& a, const POSITION3& b);
  // The box with the given centre and half-size on every axis.
  BOX3(const POSITION3& centre, double half_size);
  BOX3(const INTERVAL& x, const INTERVAL& y, const INTERVAL& z);
  static BOX3 nil() { return BOX3(); }

  POSITION3 low() const { return {m_x.low, m_y.low, m_z.low}; }
  POSITION3 high() const { return {m_x.high, m_y.high, m_z.high}; }
  const INTERVAL& x_range() const { return m_x; }
  const INTERVAL& y_range() const { return m_y; }
  const INTERVAL& z_range() const { return m_z; }
  POSITION3 centre() const { return {m_x.mid(), m_y.mid(), m_z.mid()}; }

  bool is_empty() const { return m_x.is_empty() || m_y.is_empty() || m_z.is_empty(); }
  bool is_finite() const { return !is_empty() && m_x.is_finite() && m_y.is_finite() && m_z.is_finite(); }

  // Boundary included.
  bool contains(const POSITION3& p) const { return m_x.contains(p.x) && m_y.contains(p.y) && m_z.contains(p.z); }
  // Touching boxes overlap.
  bool overlaps(const BOX3& b) const { return m_x.overlaps(b.m_x) && m_y.overlaps(b.m_y) && m_z.overlaps(b.m_z); }
  // b lies inside this box (an empty b lies inside every box).
  bool operator>=(const BOX3& b) const;
  bool contains(const BOX3& b) const { return *this >= b; }

  BOX3 operator|(const BOX3& b) const;  // union
  BOX3 operator&(const BOX3& b) const;  // intersection; empty when they miss
  BOX3& operator|=(const BOX3& b) { return *this = *this | b; }
  BOX3& operator|=(const POSITION3& p) { return *this = *this | BOX3(p, p); }
  BOX3& operator&=(const BOX3& b) { return *this = *this & b; }
  // The box of the transformed box (see operator* below).
  BOX3& operator*=(const TRANSFORM3& t);

  // Grown by d on every side (shrunk for negative d, possibly to empty).
  BOX3 grow(double d) const;
  // The same, in place: d is an absolute length, not a fraction of the size.
  BOX3& grow_abs(double d) { return *this = grow(d); }

  bool operator==(const BOX3&) const = default;

private:
  INTERVAL m_x, m_y, m_z;
};

// The box of the transformed box: the smallest box holding the image of every
// point of b. Unbounded sides stay unbounded where the map carries them.
BOX3 operator*(const BOX3& b, const TRANSFORM3& t);
inline BOX3& BOX3::operator*=(const TRANSFORM3& t) { return *this = *this * t; }
