#pragma once
// The bodies of the commands the dispatcher carries out itself. Each answers null on
// success (the dispatcher writes it) or the error text. The calling window has passed
// the command's window rule (commands.cpp) before a body runs. hide_main_window_to_tray's
// body is the window rule of that name (window_rules.h).
#include <optional>
#include <string>
#include <string_view>

#include "common/app_handle.h"
#include "common/result.h"
#include "shell/shell.h"

namespace vornu::lib {

inline constexpr std::string_view kInvalidPage = "INVALID_PAGE";
inline constexpr std::string_view kOpenFailed = "OPEN_FAILED";

// Ends the application: queues exit code 0.
Status exit_application(shell::Shell& shell);

// Shown and not minimised: hide to the tray; otherwise show. A failed query answers
// its text, and no operation runs.
Status toggle_main_window(shell::Shell& shell);

// The product server path of a page value ("privacy-zh", "privacy-en", "download"),
// compared exactly; nothing for any other text.
std::optional<std::string_view> product_page_path(std::string_view page);

// The URL is the product server's origin from the endpoints plus the page's path,
// opened in the default browser. Any opener failure answers "OPEN_FAILED".
Status open_product_page(const AppHandle& app, const std::string& page);

}  // namespace vornu::lib
