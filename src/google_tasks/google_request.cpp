#include "google_tasks/google_request.h"

#include "common/app_handle.h"
#include "common/text.h"

namespace vornu::google_tasks {
namespace {

bool is_token_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '~' || c == '+' || c == '/' || c == '=' || c == '-';
}
bool is_name_byte(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of a JSON quote at `at`: 1 for ", 2 for \", 4 for \\\" and so on (a quote
// escaped once more for each JSON text it is quoted in); 0 when there is none.
std::size_t quote_length(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && text[end] == '\\' && end - at < 16) ++end;
  if (end >= text.size() || text[end] != '"') return 0;
  const std::size_t slashes = end - at;
  // Only an odd run of backslashes (or none) escapes the quote itself.
  if (slashes != 0 && slashes % 2 == 0) return 0;
  return slashes + 1;
}

// What an error reply's body says: Google's JSON error (its "code" equal to the status),
// with its reasons, or nothing for any other body.
GoogleErrorBody google_error_body(std::string_view body, long status) {
  GoogleErrorBody out;
  auto value = json::parse(body);
  if (!value || !value->is_object()) return out;
  const auto error = value->find("error");
  if (error == value->end() || !error->is_object()) return out;
  const auto code = error->find("code");
  if (code == error->end() || !code->is_number_integer() || code->get<long long>() != status) return out;
  out.google_json = true;
  auto text_of = [](const json::Json& object, const char* key) -> std::string {
    const auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
  };
  out.status = text_of(*error, "status");
  if (const auto errors = error->find("errors"); errors != error->end() && errors->is_array()) {
    for (const auto& item : *errors) {
      if (!item.is_object()) continue;
      if (std::string reason = text_of(item, "reason"); !reason.empty()) out.reasons.push_back(std::move(reason));
      if (std::string domain = text_of(item, "domain"); !domain.empty()) out.domains.push_back(std::move(domain));
    }
  }
  if (const auto details = error->find("details"); details != error->end() && details->is_array()) {
    for (const auto& item : *details) {
      if (!item.is_object()) continue;
      const std::string type = text_of(item, "@type");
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
  if (value.empty() || value.size() > 9) return std::nullopt;
  int seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds;
}

}  // namespace

std::string redact_secrets(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"access_token", "refresh_token", "id_token", "code", "client_secret"};
  static constexpr std::string_view kRedacted = "[redacted]";
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // "Bearer <token>", in any letter case.
    if (pos + 7 <= text.size() && text::ascii_lower(text.substr(pos, 7)) == "bearer ") {
      out.append(text.substr(pos, 7));
      std::size_t end = pos + 7;
      while (end < text.size() && is_token_byte(text[end])) ++end;
      if (end > pos + 7) out.append(kRedacted);
      pos = end;
      continue;
    }
    bool replaced = false;
    if (pos == 0 || !is_name_byte(text[pos - 1])) {
      for (std::string_view key : kKeys) {
        // "key" : "value" in JSON, also as JSON quoted inside a JSON string (\"key\": \"value\"),
        // at any depth of escaping.
        const std::size_t quote = quote_length(text, pos);
        const bool quoted = quote > 0 && text.substr(pos + quote, key.size()) == key &&
                            quote_length(text, pos + quote + key.size()) == quote;
        const bool bare = text.substr(pos, key.size()) == key && text.substr(pos + key.size(), 1) == "=";
        if (!quoted && !bare) continue;
        if (bare) {
          // key=value, as in a form body or a query: the value ends at "&", a quote or white space.
          std::size_t end = pos + key.size() + 1;
          while (end < text.size() && text[end] != '&' && text[end] != '"' && text[end] != '\'' &&
                 !is_space_byte(text[end])) {
            ++end;
          }
          out.append(text.substr(pos, key.size() + 1));
          if (end > pos + key.size() + 1) out.append(kRedacted);
          pos = end;
          replaced = true;
          break;
        }
        // A number (Google's "code": 503) is not a secret.
        std::size_t at = pos + 2 * quote + key.size();
        while (at < text.size() && is_space_byte(text[at])) ++at;
        if (at >= text.size() || text[at] != ':') continue;
        ++at;
        while (at < text.size() && is_space_byte(text[at])) ++at;
        const std::size_t value_quote = quote_length(text, at);
        if (value_quote == 0) continue;
        std::size_t end = at + value_quote;
        if (value_quote == 1) {
          while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        } else {
          // An escaped value ends at its escaped closing quote: at the first backslash or
          // quote, which a token never holds.
          while (end < text.size() && text[end] != '"' && text[end] != '\\') ++end;
        }
        out.append(text.substr(pos, at + value_quote - pos));
        out.append(kRedacted);
        pos = std::min(end, text.size());
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[pos++]);
  }
  return out;
}

std::string bounded_body(std::string_view body) {
  if (body.size() <= kMaxBodyBytesInText) return std::string(body);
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
  GoogleFailure out(GoogleFailureKind::kConnect, failure.after_head ? read_failure_text(label, failure.description)
                                                                    : connect_failure_text(label, failure.description));
  switch (failure.kind) {
    case TransportFailure::Kind::kTimeout: out.kind = GoogleFailureKind::kTimeout; break;
    case TransportFailure::Kind::kDns: out.kind = GoogleFailureKind::kDns; break;
    case TransportFailure::Kind::kRequest: out.kind = GoogleFailureKind::kClient; break;
    case TransportFailure::Kind::kConnect:
      out.kind = failure.after_head ? GoogleFailureKind::kRead : GoogleFailureKind::kConnect;
      break;
  }
  out.after_head = failure.after_head;
  out.never_connected = failure.never_connected && !failure.after_head;
  return out;
}

GoogleFailure status_failure(std::string_view label, const HttpReply& reply, std::string_view body_text) {
  GoogleFailure out(GoogleFailureKind::kHttp, status_failure_text(label, reply.status, body_text));
  out.status = reply.status;
  out.body = google_error_body(body_text, reply.status);
  out.retry_after_seconds = retry_after_seconds(reply.header("Retry-After"));
  return out;
}

GoogleFailure parse_failure(std::string_view label, std::string_view reader_message) {
  return {GoogleFailureKind::kParse, parse_failure_text(label, reader_message)};
}

GoogleResult<std::string> fetch_reply_text(HttpClient& client, const PreparedRequest& request, std::string_view label) {
  auto reply = client.perform(request);
  if (!reply) return fail(transport_failure(label, reply.error()));
  // Google's replies are valid UTF-8: kept as they came, copied only to be mended.
  std::string text = text::is_valid_utf8(reply->body) ? std::move(reply->body) : text::lossy_utf8(reply->body);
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
  if (!value) return fail(parse_failure(label, value.error()));
  return std::move(*value);
}

GoogleStatus send_google_request(HttpClient& client, const PreparedRequest& request, std::string_view label) {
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
