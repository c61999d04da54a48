#include "common/json_text.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/text.h"

namespace vornu::json {
namespace {

// The reference for both: a scalar-by-scalar walk.
bool valid_by_scalars(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t length = text::utf8_sequence_length(s, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

// The direct writer reads sixteen or eight bytes at a time and walks runs of other
// scripts a sequence at a time: every byte value and every special sequence (alone, and
// ending such a run) is tried at each place in and around such a block, beside long
// plain runs.
TEST(JsonTextWriter, StringsAreThoseOfTheTreeWriterWhereverTheSpecialBytesFall) {
  std::vector<std::string> pieces;
  for (int byte = 0; byte < 256; ++byte) pieces.emplace_back(1, static_cast<char>(byte));
  for (const char* piece : {"任务", "é", "😀", "\x7f", "\"\\", "\xE4\xBB", "\xED\xA0\x80", "\xC0\xAF",
                            "\xF4\x90\x80\x80", "\xF0\x9F\x98", "\xE0\x80\x80", "\xEF\xBF\xBF",
                            "任务\xE4\xBB", "任务\xBB", "é😀\xED\xA0\x80", "任务\"", "😀任\n", "任务\x80任"}) {
    pieces.emplace_back(piece);
  }
  for (const std::string& piece : pieces) {
    for (std::size_t before = 0; before <= 33; ++before) {
      for (std::size_t after : {0, 3, 8, 17, 31}) {
        const std::string value = std::string(before, 'a') + piece + std::string(after, 'z');
        std::string out = "[";
        append_string(out, value);
        EXPECT_EQ(out, "[" + write(OrderedJson(value))) << testing::PrintToString(value);
        EXPECT_EQ(text::is_valid_utf8(value), valid_by_scalars(value)) << testing::PrintToString(value);
      }
    }
  }
  std::string out;
  append_optional_string(out, std::optional<std::string_view>());
  append_string(out, "");
  EXPECT_EQ(out, "null\"\"");
}

}  // namespace
}  // namespace vornu::json
