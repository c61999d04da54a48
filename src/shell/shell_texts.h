#pragma once
// Texts the shell answers on its own, whichever part of it fails.
#include <string>
#include <string_view>

namespace vornu::shell {

// "runtime error: failed to send message to the webview": the main loop no longer
// takes posted work.
std::string send_failed_text();
// "runtime error: failed to receive message from webview": a posted query got no answer.
std::string receive_failed_text();
// "Command NAME not allowed by ACL".
std::string not_allowed_text(std::string_view command);
// "Command NAME not found".
std::string not_found_text(std::string_view command);

}  // namespace vornu::shell
