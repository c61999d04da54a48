#pragma once
// The sign-in's wait for the browser's redirect on the loopback listener: only
// this user's connections are served, each independently, until the first GET of
// "/" (or the deadline): a port probe, an idle pre-connect, another user's
// connection or a request cut across reads never ends the wait.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/wake_pipes.h"
#include "platform/loopback_listener.h"

namespace vornu::google_tasks {

inline constexpr std::string_view kStateMismatchText = "OAuth state 校验失败，请重新登录";
inline constexpr std::string_view kOAuthErrorPrefix = "Google 登录被取消或失败：";
inline constexpr std::string_view kMissingCodeText = "OAuth 回调缺少授权 code";
inline constexpr std::string_view kCallbackTimeoutText = "等待 Google 登录超时，请重新登录";
inline constexpr std::string_view kSignInAbandonedText = "应用正在退出，Google 登录已取消";
inline constexpr std::size_t kMaxCallbackHeadBytes = 8 * 1024;
inline constexpr std::chrono::milliseconds kCallbackTimeout = std::chrono::minutes(5);

// The two answer pages (no white space between their pieces).
std::string_view callback_page(std::string_view language);  // "zh" → Chinese, else English
// The whole 200 answer: status line, Content-Type, Content-Length, the page.
std::string callback_answer(std::string_view language);

// application/x-www-form-urlencoded pairs ("+" as space, escapes decoded, invalid
// UTF-8 replaced); the last occurrence of a name wins.
std::map<std::string, std::string> decode_query_map(std::string_view query);

// 127.0.0.1 on a port the system chooses (`CallbackListener::bind()`).
using CallbackListener = platform::LoopbackListener;

struct CallbackWait {
  std::string expected_state;
  std::string language;  // of the answer page
  std::chrono::milliseconds timeout = kCallbackTimeout;
  // The application's sign-in waits (its handle's `sign_in_waits`); waking them ends
  // this one. Unset: only the deadline or the redirect ends it.
  std::shared_ptr<WakePipes> exit_waits;
};

// Waits for the redirect and answers it. The first GET of "/" gets the answer page,
// then its query decides, state first: a missing or different state gives
// kStateMismatchText; then an `error` gives kOAuthErrorPrefix and its value; then
// the `code`, or kMissingCodeText. The request is judged before the page is
// written, so a browser that resets while it is written keeps the code. Other
// methods or paths get 404 and the wait goes on; a connection that closes before a
// complete head, a head over 8 KiB or an unusable request line is closed (or
// answered 4xx). The deadline gives kCallbackTimeoutText; waking `exit_waits`
// gives kSignInAbandonedText. The listener is closed in every case.
Result<std::string> await_oauth_callback(CallbackListener listener, const CallbackWait& wait);

}  // namespace vornu::google_tasks
