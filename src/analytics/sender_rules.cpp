/*
 * Pure functions over text, with no shared state: one decides where the sender may navigate, one
 * answers its requests for new windows, one parses the number in its progress title.
 */
#include "analytics/sender_rules.h"

#include <cctype>
#include <limits>
#include <string>

namespace vornu::analytics {

namespace {

// The scheme of an absolute address, in lower case; nothing when it has none.
std::optional<std::string> scheme_of(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(address[i]);
    // The first character must be a letter; digits, "+", "-" and "." count only after it, so "1a:"
    // has no scheme and "VrnMetrics:" gives "vrnmetrics".
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
    scheme += static_cast<char>(std::tolower(c));
  }
  return scheme;
}

}  // namespace

bool filter_analytics_sender_request(std::string_view address) {
  auto scheme = scheme_of(address);
  return scheme && *scheme == kSenderScheme;
}

bool refuse_sender_new_window(std::string_view) { return false; }

std::optional<std::uint64_t> read_processed_count(std::string_view count) {
  if (!count.empty() && count.front() == '+') count.remove_prefix(1);
  if (count.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as the result could wrap. With value 1844674407370955161 a digit
    // 5 gives exactly 2^64 - 1 and passes, while a digit 6 is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace vornu::analytics
