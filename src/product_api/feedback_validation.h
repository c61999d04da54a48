#pragma once
// Judges a feedback document (the JSON text of the main window's feedback form)
// against its closed schema and the running version, before anything is posted.
// The document is never trimmed or rebuilt: one that passes is posted as received.
#include <cstddef>
#include <optional>
#include <string_view>

namespace vornu::product_api {

// The longest feedback document accepted, in bytes of UTF-8.
inline constexpr std::size_t kMaxFeedbackBytes = 32768;

// Nothing when the document passes; otherwise the code of the first fault, checked in
// this order: "BODY_TOO_LARGE" (before any parsing), "INVALID_JSON" (not exactly one
// JSON value under the strict reader: a repeated key or nesting past the reader's depth
// limit count as invalid too), then the fields: "INVALID_FIELDS", "UNKNOWN_FIELDS",
// "INVALID_VERSION" (the document names another version or platform than ours).
// Pure: no input, output or shared state.
std::optional<std::string_view> validate_feedback(std::string_view body, std::string_view running_version);

// True for 36 bytes with "-" at 8, 13, 18 and 23 and an ASCII hexadecimal digit (either
// case) everywhere else; no version or variant digit is checked.
bool is_request_id_shape(std::string_view text);

}  // namespace vornu::product_api
