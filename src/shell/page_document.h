#pragma once
// A local page's document handed to the web view with its load, instead of being
// fetched back through the page scheme: that fetch is a round trip from WebKit's web
// process to this process and back before the page's own requests can start. Such a
// document has no response headers, so its content-security policy goes into the
// document itself, first in its head, before anything the policy governs.
#include <optional>
#include <string>
#include <string_view>

namespace vornu::shell {

// `html` with `policy` as a <meta http-equiv="Content-Security-Policy"> element right
// after the opening <head> tag; std::nullopt when the document has no head, which
// then goes the scheme's way with the policy as a header.
std::optional<std::string> document_with_policy(std::string_view html, std::string_view policy);

}  // namespace vornu::shell
