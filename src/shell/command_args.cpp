/*
 * Turns the members of a call's payload into typed values, or into error texts that name the
 * command and the key. The readers reach the payload through argument_member, which refuses a
 * bytes payload; required_member adds the error for a missing key, and each reader then checks the
 * JSON type it needs. Nothing is stored and the payload is not changed.
 */
#include "shell/command_args.h"

#include <limits>

namespace vornu::shell {

// The command is the first parameter but the key comes first in the text: a missing `event` reads
// "invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing
// required key event".
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// This text is complete by itself and is not wrapped by argument_error, since a missing service is
// not the fault of an argument.
std::string state_error(std::string_view command, std::string_view field) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

namespace {

// How a value is named in a decoding reason; never more than a short excerpt of it.
std::string describe(const json::Json& value) {
  switch (value.type()) {
    case json::Json::value_t::null:
      return "null";
    case json::Json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::Json::value_t::string: {
      // Only the type is named: the text may be anything the page typed.
      return "string";
    }
    case json::Json::value_t::array:
      return "sequence";
    case json::Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

// With 1.5 where a string is wanted, the reason reads "invalid type: floating point `1.5`,
// expected a string".
std::string invalid_type_reason(const json::Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// There are three outcomes: an error for a bytes payload, a null pointer when the key is absent or
// the payload is no object, and otherwise a pointer to the value, which may itself be JSON null.
// The pointer leads into `payload`, so it must not outlive it.
Result<const json::Json*> argument_member(const Payload& payload, std::string_view command, std::string_view key) {
  if (payload.is_bytes) return fail(argument_error(command, key, bytes_payload_reason(command, key)));
  if (!payload.value.is_object()) return static_cast<const json::Json*>(nullptr);
  auto it = payload.value.find(std::string(key));
  if (it == payload.value.end()) return static_cast<const json::Json*>(nullptr);
  return &*it;
}

namespace {

// Only an absent key counts as missing. A JSON null is returned as a value, so read_text reports
// it as a wrong type.
Result<const json::Json*> required_member(const Payload& payload, std::string_view command, std::string_view key) {
  auto member = argument_member(payload, command, key);
  if (!member) return fail(member.error());
  if (*member == nullptr) return fail(argument_error(command, key, missing_key_reason(command, key)));
  return *member;
}

}  // namespace

Result<std::string> read_text(const Payload& payload, std::string_view command, std::string_view key) {
  auto member = required_member(payload, command, key);
  if (!member) return fail(member.error());
  if (!(*member)->is_string()) return fail(argument_error(command, key, invalid_type_reason(**member, "a string")));
  return (*member)->get<std::string>();
}

// Absent and null both give an empty optional, but a value of another type still fails rather than
// being treated as absent.
Result<std::optional<std::string>> read_optional_text(const Payload& payload, std::string_view command,
                                                      std::string_view key) {
  auto member = argument_member(payload, command, key);
  if (!member) return fail(member.error());
  if (*member == nullptr || (*member)->is_null()) return std::optional<std::string>();
  if (!(*member)->is_string()) return fail(argument_error(command, key, invalid_type_reason(**member, "a string")));
  return std::optional<std::string>((*member)->get<std::string>());
}

Result<bool> read_bool(const Payload& payload, std::string_view command, std::string_view key) {
  auto member = required_member(payload, command, key);
  if (!member) return fail(member.error());
  if (!(*member)->is_boolean()) return fail(argument_error(command, key, invalid_type_reason(**member, "a boolean")));
  return (*member)->get<bool>();
}

Result<std::uint32_t> read_u32(const Payload& payload, std::string_view command, std::string_view key) {
  auto member = required_member(payload, command, key);
  if (!member) return fail(member.error());
  const json::Json& value = **member;
  // The unsigned case comes first because is_number_integer is true for unsigned values too, and a
  // very large one would turn negative when read as int64.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      return fail(argument_error(command, key, "invalid value: integer `" + value.dump() + "`, expected u32"));
    }
    return static_cast<std::uint32_t>(n);
  }
  // Negative numbers arrive here, so -1 is reported as out of range and not as a wrong type. A
  // float such as 5.0 passes neither test and is a type error.
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < 0 || n > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
      return fail(argument_error(command, key, "invalid value: integer `" + value.dump() + "`, expected u32"));
    }
    return static_cast<std::uint32_t>(n);
  }
  return fail(argument_error(command, key, invalid_type_reason(value, "u32")));
}

Result<std::optional<std::int64_t>> read_optional_i32(const Payload& payload, std::string_view command,
                                                      std::string_view key) {
  auto member = argument_member(payload, command, key);
  if (!member) return fail(member.error());
  if (*member == nullptr || (*member)->is_null()) return std::optional<std::int64_t>();
  const json::Json& value = **member;
  if (value.is_number_integer() || value.is_number_unsigned()) {
    // Checked before the signed read: 18446744073709551615 would become -1 as int64 and then pass
    // the range test below.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT32_MAX)) {
      return fail(argument_error(command, key, "invalid value: integer `" + value.dump() + "`, expected i32"));
    }
    const auto n = value.get<std::int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) {
      return fail(argument_error(command, key, "invalid value: integer `" + value.dump() + "`, expected i32"));
    }
    return std::optional<std::int64_t>(n);
  }
  return fail(argument_error(command, key, invalid_type_reason(value, "i32")));
}

