#pragma once
// Writing JSON text directly, for answers too large to build as a tree first. The
// texts are byte for byte those of json::write (compact, non-ASCII as UTF-8, invalid
// UTF-8 replaced), so a writer and a tree of the same value give the same answer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornu::json {

// Appends `value` as a JSON string.
void append_string(std::string& out, std::string_view value);
// Appends a JSON string, or null when there is none.
void append_optional_string(std::string& out, std::optional<std::string_view> value);
inline void append_optional_string(std::string& out, const std::optional<std::string>& value) {
  append_optional_string(out, value ? std::optional<std::string_view>(*value) : std::nullopt);
}
void append_int(std::string& out, std::int64_t value);
inline void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// A document inside an answer's text that a page may already hold from an earlier answer
// (the cached snapshot's tasks, then the pass's closing snapshot's): the value reached
// through the object members `path` (the whole answer when empty), at bytes
// [offset, offset + length) of the text. The shell may hand such an answer over without
// that document when the page holds the same bytes' value; the answer itself is the same.
struct ReusableSpan {
  std::vector<std::string> path;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// A compact JSON text that an answer carries as it is, without parsing it again.
struct Text {
  Text() = default;
  explicit Text(std::string json_text, std::optional<ReusableSpan> document = std::nullopt)
      : text(std::move(json_text)), reusable(std::move(document)) {}

  std::string text;
  std::optional<ReusableSpan> reusable;
};

}  // namespace vornu::json
