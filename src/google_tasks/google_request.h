#pragma once
// The request discipline every Google exchange follows: one request on the
// operation's client, the whole body read as text (invalid UTF-8 replaced), the
// 2xx test, JSON decoding, and on failure a GoogleFailure whose kind says what went
// wrong and whose text begins with the label:
//   label "：无法连接 Google 服务：" description   no reply head (connect, dns, TLS, proxy, time-out)
//   label "：无法读取 Google 响应：" description   the body could not be read to its end
//   label "：HTTP " status "，" body                status outside 200..299, body as read
//   label "：响应解析失败：" reader message         a 2xx body that does not decode
// Nothing here retries or refreshes tokens.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/google_failure.h"
#include "common/json.h"
#include "common/result.h"
#include "google_tasks/form_encoding.h"
#include "google_tasks/http_client.h"
#include "google_tasks/labels.h"
#include "google_tasks/token_cache.h"

namespace vornu::google_tasks {

// At most this much of a reply body goes into a failure text; the rest is cut at a
// character boundary and marked "…".
inline constexpr std::size_t kMaxBodyBytesInText = 4096;

// The text with the values of bearer tokens and of access_token, refresh_token,
// id_token, code and client_secret, and every secret this process holds, replaced by
// "[redacted]" (redact_secret_text). Every failure text below passes through it.
std::string redact_secrets(std::string_view text);
// The body as it goes into a failure text: whole up to kMaxBodyBytesInText.
std::string bounded_body(std::string_view body);

// The failure texts, for the in-place request steps of listings and writes.
std::string connect_failure_text(std::string_view label, std::string_view description);
std::string read_failure_text(std::string_view label, std::string_view description);
std::string status_failure_text(std::string_view label, long status, std::string_view body);
std::string parse_failure_text(std::string_view label, std::string_view reader_message);

// A transport failure as the client's failure: kind from the transport's kind, the
// first shape before the reply head and the second after it.
GoogleFailure transport_failure(std::string_view label, const TransportFailure& failure);
// A refusal: kHttp with the status, Google's structured reason and Retry-After.
GoogleFailure status_failure(std::string_view label, const HttpReply& reply, std::string_view body_text);
// A 2xx body that does not decode (kParse).
GoogleFailure parse_failure(std::string_view label, std::string_view reader_message);
// A 2xx body that did not decode: parse_failure's, or, for a page (a body that begins
// with "<": a portal's or a proxy's HTML), one marked foreign_answer whose text quotes the
// page's start instead of the JSON reader's words.
GoogleFailure undecoded_reply(std::string_view label, std::string_view reader_message, std::string_view body);

// An HTTP-date in its one sendable form ("Sun, 06 Nov 1994 08:49:37 GMT") as Unix
// seconds; none for any other text.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// The server's clock now, in Unix seconds, as the last reply this thread received
// with a Date header (any status) told it, plus the time since that reply arrived
// (never ahead of the server's own clock): Google's time, which the engine times its
// attempts by rather than the local clock. None before such a reply.
std::optional<std::int64_t> server_clock_now();

// Sends the request, reads and decodes the body as text, and tests the status.
// Gives the body text of a 2xx reply, or a failure of the first three shapes.
// Listings, the user-info read and the event write build on it.
GoogleResult<std::string> fetch_reply_text(HttpClient& client, const PreparedRequest& request, std::string_view label);

// build_http_client with its failure as kClient.
GoogleResult<std::unique_ptr<HttpClient>> open_google_client(const AppHandle& ctx, HttpLimits limits = {});

// Decoding records: `decode` turns the body text into the record or gives the
// JSON reader's message ("… at line L column C"), which becomes the fourth shape.
template <class Record>
using RecordDecoder = std::function<Result<Record>(std::string_view text)>;

template <class Record>
GoogleResult<Record> decode_reply(std::string_view text, std::string_view label, const RecordDecoder<Record>& decode) {
  auto record = decode(text);
  if (!record) return fail(undecoded_reply(label, record.error(), text));
  return std::move(*record);
}

// A GET of `url` with the bearer token, decoded as a generic JSON value (members in
// ascending key order, as the documents written back need them).
GoogleResult<json::Json> google_api_call(HttpClient& client, const std::string& url, const std::string& access_token,
                                          std::string_view label);

// Sends a prepared request and decodes the reply into the caller's record.
template <class Record>
GoogleResult<Record> google_api_send(HttpClient& client, const PreparedRequest& request, std::string_view label,
                               const RecordDecoder<Record>& decode) {
  auto text = fetch_reply_text(client, request, label);
  if (!text) return fail(std::move(text.error()));
  return decode_reply<Record>(*text, label, decode);
}

// Sends a prepared request; a 2xx body is read and dropped.
GoogleStatus send_google_request(HttpClient& client, const PreparedRequest& request, std::string_view label);

// Sends a form POST to the token endpoint and decodes the reply as TokenResponse.
GoogleResult<TokenResponse> google_token_request(HttpClient& client, const PreparedRequest& request, std::string_view label);

// A form POST: Content-Type "application/x-www-form-urlencoded", the pairs in the
// given order encoded by form_encode_pairs, no bearer header.
PreparedRequest form_post_request(std::string url, const FormPairs& pairs);

// A request with the bearer header and no body.
PreparedRequest bearer_request(std::string method, std::string url, const std::string& access_token);

// A request with the bearer header and a JSON body ("Content-Type: application/json").
PreparedRequest json_request(std::string method, std::string url, const std::string& access_token, std::string body);

}  // namespace vornu::google_tasks
