// utf8_test.cpp: the host's UTF-8 codec: every fault refused by the strict
// forms and replaced by U+FFFD in the lenient ones, so that no overlong or
// surrogate form reaches a file name or a message as another character.
#include "tests/fixtures/case_name.h"
#include "support/utf8.h"

#include <gtest/gtest.h>

namespace {

struct BAD_UTF8 {
  const char* fault;
  std::string bytes;
  std::wstring lenient;
};

class Utf8Fault : public ::testing::TestWithParam<BAD_UTF8> {};

TEST_P(Utf8Fault, IsRefusedStrictlyAndReplacedLeniently) {
  const BAD_UTF8& c = GetParam();
  std::wstring out;
  EXPECT_FALSE(hx_utf8_to_wide(c.bytes, out)) << c.fault;
  EXPECT_EQ(hx_widen(c.bytes), c.lenient) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Fault,
    ::testing::Values(BAD_UTF8{"overlong slash", "a\xC0\xAF" "b", L"a\uFFFD\uFFFD" L"b"},
                      BAD_UTF8{"overlong three bytes", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
                      BAD_UTF8{"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
                      BAD_UTF8{"past U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      BAD_UTF8{"cut after the lead", "x\xC3", L"x\uFFFD"},
                      BAD_UTF8{"lone continuation", "a\x80", L"a\uFFFD"}),
    case_name<BAD_UTF8>);

TEST(Utf8, EveryLengthRoundTrips) {
  const std::wstring text = L"Teil \u00E9 \u20AC \U0001F600 x";
  std::string utf8;
  ASSERT_TRUE(hx_wide_to_utf8(text, utf8));
  EXPECT_EQ(utf8, "Teil \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 x");
  std::wstring back;
  ASSERT_TRUE(hx_utf8_to_wide(utf8, back));
  EXPECT_EQ(back, text);
  EXPECT_EQ(hx_narrow(text), utf8);
}

TEST(Utf8, SurrogateOrOutOfRangeWideCharacterIsRefusedOrReplaced) {
  for (const wchar_t bad : {wchar_t(0xD800), wchar_t(0x110000)}) {
    std::string out;
    EXPECT_FALSE(hx_wide_to_utf8(std::wstring(1, bad), out));
    EXPECT_EQ(hx_narrow(std::wstring(1, bad)), "\xEF\xBF\xBD");
  }
}

}  // namespace
