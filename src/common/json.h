#pragma once
// Strict JSON reading and compact writing on top of nlohmann/json.
//
// The reader refuses what a lenient parser lets through: duplicate keys, a leading
// byte-order mark, anything but JSON white space around the value, invalid UTF-8,
// lone surrogates. Integers stay integers (signed when negative, unsigned up to
// 2^64-1); a number with a fraction or exponent, or an integer beyond u64/i64, is a
// float. A failure is "<fault> at line N column M" (line from 1; column counts
// bytes from 1, 0 before the first byte of a line), e.g. an empty input gives
// "EOF while parsing a value at line 1 column 0". Messages never echo the input.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vornu::json {

using Json = nlohmann::json;                // members kept in ascending key order
using OrderedJson = nlohmann::ordered_json;  // members kept in the order read or inserted

struct ParseOptions {
  // A key repeated in one object keeps its last value instead of failing the parse
  // (the product server's replies are read that way).
  bool repeated_key_keeps_last = false;
};

Result<Json> parse(std::string_view text, ParseOptions options = {});
Result<OrderedJson> parse_ordered(std::string_view text, ParseOptions options = {});

// Compact text: no spaces, non-ASCII written as UTF-8, invalid UTF-8 replaced by U+FFFD.
std::string write(const Json& value);
std::string write(const OrderedJson& value);

// The character a one-letter escape after a backslash stands for ('n' → '\n', '"' →
// '"', …); nothing for 'u' (four hex digits follow) or a letter JSON does not know.
constexpr std::optional<char> short_escape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return std::nullopt;
  }
}

// Type names as the decoders' messages use them: "null", "boolean", "integer",
// "float", "string", "sequence" (array), "map" (object).
std::string_view kind_name(const Json& value);
std::string_view kind_name(const OrderedJson& value);

}  // namespace vornu::json