// Returns a copy, so the result may outlive the payload. JSON null is accepted here; the caller
// decides which types it takes.
Result<json::Json> read_any(const Payload& payload, std::string_view command, std::string_view key) {
  auto member = required_member(payload, command, key);
  if (!member) return fail(member.error());
  return **member;
}

// One item that is not text fails the whole list, and the error names that item's type, not its
// position. An empty array gives an empty list.
Result<std::vector<std::string>> read_text_list(const Payload& payload, std::string_view command,
                                                std::string_view key) {
  auto member = required_member(payload, command, key);
  if (!member) return fail(member.error());
  const json::Json& value = **member;
  if (!value.is_array()) return fail(argument_error(command, key, invalid_type_reason(value, "a sequence")));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return fail(argument_error(command, key, invalid_type_reason(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::uint64_t> read_channel_id(const Payload& payload, std::string_view command, std::string_view key) {
  auto member = required_member(payload, command, key);
  if (!member) return fail(member.error());
  auto id = channel_id_of(**member);
  if (!id) {
    // A text that is no channel gets a fixed reason that does not repeat it; other types are named
    // as usual.
    return fail(argument_error(command, key,
                               (**member).is_string() ? std::string("invalid channel value")
                                                      : invalid_type_reason(**member, "a channel")));
  }
  return *id;
}

// Parses the text itself instead of calling channel_id_of. A malformed text fails with the bare
// reason, without the argument_error frame that a missing or non-text value gets.
Result<std::uint64_t> read_channel_reference(const Payload& payload, std::string_view command, std::string_view key) {
  auto member = required_member(payload, command, key);
  if (!member) return fail(member.error());
  const json::Json& value = **member;
  if (!value.is_string()) return fail(argument_error(command, key, invalid_type_reason(value, "a string")));
  const auto& text = value.get_ref<const std::string&>();
  const auto refused = [&] {
    return fail("invalid channel value `" + text + "`, expected a string in the `__CHANNEL__:ID` format");
  };
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!std::string_view(text).starts_with(kPrefix)) return refused();
  std::string_view digits = std::string_view(text).substr(kPrefix.size());
  // One plus sign is accepted, so "__CHANNEL__:+7" gives 7. The empty test has to follow, because
  // a lone "+" leaves no digits.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return refused();
  std::uint64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return refused();
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps id below 2^32 before the next multiplication, so a step
    // reaches at most 42949672959 and no length of digits can wrap the 64-bit value.
    if (id > 4'294'967'295ULL) return refused();
  }
  return id;
}

}  // namespace vornu::shell
