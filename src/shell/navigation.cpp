/*
 * Sorts a requested address into a verdict, testing for a local one first, so that a click matters
 * only once the page would leave its origin.
 */
#include "shell/navigation.h"

#include <cctype>

namespace vornu::shell {

namespace {

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

NavigationVerdict front_end_navigation(std::string_view uri, std::string_view local_origin, bool user_clicked_link) {
  if (is_local_address(uri, local_origin)) return NavigationVerdict::Load;
  if (user_clicked_link && (starts_with_no_case(uri, "https://") || starts_with_no_case(uri, "http://"))) {
    return NavigationVerdict::OpenInBrowser;
  }
  return NavigationVerdict::Ignore;
}

}  // namespace vornu::shell
