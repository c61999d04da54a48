#pragma once
// A failure of the Google client with its kind beside its text. The text is the one
// the user sees (the operation's label and one of the client's fixed shapes); the
// kind, the status and Google's structured reason are what callers decide by, so
// nothing downstream searches the text.
//
// The synchronisation engine carries its own cache failures in the same type with
// kind kLocal, so one flush or pass has one failure type.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vornu {

enum class GoogleFailureKind {
  kLocal,        // not a Google exchange: the cache, a stored payload, a lock
  kClient,       // the network client could not be built (a bad stored proxy, libcurl)
  kConnect,      // no reply: refused, reset, TLS, proxy
  kDns,          // the host name did not resolve
  kTimeout,      // no reply head, or no whole body, within its limit
  kRead,         // the body broke off after the head
  kHttp,         // a status outside 200..299: see `status`, `reason`, `retry_after_seconds`
  kParse,        // a 2xx body that does not decode, or a listing that does not end
  kAuth,         // Google refused the stored grant: a new sign-in is needed
  kNotSignedIn,  // no client credentials or no stored refresh token
  kStorage,      // the credential store could not be read or written
};

// What the request layer read of an error reply's body. Google's APIs answer a refused
// request with {"error": {"code": <the status>, "message", "status", "errors": [{"domain",
// "reason"}], "details": [{"@type": "…ErrorInfo", "reason"}]}}; a proxy, a captive portal or
// a gateway answers with a page of its own.
struct GoogleErrorBody {
  // The body is Google's JSON error for this request: an "error" object whose "code"
  // equals the reply's status.
  bool google_json = false;
  std::vector<std::string> reasons;         // every error.errors[].reason, in order
  std::vector<std::string> domains;         // every error.errors[].domain, in order
  std::vector<std::string> detail_reasons;  // the reason of every ErrorInfo in error.details[]
  std::string status;                       // error.status ("PERMISSION_DENIED", …), "" when none
};

struct GoogleFailure {
  GoogleFailureKind kind = GoogleFailureKind::kLocal;
  std::string text;
  long status = 0;           // kHttp only
  GoogleErrorBody body;      // kHttp: what the reply's body said
  // A read the engine made on the change's way (the look-up of an earlier attempt's
  // task), not the change itself: its refusal is never Google's verdict on the change.
  bool side_read = false;
  std::optional<int> retry_after_seconds;  // kHttp: the reply's Retry-After in seconds, when given
  bool after_head = false;   // kTimeout: the head had arrived, only the body was late
  // kConnect, kTimeout: no connection was ever established (refused, unreachable, the
  // connect time-out), so no byte of the request left. Any other kConnect (closed,
  // reset, TLS) or kTimeout may have lost an answer.
  bool never_connected = false;
  // kParse: a 2xx whose body is not Google's answer to the request at all (a captive
  // portal's or a proxy's HTML page, a listing without Google's "kind", a gateway's
  // `{}`): the path answered, and it proves nothing about Google.
  bool foreign_answer = false;
  // Google answered with the task flagged `deleted`: it keeps a deleted task and
  // serves it by id, but the task is gone for the user.
  bool task_deleted = false;
  // kLocal: the queue row's stored payload does not decode, so no attempt can succeed.
  bool unreadable_payload = false;

  GoogleFailure() = default;
  GoogleFailure(GoogleFailureKind kind_in, std::string text_in) : kind(kind_in), text(std::move(text_in)) {}
  // A text that comes without a kind is the engine's own or its cache's.
  GoogleFailure(std::string text_in) : text(std::move(text_in)) {}  // NOLINT: implicit on purpose
};

template <class T>
using GoogleResult = std::expected<T, GoogleFailure>;
using GoogleStatus = GoogleResult<void>;

inline std::unexpected<GoogleFailure> fail(GoogleFailure failure) {
  return std::unexpected<GoogleFailure>(std::move(failure));
}

// The same value with the failure reduced to its text, for the commands whose
// answer is one string.
template <class T>
std::expected<T, std::string> text_only(GoogleResult<T> result) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*result);
    }
  }
  return std::unexpected<std::string>(std::move(result.error().text));
}

}  // namespace vornu
