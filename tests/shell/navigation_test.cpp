// Front-end windows stay on the application's own pages: a clicked web link goes to
// the system browser, everything else off the origin is ignored.
#include "shell/navigation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornu::shell {
namespace {

TEST(NavigationTest, OnlyLocalPagesLoadAndOnlyAClickedWebLinkReachesTheBrowser) {
  using V = NavigationVerdict;
  struct Case {
    std::string uri;
    bool clicked;
    V verdict;
  };
  const std::vector<Case> cases = {
      {"vornu://localhost/", false, V::Load},
      {"vornu://localhost/quick-add?from=tray", false, V::Load},
      {"vornu://localhost", false, V::Load},
      {"vornu://localhost#x", true, V::Load},
      {"vornu://localhost.example.com/", false, V::Ignore},
      {"vornu://localhost@example.com/", true, V::Ignore},
      {"vornu://other/", true, V::Ignore},
      {"https://example.com/help", true, V::OpenInBrowser},
      {"HTTP://example.com/", true, V::OpenInBrowser},
      {"https://example.com/help", false, V::Ignore},  // a script's redirect or a dropped link
      {"file:///etc/hostname", true, V::Ignore},
      {"ftp://example.com/", true, V::Ignore},
      {"javascript:alert(1)", true, V::Ignore},
      {"data:text/html,<p>x", true, V::Ignore},
      {"ipc://localhost/exit_application", true, V::Ignore},
      {"", false, V::Ignore},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(front_end_navigation(c.uri, kLocalOrigin, c.clicked), c.verdict) << c.uri << " " << c.clicked;
  }
}

}  // namespace
}  // namespace vornu::shell
