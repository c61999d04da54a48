#pragma once
// Where a front-end window ("main", "quick-add", any window a page made) may go: it
// shows only the application's own pages. A link the user clicks to a web address
// opens in the system browser instead; everything else that would leave the local
// origin (a script's redirect, a dropped link, another scheme) is ignored.
#include <string_view>

namespace vornu::shell {

// The origin of the application's pages.
inline constexpr std::string_view kLocalOrigin = "vornu://localhost";

// Whether `uri` is one of the origin's own addresses: the origin itself, or a path,
// query or fragment of it; never "vornu://localhost.evil". Inline, as WebKit's web
// process module checks its pages with it too and links nothing else of ours.
constexpr bool is_local_address(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

enum class NavigationVerdict { Load, Ignore, OpenInBrowser };

// `uri`: the address asked for; `local_origin`: the origin of the application's pages
// ("vornu://localhost"); `user_clicked_link`: the navigation comes from a link the
// user clicked (not from a script, a form, a reload or a drop).
NavigationVerdict front_end_navigation(std::string_view uri, std::string_view local_origin, bool user_clicked_link);

}  // namespace vornu::shell
