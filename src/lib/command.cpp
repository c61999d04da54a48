/*
 * Decodes JSON arguments into the plain types that command bodies take, and connects the argument
 * sources to the shell's helpers. The decoders test the JSON kind before reading and convert
 * nothing between kinds, so the text "5" is refused where a number is expected.
 */
#include "lib/command.h"

#include <limits>

namespace vornu::lib {

namespace {

std::string u32_range_reason(const json::Json& value) {
  return "invalid value: integer `" + value.dump() + "`, expected u32";
}

}  // namespace

Result<std::string> ArgumentDecoder<std::string>::decode(const json::Json& value) {
  if (!value.is_string()) return fail(shell::invalid_type_reason(value, "a string"));
  return value.get<std::string>();
}

Result<bool> ArgumentDecoder<bool>::decode(const json::Json& value) {
  if (!value.is_boolean()) return fail(shell::invalid_type_reason(value, "a boolean"));
  return value.get<bool>();
}

Result<std::uint32_t> ArgumentDecoder<std::uint32_t>::decode(const json::Json& value) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // The comparison is made in 64 bits before narrowing: 4294967295 passes, while 4294967296 is
  // refused instead of wrapping to 0.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > kMax) return fail(u32_range_reason(value));
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    // The sign is tested as well as the upper bound, since the cast would turn -1 into 4294967295.
    if (n < 0 || n > static_cast<std::int64_t>(kMax)) return fail(u32_range_reason(value));
    return static_cast<std::uint32_t>(n);
  }
  return fail(shell::invalid_type_reason(value, "u32"));
}

Result<std::vector<std::string>> ArgumentDecoder<std::vector<std::string>>::decode(const json::Json& value) {
  if (!value.is_array()) return fail(shell::invalid_type_reason(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // The first item that is not a text fails the whole list, and the reason describes that item,
    // not the array. An empty array gives an empty list.
    if (!item.is_string()) return fail(shell::invalid_type_reason(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

namespace source {

Result<const json::Json*> member(const Invocation& call, std::string_view key) {
  return shell::argument_member(call.request.payload, call.request.command, key);
}

std::string argument_error(const Invocation& call, std::string_view key, std::string_view reason) {
  return shell::argument_error(call.request.command, key, reason);
}

Result<std::shared_ptr<shell::Channel>> ChannelArgument::get(const Invocation& call) const {
  auto id = shell::read_channel_reference(call.request.payload, call.request.command, name);
  // Passed on without argument_error, unlike the failures of the decoders: the reader was already
  // given the command and the argument's name.
  if (!id) return fail(id.error());
  return call.request.shell->channel(call.request.webview_label, *id);
}

}  // namespace source

}  // namespace vornu::lib
