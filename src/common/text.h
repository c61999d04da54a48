#pragma once
// Text helpers shared by the subsystems. All strings are UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace vornu::text {

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Removes Unicode White_Space from both ends (U+200B is not white space and stays).
// Invalid UTF-8 is not trimmed past.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view s);
// Length of the well-formed UTF-8 sequence starting at s[pos], 0 when it is not one.
// Precondition: pos < s.size().
std::size_t utf8_sequence_length(std::string_view s, std::size_t pos);

// Number of Unicode scalar values; counts each invalid byte as one.
std::size_t count_scalars(std::string_view s);

// The first `max_scalars` scalars of a valid UTF-8 string (all of it when shorter).
std::string_view take_scalars(std::string_view s, std::size_t max_scalars);

// Decodes leniently: each maximal invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// ASCII letters lowered; every other byte unchanged.
std::string ascii_lower(std::string_view s);

// Decodes the scalar at `pos`, advancing it; returns U+FFFD and advances one byte on
// invalid input. Precondition: pos < s.size().
char32_t decode_at(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t cp);

}  // namespace vornu::text
