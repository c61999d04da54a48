/*
 * Turns one JSON object or array into fields read by position as typed values. Opening a record
 * settles once which fields count as present and leaves a null pointer for the others; the getters
 * then take a field's index in the names list and give its value, its absence or a fault text in
 * the chosen wording. The stored pointers lead into the caller's JSON value, so it must neither
 * change nor go away while the reader is used.
 */
#include "common/json_record.h"

namespace vornu::json {
namespace {

std::string quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

}  // namespace

Result<RecordReader> RecordReader::open(const Json& value, RecordForm form,
                                        std::initializer_list<std::string_view> names) {
  // The plain wordings name the record alike; only the plain one reads null as absent.
  const bool plain = form.wording != Wording::naming_fields;
  const bool null_absent = form.wording == Wording::plain;
  RecordReader reader;
  reader.wording_ = form.wording;
  // The list is copied because an initializer list's array ends with the call, but the characters
  // are not: the names must outlive the reader, as string literals do.
  reader.names_.assign(names.begin(), names.end());
  reader.values_.assign(names.size(), nullptr);
  const std::size_t count = names.size();
  if (value.is_object()) {
    for (std::size_t i = 0; i < count; ++i) {
      auto it = value.find(std::string(reader.names_[i]));
      // Under plain a null leaves its slot empty, so required_text later reports a missing field
      // where the other wordings report a wrong type. An absent key is no fault until a getter
      // asks for it.
      if (it != value.end() && !(null_absent && it->is_null())) reader.values_[i] = &*it;
    }
    return reader;
  }
  if (value.is_array() && form.arrays) {
    // Elements are matched by position alone, so the count must be exact: two elements for three
    // fields of a record named Item give "invalid length 2, expected struct Item with 3 elements"
    // in the plain wordings.
    if (value.size() != count) {
      const std::string length = "invalid length " + std::to_string(value.size()) + ", expected ";
      if (plain) {
        return fail(length + "struct " + std::string(form.name) + " with " + std::to_string(count) + " elements");
      }
      return fail(length + std::string(form.name) + " as a sequence of " + std::to_string(count) + " elements");
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (!(null_absent && value[i].is_null())) reader.values_[i] = &value[i];
    }
    return reader;
  }
  const std::string kind(kind_name(value));
  if (!plain) return fail("invalid type: found " + kind + ", expected " + std::string(form.name) + " as a map");
  const std::string expected = form.name.empty() ? std::string("a map") : "struct " + std::string(form.name);
  return fail("invalid type: " + kind + ", expected " + expected);
}

std::string RecordReader::missing(std::size_t index) const {
  if (wording_ != Wording::naming_fields) return "missing field `" + std::string(names_[index]) + "`";
  return "missing field " + quoted(names_[index]);
}

// The optional flag only matters to naming_fields, where it adds "or null" to what was expected.
std::string RecordReader::wrong_type(std::size_t index, const Json& value, std::string_view expected,
                                     bool optional) const {
  const std::string kind(kind_name(value));
  const std::string plain = "invalid type: " + kind + ", expected " + std::string(expected);
  if (wording_ == Wording::plain) return plain;
  if (wording_ == Wording::plain_naming_field) return plain + " for `" + std::string(names_[index]) + "`";
  return "invalid type for field " + quoted(names_[index]) + ": found " + kind + ", expected " + std::string(expected) +
         (optional ? " or null" : "");
}

Result<std::string> RecordReader::required_text(std::size_t index) const {
  const Json* v = member(index);
  if (v == nullptr) return fail(missing(index));
  if (!v->is_string()) return fail(wrong_type(index, *v, "a string", false));
  return v->get<std::string>();
}

Result<std::optional<std::string>> RecordReader::optional_text(std::size_t index) const {
  const Json* v = optional_value(index);
  if (v == nullptr) return std::optional<std::string>();
  if (!v->is_string()) return fail(wrong_type(index, *v, "a string", true));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> RecordReader::optional_bool(std::size_t index) const {
  const Json* v = optional_value(index);
  if (v == nullptr) return std::optional<bool>();
  if (!v->is_boolean()) return fail(wrong_type(index, *v, "a boolean", true));
  return std::optional<bool>(v->get<bool>());
}

Result<std::optional<std::uint64_t>> RecordReader::optional_u64(std::size_t index) const {
  const Json* v = optional_value(index);
  if (v == nullptr) return std::optional<std::uint64_t>();
  if (v->is_number_unsigned()) return std::optional<std::uint64_t>(v->get<std::uint64_t>());
  // A non-negative integer the parser kept signed still fits.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v->get<std::int64_t>()));
  }
  // Only negative integers get this far. Their type is right and their range is not, so -1 is an
  // invalid value, while 1.5 falls through to the type fault as a float.
  if (v->is_number_integer()) {
    if (wording_ != Wording::naming_fields) return fail(std::string("invalid value: integer, expected u64"));
    return fail("invalid value for field " + quoted(names_[index]) + ": found integer, expected u64 or null");
  }
  return fail(wrong_type(index, *v, "u64", true));
}

Result<const Json*> RecordReader::optional_array(std::size_t index) const {
  const Json* v = optional_value(index);
  if (v == nullptr) return static_cast<const Json*>(nullptr);
  if (!v->is_array()) return fail(wrong_type(index, *v, "a sequence", true));
  return v;
}

// Absence and null become one here for the optional getters: open has already dropped nulls under
// plain, but the other wordings keep them in the slot.
const Json* RecordReader::optional_value(std::size_t index) const {
  const Json* v = member(index);
  return v == nullptr || v->is_null() ? nullptr : v;
}

}  // namespace vornu::json
