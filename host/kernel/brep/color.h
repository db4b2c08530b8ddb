// color.h: the host's colour of a part or face: red, green and blue in [0, 1].
// Read by the 3MF export (a part's base colour) and by RGBA_COLOR.
// No alpha here: transparency is a separate part property in the host.
#pragma once

struct RGB_COLOR {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;

  bool operator==(const RGB_COLOR&) const = default;
};
