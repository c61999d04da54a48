#pragma once
// Records of Google's replies that may arrive as an object (keys matched exactly,
// unknown keys skipped, null meaning absent) or as an array read positionally in
// field order. Messages name the fault; decode_document adds " at line N column M"
// for the end of the value, since a shape fault is found after reading it.
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

// Assigns the value of a Result expression, or returns its failure from the enclosing function.
#define VORNU_TRY_ASSIGN(target, expr)                  \
  do {                                                  \
    auto tried_ = (expr);                               \
    if (!tried_) return ::vornu::fail(tried_.error());  \
    target = std::move(*tried_);                        \
  } while (0)

namespace vornu::google_tasks::decoding {

using json::Json;

// The members of one record, by the record's field order.
class Fields {
 public:
  // Fails when `value` is neither an object nor an array of exactly names.size() elements.
  static Result<Fields> open(const Json& value, std::string_view struct_name, std::initializer_list<std::string_view> names);

  Result<std::string> required_text(std::size_t index) const;
  Result<std::optional<std::string>> optional_text(std::size_t index) const;
  Result<std::optional<bool>> optional_bool(std::size_t index) const;
  // An optional array: nullptr when absent or null, a failure when of another type.
  Result<const Json*> optional_array(std::size_t index) const;
  // An optional nested record: nullptr when absent or null (its decoder checks the type).
  const Json* optional_value(std::size_t index) const { return values_[index]; }

 private:
  std::vector<std::string_view> names_;
  std::vector<const Json*> values_;
};

// "invalid type: KIND, expected WHAT".
std::string invalid_type(const Json& value, std::string_view expected);

// `fault` followed by " at line N column M" of the last non-white-space byte of `document`.
std::string at_end_of(std::string_view document, std::string_view fault);

// Parses `document` strictly and runs `decode` on the value; either fault carries a position.
template <class T, class F>
Result<T> decode_document(std::string_view document, F decode) {
  auto value = json::parse(document);
  if (!value) return fail(value.error());
  Result<T> record = decode(*value);
  if (!record) return fail(at_end_of(document, record.error()));
  return record;
}

// A page record {items, nextPageToken}: `items` an optional array of records read by
// `read_item`, `nextPageToken` an optional text. Page has `items` and `next_page_token`.
template <class Page, class ReadItem>
Result<Page> read_page(const Json& value, std::string_view struct_name, ReadItem read_item) {
  auto fields = Fields::open(value, struct_name, {"items", "nextPageToken"});
  if (!fields) return fail(fields.error());
  Page page;
  auto items = fields->optional_array(0);
  if (!items) return fail(items.error());
  if (*items != nullptr) {
    for (const Json& element : **items) {
      auto item = read_item(element);
      if (!item) return fail(item.error());
      page.items.push_back(std::move(*item));
    }
  }
  VORNU_TRY_ASSIGN(page.next_page_token, fields->optional_text(1));
  return page;
}

}  // namespace vornu::google_tasks::decoding
