#pragma once
// Small forms every JSON reader and writer here shares: an optional value as JSON,
// and the one way a reading fault names its place.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace vornu::json {

// The value, or JSON null when there is none.
template <class J = OrderedJson, class T>
J or_null(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}

// "<fault> at line L column C", where L and C are where `read` (the bytes read so
// far) ends: a line feed starts line L+1 at column 0, every other byte adds a column.
std::string fault_at_end_of(std::string_view fault, std::string_view read);

// The same for the last byte of `document` that is not JSON white space: where a
// record's reader stops once the whole value is read.
std::string fault_at_last_value_byte(std::string_view fault, std::string_view document);

}  // namespace vornu::json
