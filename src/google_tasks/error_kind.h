#pragma once
// The analytics error code of a failure text, by fixed substring rules on its
// ASCII-lower-cased copy. Never "none": callers report that themselves.
#include <string_view>

namespace vornu::google_tasks {

// One of "cancelled", "timeout", "unauthorized", "rate_limited", "permission",
// "storage", "network", "unknown" (a constant text).
std::string_view classify_error_kind(std::string_view failure_text);

}  // namespace vornu::google_tasks
