#pragma once
// The fixed schema every analytics event must pass before it may be queued: 30
// events, the parameters each must carry (one event has an optional one), the kind
// of every parameter and the values it allows. Names and values are compared
// exactly, byte for byte.
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace vornu::analytics_schema {

// Accepts the event and returns a copy of its parameter object, or refuses it with
// one of the ten fixed messages below. Checks, in order: the name, that the
// parameters are an object, every required parameter present, then each member in
// ascending byte order of its name, then the update-check target rule. Pure; may run
// on any thread.
Result<json::Json> validate_analytics_event(std::string_view name, const json::Json& params);

inline constexpr std::string_view kUnknownEvent = "Unknown analytics event";
inline constexpr std::string_view kParamsNotObject = "Analytics parameters must be an object";
inline constexpr std::string_view kMissingParameter = "Missing analytics parameter";
inline constexpr std::string_view kUnexpectedParameter = "Unexpected analytics parameter";
inline constexpr std::string_view kInvalidActiveDuration = "Invalid active duration";
inline constexpr std::string_view kValueNotEnum = "Analytics value must be an enum";
inline constexpr std::string_view kInvalidEnum = "Invalid analytics enum";
inline constexpr std::string_view kInvalidVersion = "Invalid analytics version";
inline constexpr std::string_view kUnexpectedField = "Unexpected analytics field";
inline constexpr std::string_view kUpdateTargetMismatch = "Update target does not match result";

// True when `name` is one of the 30 events.
bool is_known_event(std::string_view name);

}  // namespace vornu::analytics_schema
