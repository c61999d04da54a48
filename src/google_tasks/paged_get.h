#pragma once
// One page of a Google listing: an authorised GET with a query, the reply decoded
// into the page record, failures in the request layer's shapes under the label.
#include <string>
#include <string_view>

#include "google_tasks/form_encoding.h"
#include "google_tasks/google_request.h"
#include "google_tasks/http_client.h"

namespace vornu::google_tasks {

// `url` followed by "?" and the form-encoded pairs; `url` alone when there are none.
inline std::string url_with_query(std::string url, const FormPairs& query) {
  if (query.empty()) return url;
  return url + "?" + form_encode_pairs(query);
}

template <class Page>
GoogleResult<Page> get_page(HttpClient& client, const std::string& url, const FormPairs& query,
                            const std::string& access_token, std::string_view label,
                            Result<Page> (*decode)(std::string_view)) {
  const PreparedRequest request = bearer_request("GET", url_with_query(url, query), access_token);
  auto text = fetch_reply_text(client, request, label);
  if (!text) return fail(std::move(text.error()));
  auto page = decode(*text);
  if (!page) return fail(parse_failure(label, page.error()));
  return std::move(*page);
}

}  // namespace vornu::google_tasks
