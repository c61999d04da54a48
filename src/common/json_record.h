#pragma once
// Reading one record out of a JSON value: its members by the record's field order,
// from an object (keys matched exactly, others skipped) or, where the record allows
// it, from an array of exactly its fields in order. Faults give the reason alone;
// decode_document adds " at line L column C" for the end of the value, since a
// record's shape is only known wrong once its whole value is read. Faults never
// echo the input.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/json_forms.h"
#include "common/result.h"

// Assigns the value of a Result expression, or returns its failure from the enclosing function.
#define VORNU_TRY_ASSIGN(target, expr)                  \
  do {                                                  \
    auto tried_ = (expr);                               \
    if (!tried_) return ::vornu::fail(tried_.error());  \
    target = std::move(*tried_);                        \
  } while (0)

namespace vornu::json {

// How a record's faults read. Each is a text callers already answer with, so the
// words are fixed.
enum class Wording {
  // "missing field `id`", "invalid type: integer, expected a string", the record as
  // "struct GoogleTaskItem" (a nameless one as "a map"). Null reads as absent.
  plain,
  // As plain, with the field named after a type fault ("invalid type: integer,
  // expected a string for `date`"); null is a value, as below.
  plain_naming_field,
  // "missing field \"title\"", "invalid type for field \"notes\": found integer,
  // expected a string or null", the record as "CreateTaskInput as a map". Null is a
  // value: a required field that is null has the wrong type.
  naming_fields,
};

struct RecordForm {
  std::string_view name;  // as faults name the record; may be empty in the plain wordings
  Wording wording = Wording::plain;
  bool arrays = true;  // an array of every field in order is read too
};

// The members of one record, by the record's field order.
class RecordReader {
 public:
  // Fails when `value` is not an object, or (where the form allows arrays) an array
  // of exactly names.size() elements. `value` must outlive the reader.
  static Result<RecordReader> open(const Json& value, RecordForm form, std::initializer_list<std::string_view> names);

  // Absent fails ("missing field").
  Result<std::string> required_text(std::size_t index) const;
  // Absent or null gives std::nullopt; another type fails.
  Result<std::optional<std::string>> optional_text(std::size_t index) const;
  Result<std::optional<bool>> optional_bool(std::size_t index) const;
  // A non-negative integer up to 2^64-1.
  Result<std::optional<std::uint64_t>> optional_u64(std::size_t index) const;
  // An optional array: nullptr when absent or null, a failure when of another type.
  Result<const Json*> optional_array(std::size_t index) const;
  // An optional nested record: nullptr when absent or null (its reader checks the type).
  const Json* optional_value(std::size_t index) const;

 private:
  // The member's value, or nullptr when absent.
  const Json* member(std::size_t index) const { return values_[index]; }
  std::string missing(std::size_t index) const;
  std::string wrong_type(std::size_t index, const Json& value, std::string_view expected, bool optional) const;

  Wording wording_ = Wording::plain;
  std::vector<std::string_view> names_;
  std::vector<const Json*> values_;
};

// Parses `document` strictly (duplicate keys, trailing text refused) and runs
// `decode` on the value; a fault of `decode` gets the position of the value's last
// byte, the parser's faults keep their own.
template <class T, class F>
Result<T> decode_document(std::string_view document, F decode) {
  auto value = parse(document);
  if (!value) return fail(std::move(value.error()));
  Result<T> record = decode(*value);
  if (!record) return fail(fault_at_last_value_byte(record.error(), document));
  return record;
}

}  // namespace vornu::json
