/*
 * Turns JSON reply text into an object and picks typed members out of it. A caller parses the text
 * once, then passes the object and the same text to the member readers, which need the text only
 * to place a fault. Every shape fault goes through one helper, so the messages share one form.
 */
#include "google_tasks/record_decoding.h"

#include "common/json_forms.h"

namespace vornu::google_tasks {
namespace {

std::string type_fault(const json::Json& value, std::string_view expected) {
  return "invalid type: " + std::string(json::kind_name(value)) + ", expected " + std::string(expected);
}

}  // namespace

std::string decode_fault(std::string_view text, std::string_view fault) {
  return json::fault_at_last_value_byte(fault, text);
}

Result<json::Json> parse_object(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(std::move(value.error()));
  // A syntax error above keeps the reader's own message; only a well-formed value of the wrong
  // kind, such as an array, gets its position here.
  if (!value->is_object()) return fail(decode_fault(text, type_fault(*value, "a map")));
  return value;
}

Result<std::optional<std::string>> optional_string(const json::Json& object, const char* key, std::string_view text) {
  const auto it = object.find(key);
  // The end test must come first, because an iterator at the end may not be dereferenced.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(decode_fault(text, type_fault(*it, "a string")));
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_string(const json::Json& object, const char* key, std::string_view text) {
  auto value = optional_string(object, key, text);
  if (!value) return fail(std::move(value.error()));
  // Since the optional reader folds null into none, a null member is reported as missing, not as a
  // wrong type.
  if (!*value) return fail(decode_fault(text, "missing field `" + std::string(key) + "`"));
  return std::move(**value);
}

Result<std::optional<std::uint64_t>> optional_u64(const json::Json& object, const char* key, std::string_view text) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::uint64_t>();
  // Tested before the signed branch, which also matches unsigned values: 18446744073709551615 does
  // not fit the int64 read there.
  if (it->is_number_unsigned()) return std::optional<std::uint64_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(it->get<std::int64_t>()));
  }
  // Only negative integers get this far, so -5 is an invalid value, while 2.5 or "5" falls through
  // to the type fault below.
  if (it->is_number_integer()) return fail(decode_fault(text, "invalid value: integer, expected u64"));
  return fail(decode_fault(text, type_fault(*it, "u64")));
}

Result<std::optional<bool>> optional_bool(const json::Json& object, const char* key, std::string_view text) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<bool>();
  if (!it->is_boolean()) return fail(decode_fault(text, type_fault(*it, "a boolean")));
  return std::optional<bool>(it->get<bool>());
}

}  // namespace vornu::google_tasks
