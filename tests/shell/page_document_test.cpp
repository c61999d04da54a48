// A local page's document carries its content-security policy itself, first in its
// head, when it is handed to the web view without response headers.
#include "shell/page_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vornu::shell {
namespace {

constexpr const char* kMeta = "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'\">";

TEST(PageDocumentTest, ThePolicyComesFirstInTheHeadOrTheDocumentGoesTheSchemesWay) {
  struct Case {
    std::string html;
    std::optional<std::string> expected;
  };
  const std::string meta = kMeta;
  const std::vector<Case> cases = {
      {"<!DOCTYPE html><html><head><script src=\"/a.js\"></script></head></html>",
       "<!DOCTYPE html><html><head>" + meta + "<script src=\"/a.js\"></script></head></html>"},
      // Attributes and case on the tag; a <header> before it is not the head.
      {"<html><header></header><HEAD lang=\"zh\"><title>x</title>",
       "<html><header></header><HEAD lang=\"zh\">" + meta + "<title>x</title>"},
      {"<html>\n  <head>\n    <meta charset=\"UTF-8\" />", "<html>\n  <head>" + meta + "\n    <meta charset=\"UTF-8\" />"},
      {"<html><body>no head</body></html>", std::nullopt},
      {"<html><header>only a header</header>", std::nullopt},
      {"<html><head", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(document_with_policy(c.html, "default-src 'self'"), c.expected) << c.html;
}

TEST(PageDocumentTest, ThePolicyCannotCloseItsAttribute) {
  EXPECT_EQ(document_with_policy("<head>", "a \"b\" <c> & d"),
            "<head><meta http-equiv=\"Content-Security-Policy\" content=\"a &quot;b&quot; &lt;c&gt; &amp; d\">");
}

}  // namespace
}  // namespace vornu::shell
