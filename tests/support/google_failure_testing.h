#pragma once
// For the tests' comparisons and messages about GoogleFailure: equality with
// another failure (kind, status and text) or with a text, printing as its text, and
// `failure + "x"` appending to the text.
#include <ostream>
#include <string>
#include <string_view>

#include "common/google_failure.h"

namespace vornu {

inline bool operator==(const GoogleFailure& a, const GoogleFailure& b) {
  return a.kind == b.kind && a.status == b.status && a.text == b.text;
}
// Each compares plain string views: a text beside a GoogleFailure would otherwise
// convert to one and call back here.
inline bool operator==(const GoogleFailure& a, std::string_view text) { return std::string_view(a.text) == text; }
inline bool operator==(const GoogleFailure& a, const std::string& text) {
  return std::string_view(a.text) == std::string_view(text);
}
inline bool operator==(const GoogleFailure& a, const char* text) {
  return std::string_view(a.text) == std::string_view(text);
}
inline GoogleFailure operator+(GoogleFailure failure, std::string_view suffix) {
  failure.text += suffix;
  return failure;
}
inline std::string operator+(std::string_view prefix, const GoogleFailure& failure) {
  return std::string(prefix) + failure.text;
}
inline std::ostream& operator<<(std::ostream& out, const GoogleFailure& failure) { return out << failure.text; }

}  // namespace vornu
