/*
 * Carries out one HTTP exchange and turns it into decoded data or a GoogleFailure that callers can
 * act on. Requests made by the builders at the end go through fetch_reply_text, which sends once,
 * notes the reply's Date, mends the text and tests the status; decoders see only the text of a 2xx
 * reply. Each stage has its own failure maker, which sets the kind and the text together. The
 * noted Date is kept per thread, so server_clock_now must be called on the thread that made the
 * request.
 */
#include "google_tasks/google_request.h"

#include <algorithm>
#include <chrono>

#include "common/app_handle.h"
#include "common/secret_text.h"
#include "common/text.h"

namespace vornu::google_tasks {
namespace {

// What an error reply's body says: Google's JSON error (its "code" equal to the status),
// with its reasons, or nothing for any other body.
GoogleErrorBody google_error_body(std::string_view body, long status) {
  // Returned without google_json set at each mismatch below, for example when a reply with status
  // 502 carries an error whose code is 403.
  GoogleErrorBody out;
  auto value = json::parse(body);
  if (!value || !value->is_object()) return out;
  const auto error = value->find("error");
  if (error == value->end() || !error->is_object()) return out;
  const auto code = error->find("code");
  if (code == error->end() || !code->is_number_integer() || code->get<long long>() != status) return out;
  out.google_json = true;
  // Gives an empty text for a missing member or one of another type, which the loops below treat
  // as absent.
  auto text_of = [](const json::Json& object, const char* key) -> std::string {
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
  };
  out.status = text_of(*error, "status");
  if (const auto errors = error->find("errors"); errors != error->end() && errors->is_array()) {
    for (const auto& item : *errors) {
      if (!item.is_object()) continue;
      if (std::string reason = text_of(item, "reason"); !reason.empty()) out.reasons.push_back(std::move(reason));
      // Pushed independently of the reason, so equal positions in reasons and domains need not
      // come from the same item.
      if (std::string domain = text_of(item, "domain"); !domain.empty()) out.domains.push_back(std::move(domain));
    }
  }
  if (const auto details = error->find("details"); details != error->end() && details->is_array()) {
    for (const auto& item : *details) {
      if (!item.is_object()) continue;
      const std::string type = text_of(item, "@type");
      // Testing only the ending accepts the type name with or without a prefix.
      if (!type.ends_with("google.rpc.ErrorInfo")) continue;
      if (std::string reason = text_of(item, "reason"); !reason.empty()) out.detail_reasons.push_back(std::move(reason));
    }
  }
  return out;
}

// Retry-After as delay-seconds (the HTTP-date form is not used by Google's APIs).
std::optional<int> retry_after_seconds(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  const std::string_view value = text::trim(*header);
  // Nine digits reach at most 999999999, which fits a 32-bit int; a tenth could overflow it.
  if (value.empty() || value.size() > 9) return std::nullopt;
  int seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds;
}

// The Date of the last reply this thread received, and when it arrived.
struct ReplyDate {
  std::int64_t seconds = 0;
  // Taken from the steady clock, so that setting the local clock does not disturb the time counted
  // since the reply.
  std::chrono::steady_clock::time_point arrived;
};
thread_local std::optional<ReplyDate> last_reply_date_seen;

// Gives -1 for an empty text or a non-digit, which the range checks in parse_http_date then
// reject. There is no overflow check; its callers pass at most four characters.
int digits_of(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return text.empty() ? -1 : value;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // counted year.
  y -= m <= 2;
  // Division truncates towards zero, so 399 is taken off a negative year to round down to its
  // 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Months count from March as 0 to February as 11. The unsigned sum wraps for the -3 and still
  // comes out right. 6 November has month 8, so (153 * 8 + 2) / 5 + 6 - 1 = 250.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 1 March of year 0 and 1970-01-01. For 6
  // November 1994, era 4 and day 144155 within it give 584388 + 144155 - 719468 = 9075.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": the only form a server may send.
  text = text::trim(text);
  // The length is tested first, so that the fixed positions read here and below exist.
  if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::size_t month_at = kMonths.find(text.substr(8, 3));
  // A match across two names, such as "anF" at position 1, is not a month; only multiples of 3
  // start one. "Nov" is found at 30, which gives month 11.
  if (month_at == std::string_view::npos || month_at % 3 != 0) return std::nullopt;
  const int day = digits_of(text.substr(5, 2));
  const int year = digits_of(text.substr(12, 4));
  const int hour = digits_of(text.substr(17, 2));
  const int minute = digits_of(text.substr(20, 2));
  const int second = digits_of(text.substr(23, 2));
  // Second 60 is let through for a leap second.
  if (day < 1 || day > 31 || year < 1970 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 60) {
    return std::nullopt;
  }
  const auto month = static_cast<unsigned>(month_at / 3 + 1);
  // For 6 November 1994, 08:49:37, this is 9075 * 86400 + 31777 = 784111777.
  return days_from_civil(year, month, static_cast<unsigned>(day)) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> server_clock_now() {
  if (!last_reply_date_seen) return std::nullopt;
  const auto since = std::chrono::steady_clock::now() - last_reply_date_seen->arrived;
  // The elapsed time is cut to whole seconds: 2.9 seconds after a reply dated 100, the result is
  // 102.
  return last_reply_date_seen->seconds + std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::string redact_secrets(std::string_view text) { return redact_secret_text(text); }

std::string bounded_body(std::string_view body) {
  if (body.size() <= kMaxBodyBytesInText) return std::string(body);
  // The byte at the cut is the first one dropped. If it is a continuation byte, a character
  // straddles the limit: one of three bytes starting at 4094 moves the cut from 4096 back to 4094.
  std::size_t cut = kMaxBodyBytesInText;
  // Back to the first byte of the character that would be split.
  while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return std::string(body.substr(0, cut)) + "…";
}

std::string connect_failure_text(std::string_view label, std::string_view description) {
  return redact_secrets(std::string(label) + "：无法连接 Google 服务：" + std::string(description));
}

std::string read_failure_text(std::string_view label, std::string_view description) {
  return redact_secrets(std::string(label) + "：无法读取 Google 响应：" + std::string(description));
}

std::string status_failure_text(std::string_view label, long status, std::string_view body) {
  // Redacted whole before it is cut, so that no secret survives half-cut.
  return std::string(label) + "：HTTP " + std::to_string(status) + "，" + bounded_body(redact_secrets(body));
}

std::string parse_failure_text(std::string_view label, std::string_view reader_message) {
  return redact_secrets(std::string(label) + "：响应解析失败：" + std::string(reader_message));
}

GoogleFailure transport_failure(std::string_view label, const TransportFailure& failure) {
  // The kind given here is provisional and the switch below settles it; the text depends only on
  // whether the reply head had arrived.
  GoogleFailure out(GoogleFailureKind::kConnect, failure.after_head ? read_failure_text(label, failure.description)
                                                                    : connect_failure_text(label, failure.description));
  switch (failure.kind) {
    // A time-out keeps this kind even after the head, so after_head and the text are what tell the
    // two stages apart.
    case TransportFailure::Kind::kTimeout: out.kind = GoogleFailureKind::kTimeout; break;
    case TransportFailure::Kind::kDns: out.kind = GoogleFailureKind::kDns; break;
    case TransportFailure::Kind::kRequest: out.kind = GoogleFailureKind::kClient; break;
    case TransportFailure::Kind::kConnect:
      out.kind = failure.after_head ? GoogleFailureKind::kRead : GoogleFailureKind::kConnect;
      break;
  }
  out.after_head = failure.after_head;
  // A reply head proves there was a connection, so it overrules the transport's flag.
  out.never_connected = failure.never_connected && !failure.after_head;
  return out;
}

// The body text comes separately because fetch_reply_text may already have moved reply.body away.
GoogleFailure status_failure(std::string_view label, const HttpReply& reply, std::string_view body_text) {
  GoogleFailure out(GoogleFailureKind::kHttp, status_failure_text(label, reply.status, body_text));
  out.status = reply.status;
  // Read from the body as received, since the redacted and shortened copy in the failure text may
  // no longer parse as JSON.
  out.body = google_error_body(body_text, reply.status);
  out.retry_after_seconds = retry_after_seconds(reply.header("Retry-After"));
  return out;
}

GoogleFailure parse_failure(std::string_view label, std::string_view reader_message) {
  return {GoogleFailureKind::kParse, parse_failure_text(label, reader_message)};
}

GoogleFailure undecoded_reply(std::string_view label, std::string_view reader_message, std::string_view body) {
  // A page (HTML or XML) is no answer of Google's; anything else, a JSON text cut short
  // included, is Google's answer broken on its way.
  std::string_view start = text::trim(body);
  // White space before the "<" has been trimmed, so a page that opens with blank lines is still
  // recognised.
  if (!start.starts_with('<')) return parse_failure(label, reader_message);
  constexpr std::size_t kQuoted = 160;
  // When the whole page fits, the cut equals its size and there is no byte at that position, hence
  // the extra bound in the loop.
  std::size_t cut = std::min(start.size(), kQuoted);
  while (cut > 0 && cut < start.size() && (static_cast<unsigned char>(start[cut]) & 0xC0) == 0x80) --cut;
  GoogleFailure out(GoogleFailureKind::kParse,
                    redact_secrets(std::string(label) + "：收到的回复不是 Google 的：" + std::string(start.substr(0, cut))));
  out.foreign_answer = true;
  return out;
}

GoogleResult<std::string> fetch_reply_text(HttpClient& client, const PreparedRequest& request, std::string_view label) {
  auto reply = client.perform(request);
  if (!reply) return fail(transport_failure(label, reply.error()));
  // Noted before the status test, so that a refusal sets the clock too. A missing or unreadable
  // Date leaves the earlier one in place, and server_clock_now goes on counting from that.
  if (auto date = reply->header("Date")) {
    if (auto seconds = parse_http_date(*date)) last_reply_date_seen = ReplyDate{*seconds, std::chrono::steady_clock::now()};
  }
  // Google's replies are valid UTF-8: kept as they came, copied only to be mended.
  std::string text = text::is_valid_utf8(reply->body) ? std::move(reply->body) : text::lossy_utf8(reply->body);
  // Redirect statuses count as failures here as well.
  if (reply->status < 200 || reply->status > 299) return fail(status_failure(label, *reply, text));
  return text;
}

GoogleResult<std::unique_ptr<HttpClient>> open_google_client(const AppHandle& ctx, HttpLimits limits) {
  auto client = build_http_client(ctx, limits);
  if (!client) return fail(GoogleFailure(GoogleFailureKind::kClient, std::move(client.error())));
  return std::move(*client);
}

GoogleResult<json::Json> google_api_call(HttpClient& client, const std::string& url, const std::string& access_token,
                                         std::string_view label) {
  auto text = fetch_reply_text(client, bearer_request("GET", url, access_token), label);
  if (!text) return fail(std::move(text.error()));
  auto value = json::parse(*text);
  // The body goes along with the reader's message so that an HTML page can be told from broken
  // JSON.
  if (!value) return fail(undecoded_reply(label, value.error(), *text));
  return std::move(*value);
}

GoogleStatus send_google_request(HttpClient& client, const PreparedRequest& request, std::string_view label) {
  // The text is not used, but a failure while reading the body is still reported, although the
  // head may already have said 2xx.
  auto text = fetch_reply_text(client, request, label);
  if (!text) return fail(std::move(text.error()));
  return {};
}

GoogleResult<TokenResponse> google_token_request(HttpClient& client, const PreparedRequest& request,
                                           std::string_view label) {
  return google_api_send<TokenResponse>(client, request, label, decode_token_response);
}

PreparedRequest form_post_request(std::string url, const FormPairs& pairs) {
  PreparedRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.body = form_encode_pairs(pairs);
  return request;
}

PreparedRequest bearer_request(std::string method, std::string url, const std::string& access_token) {
  PreparedRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  // The token has its own field, so the header list built here does not contain it.
  request.bearer_token = access_token;
  return request;
}

PreparedRequest json_request(std::string method, std::string url, const std::string& access_token, std::string body) {
  PreparedRequest request = bearer_request(std::move(method), std::move(url), access_token);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = std::move(body);
  return request;
}

}  // namespace vornu::google_tasks
