#pragma once
// One page of a Google list reply, {items, nextPageToken}, read as any record is.
#include <string_view>

#include "common/json_record.h"

namespace vornu::google_tasks {

// `items` an optional array of records read by `read_item`, `nextPageToken` an
// optional text. Page has `items` and `next_page_token`, and `kind` when it keeps
// the page's "kind" (an optional text).
template <class Page, class ReadItem>
Result<Page> read_page(const json::Json& value, std::string_view struct_name, ReadItem read_item) {
  auto fields = json::RecordReader::open(value, {.name = struct_name}, {"items", "nextPageToken"});
  if (!fields) return fail(fields.error());
  Page page;
  auto items = fields->optional_array(0);
  if (!items) return fail(items.error());
  if (*items != nullptr) {
    for (const json::Json& element : **items) {
      auto item = read_item(element);
      if (!item) return fail(item.error());
      page.items.push_back(std::move(*item));
    }
  }
  VORNU_TRY_ASSIGN(page.next_page_token, fields->optional_text(1));
  if constexpr (requires { page.kind; }) {
    // Only Google's object form names it; the positional form has no place for it.
    if (value.is_object()) {
      auto kind = json::RecordReader::open(value, {.name = struct_name}, {"kind"});
      if (!kind) return fail(kind.error());
      VORNU_TRY_ASSIGN(page.kind, kind->optional_text(0));
    }
  }
  return page;
}

}  // namespace vornu::google_tasks
