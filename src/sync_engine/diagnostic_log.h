#pragma once
// The diagnostic log pelmarinth-diagnostic.jsonl: one compact JSON record per line
// ({"details","event","timestamp"}), about the last 72 hours. Recording is best
// effort and never reports a failure.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/app_handle.h"
#include "common/json.h"

namespace vornu::sync_engine {

inline constexpr std::string_view kDiagnosticLogFileName = "pelmarinth-diagnostic.jsonl";
inline constexpr std::string_view kDiagnosticLogOldFileName = "pelmarinth-diagnostic.jsonl.1";
inline constexpr std::string_view kDiagnosticLogTempFileName = "pelmarinth-diagnostic.jsonl.tmp";
inline constexpr std::uint64_t kDiagnosticRetentionSeconds = 259200;
inline constexpr std::size_t kDiagnosticTextLimit = 2000;

// Appends the event with its cleaned details to the log, first dropping lines older
// than the retention window when the first line is too old. Waits for the handle's log lock;
// drops the event when the lock is broken or the folder cannot be had.
void record_diagnostic_event(const AppHandle& app, std::string_view event, json::Json details);

// Cleans details: members whose key holds note/token/secret/credential/authorization
// (ASCII case folded) dropped at any depth; texts longer than 2000 scalars cut to
// 2000 and "…".
json::Json sanitize_diagnostic_value(json::Json value);
// One member: nullopt when dropped, else the key unchanged and the cleaned value.
std::optional<std::pair<std::string, json::Json>> redact_diagnostic_keys(std::string key, json::Json value);
// The "timestamp" of one log line (a "+"?digits string or a non-negative integer).
std::optional<std::uint64_t> diagnostic_line_timestamp(std::string_view line);


}  // namespace vornu::sync_engine
