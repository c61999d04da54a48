/*
 * Drives the text helpers with small fixed inputs. Trimming runs over a list of white-space code
 * points, each encoded to UTF-8 first, while validation, scalar counting and lossy decoding share
 * one table of byte strings, so each row pins down what the three give for the same bytes.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace vornu::text {
namespace {

std::string utf8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

TEST(Trim, RemovesEveryWhiteSpaceCodePointAndKeepsZeroWidthSpace) {
  const std::vector<char32_t> white = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001,
                                       0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                       0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp : white) {
    const std::string ws = utf8(cp);
    // Two copies at the end show that trimming goes on past the first match, while the blank
    // inside "a b" stays.
    EXPECT_EQ(trim(ws + "a b" + ws + ws), "a b") << std::hex << static_cast<unsigned>(cp);
    EXPECT_EQ(trim(ws), "") << std::hex << static_cast<unsigned>(cp);
    EXPECT_TRUE(is_unicode_white_space(cp));
  }
  for (char32_t cp : {char32_t(0x200B), char32_t(0x180E), char32_t(0xFEFF), char32_t(0x2060)}) {
    EXPECT_FALSE(is_unicode_white_space(cp));
    EXPECT_EQ(trim(utf8(cp)), utf8(cp));
  }
  EXPECT_EQ(trim_start("  x  "), "x  ");
  EXPECT_EQ(trim_end("  x  "), "  x");
  // The lone 0xFF is not valid UTF-8, and trim must hand it back unchanged.
  EXPECT_EQ(trim(" \xff "), "\xff");
}

TEST(Utf8, ValidationCountingAndLossyDecoding) {
  struct Case {
    std::string bytes;
    bool valid;
    std::size_t scalars;
    std::string lossy;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"", true, 0, ""},
      {"abc", true, 3, "abc"},
      {"任务😀", true, 3, "任务😀"},
      {"\xC0\xAF", false, 2, fffd + fffd},          // overlong
      {"\xED\xA0\x80", false, 3, fffd + fffd + fffd},  // surrogate
      {"a\xE4\xBB", false, 3, "a" + fffd},          // truncated sequence: one replacement, two bytes counted
      {"\xF4\x90\x80\x80", false, 4, fffd + fffd + fffd + fffd},
      {"\xFF", false, 1, fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(count_scalars(c.bytes), c.scalars) << c.bytes;
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.bytes;
  }
  // The limit counts scalars, not bytes: the three kept here take 3 + 3 + 1 = 7 bytes.
  EXPECT_EQ(take_scalars("任务ab", 3), "任务a");
  EXPECT_EQ(take_scalars("ab", 5), "ab");
  EXPECT_EQ(ascii_lower("HTTP 404 Ünïcode"), "http 404 Ünïcode");
}

}  // namespace
}  // namespace vornu::text
