#pragma once
// The analytics error code of a failure. Never "none": callers report that themselves.
#include <string_view>

#include "common/google_failure.h"

namespace vornu::google_tasks {

// The code of a Google failure, decided by its kind, status and Google's reason
// alone; a kLocal failure (which has no kind of its own) by its text as below.
std::string_view classify_error_kind(const GoogleFailure& failure);

// The code of a text that carries no kind (the sign-in page's answers, the cache's
// failures), by fixed substring rules on its ASCII-lower-cased copy. One of
// "cancelled", "timeout", "unauthorized", "rate_limited", "permission", "storage",
// "network", "unknown" (a constant text).
std::string_view classify_error_kind(std::string_view failure_text);
inline std::string_view classify_error_kind(const std::string& failure_text) {
  return classify_error_kind(std::string_view(failure_text));
}
inline std::string_view classify_error_kind(const char* failure_text) {
  return classify_error_kind(std::string_view(failure_text));
}

}  // namespace vornu::google_tasks
