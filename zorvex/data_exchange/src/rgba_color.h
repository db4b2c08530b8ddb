// rgba_color.h: the module's colour with alpha, and its packing into one
// signed 32-bit integer A*2^24 + R*2^16 + G*2^8 + B, the form in which the
// import hands colours to Lisp (:COLOR) and the export compares them.
// Callers: the 3MF adapter (from_3mf_color), the 3MF import and export.
// No colour spaces, no blending: channels are taken as given.
#pragma once

#include <cstdint>

struct RGB_COLOR;

// Channel packing: q(c) = whole part of c * 255 + 0.5, computed in single
// precision; only its low 8 bits count. A channel that is NaN or too large
// for an int packs as 0.
int32_t Red2Int(float red);      // q(red)   * 2^16
int32_t Green2Int(float green);  // q(green) * 2^8
int32_t Blue2Int(float blue);    // q(blue)
int32_t Alpha2Int(float alpha);  // q(alpha) * 2^24; negative for alpha >= 128/255
int32_t Color2Int(float red, float green, float blue, float alpha);
bool ColorsEqual(int32_t packed, float red, float green, float blue, float alpha);

// Four channels, each meant in [0, 1].
class RGBA_COLOR {
public:
  RGBA_COLOR(float red, float green, float blue, float alpha)
      : m_red(red), m_green(green), m_blue(blue), m_alpha(alpha) {}
  RGBA_COLOR(double red, double green, double blue, double alpha)
      : m_red(float(red)), m_green(float(green)), m_blue(float(blue)), m_alpha(float(alpha)) {}
  // The host colour, opaque.
  explicit RGBA_COLOR(const RGB_COLOR& color);

  float Red() const { return m_red; }
  float Green() const { return m_green; }
  float Blue() const { return m_blue; }
  float Alpha() const { return m_alpha; }
  void SetAlpha(float alpha) { m_alpha = alpha; }

  // The packed value.
  operator int32_t() const { return Color2Int(m_red, m_green, m_blue, m_alpha); }
  bool operator!=(int32_t packed) const { return int32_t(*this) != packed; }

private:
  float m_red, m_green, m_blue, m_alpha;
};
