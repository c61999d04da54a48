#include "sync_engine/sync_errors.h"

#include <array>

#include "common/text.h"

namespace vornu::sync_engine {
namespace {

struct CategoryRule {
  std::string_view category;
  std::array<std::string_view, 5> patterns;  // empty entries unused
};

// First match wins. The patterns are ASCII or Chinese, so folding ASCII letters
// gives what a full Unicode lower-casing would for them.
constexpr std::array<CategoryRule, 4> kRules = {{
    {"auth_required", {"http 401", "invalid_grant"}},
    {"forbidden", {"http 403"}},
    {"not_found", {"http 404"}},
    {"offline", {"无法连接", "error sending request", "dns", "timeout", "connection"}},
}};

}  // namespace

std::string classify_sync_error(std::string_view error_text) {
  const std::string lower = text::ascii_lower(error_text);
  for (const auto& rule : kRules) {
    for (std::string_view pattern : rule.patterns) {
      if (!pattern.empty() && lower.find(pattern) != std::string::npos) return std::string(rule.category);
    }
  }
  return "error";
}

}  // namespace vornu::sync_engine
