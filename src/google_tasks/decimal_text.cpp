/*
 * Parses signed and unsigned 32-bit decimals and writes two-digit fields. Each parser strips the
 * sign it allows and picks a limit; magnitude then reads the digits in 64 bits and reports a bad
 * digit or an overflow.
 */
#include "google_tasks/decimal_text.h"

#include <limits>

namespace vornu::google_tasks {
namespace {

constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kTooSmall = "number too small to fit in target type";

// Reads the digits into a magnitude; an empty digit run after a sign is an invalid digit.
Result<std::uint64_t> magnitude(std::string_view digits, std::uint64_t limit, const char* overflow) {
  if (digits.empty()) return fail(kInvalidDigit);
  std::uint64_t value = 0;
  bool too_big = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail(kInvalidDigit);
    // Once over the limit the value stops growing, so 64 bits cannot wrap, but the remaining
    // characters are still checked: "99999999999x" is an invalid digit, not too large.
    if (!too_big) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > limit) too_big = true;
    }
  }
  if (too_big) return fail(overflow);
  return value;
}

}  // namespace

Result<std::int32_t> parse_decimal_i32(std::string_view text) {
  if (text.empty()) return fail(kEmpty);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The negative side reaches one further: "-2147483648" parses, while "2147483648" is too large.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  auto value = magnitude(text, limit, negative ? kTooSmall : kTooLarge);
  if (!value) return fail(value.error());
  // Negated in 64 bits because 2147483648 does not fit in an int32 before the sign is applied.
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(*value)) : static_cast<std::int32_t>(*value);
}

Result<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (text.empty()) return fail(kEmpty);
  // A minus is left in place, so "-1" fails as an invalid digit.
  if (text.front() == '+') text.remove_prefix(1);
  auto value = magnitude(text, std::numeric_limits<std::uint32_t>::max(), kTooLarge);
  if (!value) return fail(value.error());
  return static_cast<std::uint32_t>(*value);
}

// Higher digits are dropped, so 123 would give "23"; the value must not be negative.
std::string two_digits(long value) {
  return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

}  // namespace vornu::google_tasks
