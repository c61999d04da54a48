/*
 * Builds a fixed set of headers, then adds a content policy chosen by the content type: the
 * caller's for HTML, the asset policy for the rest.
 */
#include "shell/asset_headers.h"

#include <algorithm>
#include <cctype>

namespace vornu::shell {
namespace {

// "text/html", with or without parameters, in any letter case.
bool is_html(std::string_view content_type) {
  constexpr std::string_view kHtml = "text/html";
  if (content_type.size() < kHtml.size()) return false;
  for (std::size_t i = 0; i < kHtml.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(content_type[i])) != kHtml[i]) return false;
  }
  // The type name must end here: "text/html; charset=utf-8" is a page, while "text/html5" is not
  // and gets the asset policy. The size is compared first so that the index stays inside the text.
  return content_type.size() == kHtml.size() || content_type[kHtml.size()] == ';' ||
         content_type[kHtml.size()] == ' ';
}

}  // namespace

HeaderList page_scheme_headers(std::string_view content_type, std::string_view page_policy) {
  HeaderList headers = {{"Content-Type", std::string(content_type)},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Cache-Control", "no-store"}};
  if (!is_html(content_type)) {
    headers.emplace_back("Content-Security-Policy", std::string(kAssetPolicy));
  } else if (!page_policy.empty()) {
    headers.emplace_back("Content-Security-Policy", std::string(page_policy));
  }
  return headers;
}

}  // namespace vornu::shell
