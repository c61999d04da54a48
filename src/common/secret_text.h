#pragma once
// Secrets kept out of every text the program keeps or shows (failure texts, the
// queue's last error, the pass's message, the diagnostic log): the values of bearer
// tokens and of access_token, refresh_token, id_token, code and client_secret in the
// shapes Google's error texts quote them, and every occurrence of the secrets this
// process holds.
#include <string>
#include <string_view>

namespace vornu {

// Remembers a secret this process holds (an access token, the refresh token, the
// client secret), so that it is replaced wherever a kept text carries it: as it is,
// JSON-escaped (at any depth) or URL-encoded. Texts too short to be a secret are not
// remembered.
void remember_secret(std::string_view secret);

// The text with secrets replaced by "[redacted]". Key shapes recognised: "key": "value"
// with the quotes plain, single, JSON-escaped at any depth or as \u0022; key=value,
// key\u003dvalue and key: value unquoted; keys in any letter case; values whose slashes
// are escaped (1\/\/0g…). "Bearer" followed by any run of blanks or tabs.
std::string redact_secret_text(std::string_view text);

}  // namespace vornu
