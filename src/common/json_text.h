#pragma once
// Writing JSON text directly, for answers too large to build as a tree first. The
// texts are byte for byte those of json::write (compact, non-ASCII as UTF-8, invalid
// UTF-8 replaced), so a writer and a tree of the same value give the same answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// A compact JSON text that an answer carries as it is, without parsing it again.
struct Text {
  std::string text;
};

}  // namespace vornu::json
