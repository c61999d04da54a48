#pragma once
// One page of a Google listing: an authorised GET with a query, the reply decoded
// into the page record, failures in the request layer's shapes under the label.
#include <set>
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

// The most pages one listing reads: far more than any account holds (100 tasks a
// page), few enough that a server that never stops paging cannot hold a pass for long.
inline constexpr std::size_t kMaxListingPages = 2000;

// Ends a listing whose next-page token was seen before in the same listing, or that
// runs past kMaxListingPages, with a kParse failure under the label.
class PageGuard {
 public:
  explicit PageGuard(std::string_view label) : label_(label) {}
  // Before fetching the page of `token`.
  GoogleStatus admit(const std::string& token) {
    if (!seen_.insert(token).second) {
      return fail(GoogleFailure(GoogleFailureKind::kParse, std::string(label_) + "：Google 返回了重复的分页标记，已停止读取"));
    }
    if (seen_.size() + 1 > kMaxListingPages) {
      return fail(GoogleFailure(GoogleFailureKind::kParse, std::string(label_) + "：分页超过 " +
                                                               std::to_string(kMaxListingPages) + " 页，已停止读取"));
    }
    return {};
  }

 private:
  std::string_view label_;
  std::set<std::string> seen_;
};

// A listing page is Google's only when it says so: its "kind" is Google's for the
// listing (its items may be absent: Google's form of an empty page). Anything else
// answered 200 (a gateway's `{}`, another service's JSON) is the path's, a kParse
// failure marked foreign_answer.
inline GoogleStatus require_listing_kind(const std::optional<std::string>& kind, std::string_view wanted,
                                         std::string_view label) {
  if (kind && *kind == wanted) return {};
  GoogleFailure failure = parse_failure(label, "回复不是 Google 的列表（kind 为 " + (kind ? "\"" + *kind + "\"" : std::string("空")) +
                                                   "，应为 \"" + std::string(wanted) + "\"）");
  failure.foreign_answer = true;
  return fail(std::move(failure));
}

template <class Page>
GoogleResult<Page> get_page(HttpClient& client, const std::string& url, const FormPairs& query,
                            const std::string& access_token, std::string_view label,
                            Result<Page> (*decode)(std::string_view)) {
  const PreparedRequest request = bearer_request("GET", url_with_query(url, query), access_token);
  auto text = fetch_reply_text(client, request, label);
  if (!text) return fail(std::move(text.error()));
  auto page = decode(*text);
  if (!page) return fail(undecoded_reply(label, page.error(), *text));
  return std::move(*page);
}

}  // namespace vornu::google_tasks
