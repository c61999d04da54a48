#pragma once
// Reading Google's JSON replies into records. A decoding failure is the JSON
// reader's kind of message, "<fault> at line L column C"; faults in the shape of
// a record (a missing or mistyped member) are placed at the end of the value.
// Messages name the fault only and never echo the input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace vornu::google_tasks {

// "FAULT at line L column C" for the last non-white-space byte of `text`.
std::string decode_fault(std::string_view text, std::string_view fault);

// The text parsed strictly (duplicate keys and trailing text refused) and
// required to be an object.
Result<json::Json> parse_object(std::string_view text);

// Members of a parsed object; `text` is the whole reply, for the position.
// Absent or null gives std::nullopt; another type fails ("invalid type: integer,
// expected a string").
Result<std::optional<std::string>> optional_string(const json::Json& object, const char* key, std::string_view text);
// Absent or null fails ("missing field `key`").
Result<std::string> required_string(const json::Json& object, const char* key, std::string_view text);
// A non-negative integer up to 2^64-1, absent or null; anything else fails.
Result<std::optional<std::uint64_t>> optional_u64(const json::Json& object, const char* key, std::string_view text);
// true/false, absent or null.
Result<std::optional<bool>> optional_bool(const json::Json& object, const char* key, std::string_view text);

}  // namespace vornu::google_tasks
