#include "common/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "common/json.h"
#include "common/text.h"

namespace vornu::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any of the eight bytes is a control character, a quote, a backslash or not
// ASCII: each test is exact about whether some byte matches.
bool word_needs_care(std::uint64_t word) {
  const auto zero_byte = [](std::uint64_t v) { return (v - kEveryByte) & ~v & kHighBits; };
  const std::uint64_t below_space = (word - kEveryByte * 0x20) & ~word & kHighBits;
  return ((word & kHighBits) | below_space | zero_byte(word ^ (kEveryByte * '"')) |
          zero_byte(word ^ (kEveryByte * '\\'))) != 0;
}

}  // namespace

void append_string(std::string& out, std::string_view value) {
  const std::size_t started = out.size();
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < value.size()) {
    if (value.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, value.data() + i, sizeof word);
      if (!word_needs_care(word)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      const std::size_t length = text::utf8_sequence_length(value, i);
      if (length == 0) {
        // The replacement of invalid UTF-8 is the library's own; such texts are rare
        // (only a damaged cache holds them), so they take its path.
        out.resize(started);
        out += write(OrderedJson(std::string(value)));
        return;
      }
      i += length;
      continue;
    }
    if (!needs_escape(c)) {
      ++i;
      continue;
    }
    out.append(value.data() + run, i - run);
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
  }
  out.append(value.data() + run, value.size() - run);
  out += '"';
}

void append_optional_string(std::string& out, std::optional<std::string_view> value) {
  if (value) append_string(out, *value);
  else out += "null";
}

void append_int(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

}  // namespace vornu::json
