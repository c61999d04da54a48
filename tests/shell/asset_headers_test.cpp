// The headers of the page scheme's answers: every answer carries a policy and the
// no-store rule; only HTML pages get the page's own policy.
#include "shell/asset_headers.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace vornu::shell {
namespace {

std::optional<std::string> header(const HeaderList& headers, const std::string& name) {
  std::optional<std::string> found;
  for (const auto& [n, v] : headers) {
    if (n == name) {
      EXPECT_FALSE(found.has_value()) << name << " twice";
      found = v;
    }
  }
  return found;
}

TEST(PageSchemeHeaders, EveryAnswerHasAPolicyAndNoStore) {
  const std::string page = "default-src 'self'; script-src 'self'";
  struct Case {
    const char* type;
    std::optional<std::string> policy;
  };
  const Case cases[] = {
      {"text/html", page},
      {"text/html; charset=utf-8", page},
      {"TEXT/HTML", page},
      {"image/svg+xml", std::string(kAssetPolicy)},
      {"text/javascript", std::string(kAssetPolicy)},
      {"text/css", std::string(kAssetPolicy)},
      {"font/woff2", std::string(kAssetPolicy)},
      {"text/plain", std::string(kAssetPolicy)},
      // Not an HTML page, whatever its name begins with.
      {"text/htmlx", std::string(kAssetPolicy)},
      {"application/xhtml+xml", std::string(kAssetPolicy)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const HeaderList headers = page_scheme_headers(c.type, page);
    EXPECT_EQ(header(headers, "Content-Type"), c.type);
    EXPECT_EQ(header(headers, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(headers, "Cache-Control"), "no-store");
    EXPECT_EQ(header(headers, "Content-Security-Policy"), c.policy);
  }
  // The asset policy lets no script run, even in an SVG opened as a document.
  EXPECT_NE(std::string(kAssetPolicy).find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(std::string(kAssetPolicy).find("script-src"), std::string::npos);
  EXPECT_NE(std::string(kAssetPolicy).find("sandbox"), std::string::npos);

  // Without a page policy an HTML page gets none, an asset still its own.
  EXPECT_EQ(header(page_scheme_headers("text/html", ""), "Content-Security-Policy"), std::nullopt);
  EXPECT_EQ(header(page_scheme_headers("image/svg+xml", ""), "Content-Security-Policy"), std::string(kAssetPolicy));
}

}  // namespace
}  // namespace vornu::shell
