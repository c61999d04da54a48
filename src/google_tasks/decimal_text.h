#pragma once
// Decimal integers read the strict way the calendar's month and date texts need:
// an optional sign, then one or more ASCII digits, nothing else; and written as
// their date and time fields are. Failures are the
// fixed texts "cannot parse integer from empty string", "invalid digit found in
// string", "number too large to fit in target type" and "number too small to fit
// in target type".
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vornu::google_tasks {

// "+" or "-" allowed before the digits.
Result<std::int32_t> parse_decimal_i32(std::string_view text);
// Only "+" allowed before the digits.
Result<std::uint32_t> parse_decimal_u32(std::string_view text);

// 0 to 99 as two digits ("07"), as a month, day, hour, minute or second is written.
std::string two_digits(long value);

}  // namespace vornu::google_tasks
