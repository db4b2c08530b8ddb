// rgba_color_test.cpp: packing of colours into A*2^24 + R*2^16 + G*2^8 + B,
// the value the import hands to Lisp as :COLOR.
#include "../../fixtures/case_name.h"
#include "test_files.h"

#include "host/kernel/brep/color.h"
#include "zorvex/data_exchange/src/rgba_color.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct PACK_CASE {
  const char* fault;
  float r, g, b, a;
  // Kept unsigned so hex literals with an alpha byte of 0x80 or more fit; the test reinterprets it
  // as int32_t, which makes those values negative.
  uint32_t packed;  // as unsigned, to write the bytes plainly
};

class ColorPacking : public ::testing::TestWithParam<PACK_CASE> {};

TEST_P(ColorPacking, PacksEachChannelIntoItsByte) {
  const PACK_CASE& c = GetParam();
  const int32_t want = int32_t(c.packed);
  EXPECT_EQ(Color2Int(c.r, c.g, c.b, c.a), want) << c.fault;
  // The separate channel terms must add up to the same value, so each term must already sit
  // shifted in its own byte, leaving nothing to carry.
  EXPECT_EQ(Alpha2Int(c.a) + Red2Int(c.r) + Green2Int(c.g) + Blue2Int(c.b), want) << c.fault;
  EXPECT_TRUE(ColorsEqual(want, c.r, c.g, c.b, c.a)) << c.fault;
  const RGBA_COLOR color(c.r, c.g, c.b, c.a);
  // The class's int32_t conversion and its != against an int must agree with the free functions.
  EXPECT_EQ(int32_t(color), want) << c.fault;
  EXPECT_FALSE(color != want) << c.fault;
}

// Each expected byte is the channel times 255, rounded: 0.5 gives 127.5, which becomes 0x80, and
// 2.0 gives 510 (0x1FE), of which only the low byte 0xFE is kept.
INSTANTIATE_TEST_SUITE_P(
    Channels, ColorPacking,
    ::testing::Values(
        PACK_CASE{"half grey rounds 127.5 up", 0.5f, 0.5f, 0.5f, 1.0f, 0xFF808080u},
        PACK_CASE{"opaque colour is a negative int", 1.0f, 0.0f, 128.0f / 255.0f, 1.0f,
                  0xFFFF0080u},
        PACK_CASE{"alpha below one half stays positive", 0.0f, 1.0f, 0.0f, 127.0f / 255.0f,
                  0x7F00FF00u},
        PACK_CASE{"all zero packs as zero", 0.0f, 0.0f, 0.0f, 0.0f, 0u},
        PACK_CASE{"only the low 8 bits of an oversized channel count", 2.0f, 0.0f, 0.0f, 0.0f,
                  0x00FE0000u},
        PACK_CASE{"NaN channel packs as 0, not undefined behaviour", std::nanf(""), 0.0f,
                  1.0f, 1.0f, 0xFF0000FFu}),
    case_name<PACK_CASE>);

// A colour built from an RGB_COLOR alone gets an alpha of 1.0.
TEST(RgbaColor, HostColourIsOpaqueAndAlphaCanBeSet) {
  RGBA_COLOR c(RGB_COLOR{0.25f, 0.5f, 0.75f});
  EXPECT_EQ(c.Alpha(), 1.0f);
  EXPECT_EQ(c.Red(), 0.25f);
  c.SetAlpha(0.0f);
  // Worked through: 0.25*255=63.75 rounds to 0x40, 0.5 to 0x80, 0.75*255=191.25 to 0xBF, and the
  // zeroed alpha gives a top byte of 0x00.
  EXPECT_EQ(int32_t(c), 0x004080BF);
  EXPECT_TRUE(c != 0);
  EXPECT_EQ(RGBA_COLOR(0.1, 0.2, 0.3, 0.4).Red(), 0.1f);
}

}  // namespace
