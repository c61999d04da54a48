/*
 * Command bodies that act on the shell or the opener and turn a failed step into an error text.
 * The toggle only reads state and leaves the work to the window rules, while the page opener takes
 * its path from a fixed table, so the caller's text never becomes part of the URL.
 */
#include "lib/shell_commands.h"

#include "lib/window_rules.h"
#include "platform/opener.h"

namespace vornu::lib {

Status exit_application(shell::Shell& shell) {
  shell.exit(0);
  return {};
}

Status toggle_main_window(shell::Shell& shell) {
  auto window = shell.window(std::string(kMainWindowLabel));
  if (!window) return fail(std::string(kMainWindowMissing));
  auto visible = window->is_visible();
  if (!visible) return fail(visible.error());
  auto minimized = window->is_minimized();
  if (!minimized) return fail(minimized.error());
  // Both flags count: a window that reports visible and minimised goes on to show_main_window,
  // which unminimises it.
  if (*visible && !*minimized) return hide_main_window_to_tray(shell);
  return show_main_window(shell);
}

std::optional<std::string_view> product_page_path(std::string_view page) {
  struct Row {
    std::string_view page;
    std::string_view path;
  };
  static constexpr Row kPages[] = {
      {"privacy-zh", "/zh/privacy/"},
      {"privacy-en", "/en/privacy/"},
      {"download", "/download/windows"},
  };
  for (const auto& row : kPages) {
    if (row.page == page) return row.path;
  }
  return std::nullopt;
}

Status open_product_page(const AppHandle& app, const std::string& page) {
  const auto path = product_page_path(page);
  if (!path) return fail(std::string(kInvalidPage));
  if (!app.opener) return fail(std::string(kOpenFailed));
  if (!app.opener->open_url(app.endpoints.product_origin + std::string(*path))) return fail(std::string(kOpenFailed));
  return {};
}

}  // namespace vornu::lib
