#pragma once
// Reading named arguments of an IPC call, with the shell's argument and state errors.
// Used by the command dispatcher and by the shell's own built-in commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/shell.h"

namespace vornu::shell {

// "invalid args `KEY` for command `COMMAND`: REASON"
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);
// "command COMMAND missing required key KEY"
std::string missing_key_reason(std::string_view command, std::string_view key);
// "command COMMAND expected a value for key KEY but the IPC call used a bytes payload"
std::string bytes_payload_reason(std::string_view command, std::string_view key);
// "state not managed for field `state` on command `COMMAND`. You must call `.manage()`
// before using this command"
std::string state_error(std::string_view command, std::string_view field = "state");

// The member `key` of the payload: nullptr when absent (also when the payload is JSON
// but not an object). A bytes payload fails with the argument error.
Result<const json::Json*> argument_member(const Payload& payload, std::string_view command, std::string_view key);

// Typed readers: a required reader fails with the missing-key reason when the key is
// absent; an optional reader gives nothing for an absent or null member. A value of
// another type fails with a decoding reason. Every failure is the whole argument error.
Result<std::string> read_text(const Payload& payload, std::string_view command, std::string_view key);
Result<std::optional<std::string>> read_optional_text(const Payload& payload, std::string_view command,
                                                      std::string_view key);
Result<bool> read_bool(const Payload& payload, std::string_view command, std::string_view key);
Result<std::uint32_t> read_u32(const Payload& payload, std::string_view command, std::string_view key);
Result<std::optional<std::int64_t>> read_optional_i32(const Payload& payload, std::string_view command,
                                                      std::string_view key);
Result<json::Json> read_any(const Payload& payload, std::string_view command, std::string_view key);
Result<std::vector<std::string>> read_text_list(const Payload& payload, std::string_view command,
                                                std::string_view key);
// A channel argument ("__CHANNEL__:<id>"): its id.
Result<std::uint64_t> read_channel_id(const Payload& payload, std::string_view command, std::string_view key);

// A progress-channel reference ("__CHANNEL__:" and a 32-bit number, one optional
// "+"): its id. A value of another JSON type fails with the argument error; a string
// of another form with "invalid channel value `TEXT`, expected a string in the
// `__CHANNEL__:ID` format".
Result<std::uint64_t> read_channel_reference(const Payload& payload, std::string_view command, std::string_view key);

// The decoding reasons, in the form "invalid type: string \"x\", expected a boolean".
std::string invalid_type_reason(const json::Json& value, std::string_view expected);

}  // namespace vornu::shell
