#pragma once
// Sorting an error text into a synchronisation error category.
#include <string>
#include <string_view>

namespace vornu::sync_engine {

// One of "auth_required", "forbidden", "not_found", "offline", "error", chosen by
// fixed substrings of the lower-cased text. Never fails.
std::string classify_sync_error(std::string_view error_text);

}  // namespace vornu::sync_engine
