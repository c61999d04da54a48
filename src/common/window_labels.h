#pragma once
// The labels of the application's windows, as the shell, the permission grants and
// the command declarations name them.
#include <string_view>

namespace vornu {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kQuickAddWindowLabel = "quick-add";
// The hidden window whose page sends the analytics events.
inline constexpr std::string_view kAnalyticsSenderWindowLabel = "analytics-sender";

}  // namespace vornu
