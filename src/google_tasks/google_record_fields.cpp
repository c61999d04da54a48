/*
 * Sorts the members of a parsed JSON record into one slot per field, in the caller's order, and
 * hands them out by index with a type check. A null and an absent member both leave the slot
 * empty, and the getter called decides whether that is a failure or an empty value. The slots
 * point into the caller's JSON value and the names are views, so both must outlive the Fields
 * object.
 */
#include "google_tasks/google_record_fields.h"

#include "common/json_forms.h"

namespace vornu::google_tasks::decoding {

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + std::string(json::kind_name(value)) + ", expected " + std::string(expected);
}

// With the names "items" and "nextPageToken", the array [[], "abc"] puts "abc" in slot 1, while
// ["abc"] fails with "invalid length 1". An object is never refused here for a missing key;
// required_text does that later.
Result<Fields> Fields::open(const Json& value, std::string_view struct_name, std::initializer_list<std::string_view> names) {
  Fields fields;
  fields.names_.assign(names.begin(), names.end());
  fields.values_.assign(names.size(), nullptr);
  const std::string expected_struct = "struct " + std::string(struct_name);
  if (value.is_object()) {
    for (std::size_t i = 0; i < fields.names_.size(); ++i) {
      auto it = value.find(std::string(fields.names_[i]));
      if (it != value.end() && !it->is_null()) fields.values_[i] = &*it;
    }
    return fields;
  }
  if (value.is_array()) {
    if (value.size() != names.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected " + expected_struct + " with " +
                  std::to_string(names.size()) + " elements");
    }
    for (std::size_t i = 0; i < fields.names_.size(); ++i) {
      if (!value[i].is_null()) fields.values_[i] = &value[i];
    }
    return fields;
  }
  return fail(invalid_type(value, expected_struct));
}

Result<std::string> Fields::required_text(std::size_t index) const {
  // The index is not checked, so it must be below the number of names given to open.
  const Json* v = values_[index];
  if (v == nullptr) return fail("missing field `" + std::string(names_[index]) + "`");
  if (!v->is_string()) return fail(invalid_type(*v, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Fields::optional_text(std::size_t index) const {
  const Json* v = values_[index];
  if (v == nullptr) return std::optional<std::string>();
  if (!v->is_string()) return fail(invalid_type(*v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<bool>> Fields::optional_bool(std::size_t index) const {
  const Json* v = values_[index];
  if (v == nullptr) return std::optional<bool>();
  if (!v->is_boolean()) return fail(invalid_type(*v, "a boolean"));
  return std::optional<bool>(v->get<bool>());
}

Result<const Json*> Fields::optional_array(std::size_t index) const {
  const Json* v = values_[index];
  // The typed null is a successful result meaning "no array", which callers must tell apart from a
  // failure before they dereference it.
  if (v == nullptr) return static_cast<const Json*>(nullptr);
  if (!v->is_array()) return fail(invalid_type(*v, "a sequence"));
  return v;
}

std::string at_end_of(std::string_view document, std::string_view fault) {
  return json::fault_at_last_value_byte(fault, document);
}

}  // namespace vornu::google_tasks::decoding
