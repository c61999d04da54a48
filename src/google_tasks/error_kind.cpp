/*
 * Sorts a failure into a short kind name. Typed failures are judged by their kind and, for HTTP,
 * by status; local ones carry just text, which is searched for known words. Anything unmatched is
 * "unknown".
 */
#include "google_tasks/error_kind.h"

#include <array>
#include <string>

#include "common/text.h"
#include "sync_engine/sync_errors.h"

namespace vornu::google_tasks {
namespace {

struct Rule {
  std::array<std::string_view, 4> pieces;  // unused slots stay empty
  std::string_view kind;
};

// First matching rule wins; the order between rules matters.
const std::array<Rule, 7> kRules{{
    {{"cancel", "取消"}, "cancelled"},
    {{"timed out", "timeout", "超时"}, "timeout"},
    {{"401", "auth", "invalid_grant"}, "unauthorized"},
    {{"429", "rate limit"}, "rate_limited"},
    {{"403", "forbidden", "permission"}, "permission"},
    {{"sqlite", "database", "disk", "凭据"}, "storage"},
    {{"offline", "connect", "dns", "network"}, "network"},
}};

}  // namespace

std::string_view classify_error_kind(std::string_view failure_text) {
  // Only ASCII letters change, so pieces in kRules must be lower case, and the Chinese ones match
  // as they are.
  const std::string lowered = text::ascii_lower(failure_text);
  // "Connection timed out" contains both "timed out" and "connect"; the timeout rule stands
  // earlier, so the answer is "timeout".
  for (const auto& rule : kRules) {
    for (const auto piece : rule.pieces) {
      // The test for empty is needed because an empty piece is found in every text, and the first
      // rule's unused slots would make everything "cancelled".
      if (!piece.empty() && lowered.find(piece) != std::string::npos) return rule.kind;
    }
  }
  return "unknown";
}

std::string_view classify_error_kind(const GoogleFailure& failure) {
  switch (failure.kind) {
    // The explicit string_view selects the text overload above.
    case GoogleFailureKind::kLocal: return classify_error_kind(std::string_view(failure.text));
    case GoogleFailureKind::kTimeout: return "timeout";
    case GoogleFailureKind::kConnect:
    case GoogleFailureKind::kDns:
    case GoogleFailureKind::kRead: return "network";
    case GoogleFailureKind::kAuth:
    case GoogleFailureKind::kNotSignedIn: return "unauthorized";
    case GoogleFailureKind::kStorage: return "storage";
    case GoogleFailureKind::kClient:
    case GoogleFailureKind::kParse: return "unknown";
    case GoogleFailureKind::kHttp: break;
  }
  if (failure.status == 401) return "unauthorized";
  // Asked before the 403 test, so a 403 that reads as a limit is "rate_limited" and not
  // "permission".
  const sync_engine::FailureReading reading = sync_engine::read_failure(failure);
  if (reading.owner == sync_engine::FailureOwner::kLimit) return "rate_limited";
  if (failure.status == 403) return "permission";
  if (failure.status == 408) return "timeout";
  return "unknown";
}

}  // namespace vornu::google_tasks
