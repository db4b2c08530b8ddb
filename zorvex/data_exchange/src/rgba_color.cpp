// rgba_color.cpp: packing of colour channels (see rgba_color.h).
#include "zorvex/data_exchange/src/rgba_color.h"

#include "host/kernel/brep/color.h"

namespace {

uint32_t channel_byte(float c) {
  const float scaled = c * 255.0f + 0.5f;
  // Converting NaN or an out-of-range float to int is undefined behaviour.
  if (!(scaled > -2147483648.0f && scaled < 2147483648.0f)) return 0;
  // The cast truncates toward zero, so with the added 0.5 a channel in [0, 1] rounds to nearest:
  // 0.5 gives 128.0, so 128. The mask keeps only the low byte, so 2.0 gives 510.5, then 510, which
  // packs as 254.
  return uint32_t(static_cast<int32_t>(scaled)) & 0xFFu;
}

}  // namespace

int32_t Red2Int(float red) { return int32_t(channel_byte(red) << 16); }
int32_t Green2Int(float green) { return int32_t(channel_byte(green) << 8); }
int32_t Blue2Int(float blue) { return int32_t(channel_byte(blue)); }
int32_t Alpha2Int(float alpha) { return int32_t(channel_byte(alpha) << 24); }

int32_t Color2Int(float red, float green, float blue, float alpha) {
  return int32_t(channel_byte(alpha) << 24 | channel_byte(red) << 16 | channel_byte(green) << 8 |
                 channel_byte(blue));
}

bool ColorsEqual(int32_t packed, float red, float green, float blue, float alpha) {
  // Equality is tested after packing, so float channels that round to the same bytes count as
  // equal.
  return packed == Color2Int(red, green, blue, alpha);
}

// Alpha 1.0 packs as 255, fully opaque.
RGBA_COLOR::RGBA_COLOR(const RGB_COLOR& color)
    : m_red(color.red), m_green(color.green), m_blue(color.blue), m_alpha(1.0f) {}
