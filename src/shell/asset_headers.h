#pragma once
// The headers of an answer of the application's page scheme. Every answer carries a
// content-security policy and "Cache-Control: no-store": an asset opened as a
// document (an SVG can hold script) runs nothing, and a web view never shows an
// asset of an earlier build after an update.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornu::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The policy of every answer that is not an HTML page: nothing may run or load but
// the asset's own images and inline styles, in a sandbox.
inline constexpr std::string_view kAssetPolicy =
    "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; font-src 'self' data:; sandbox";

// Content-Type, nosniff, no-store, and the policy: `page_policy` for an HTML page
// (none when it is empty), kAssetPolicy for everything else.
HeaderList page_scheme_headers(std::string_view content_type, std::string_view page_policy);

}  // namespace vornu::shell
