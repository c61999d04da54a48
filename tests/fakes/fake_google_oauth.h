#pragma once
// Google's sign-in on the stand-in server: the authorization endpoint (which
// consents at once and redirects), the authorization-code grant with real PKCE
// S256 checking, and the OpenID Connect user-info endpoint. Plus a fake browser
// that follows the authorization URL and calls the redirect address.
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/fake_google_server.h"
#include "platform/opener.h"
#include "twins/platform_twins.h"

namespace vornu::testing {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Decoded name=value pairs in their order.
QueryPairs ordered_form_pairs(const std::string& encoded);

class FakeGoogleOAuth {
 public:
  explicit FakeGoogleOAuth(FakeGoogleServer& server);
  // Stops the server: its routes read this object.
  ~FakeGoogleOAuth();
  FakeGoogleOAuth(const FakeGoogleOAuth&) = delete;
  FakeGoogleOAuth& operator=(const FakeGoogleOAuth&) = delete;

  // What the authorization endpoint does: redirect with a code, or with
  // error=access_denied (both carry the state).
  void set_user_denies(bool denies);
  // What the code grant answers besides access_token and expires_in.
  void set_refresh_token(std::optional<std::string> token);
  void set_id_token(std::optional<std::string> token);
  void set_expires_in(std::optional<int> seconds);
  // The user-info reply (status and body).
  void set_user_info(int status, std::string body);

  // The query pairs of each authorization request, in order.
  std::vector<QueryPairs> authorization_requests() const;
  // The form pairs of each code exchange, in order, and whether it was granted.
  struct Exchange {
    QueryPairs form;
    bool granted = false;
    std::string refusal;  // why not
  };
  std::vector<Exchange> exchanges() const;
  // Access tokens issued by the code grant.
  std::vector<std::string> issued_access_tokens() const;

 private:
  struct IssuedCode {
    std::string client_id;
    std::string redirect_uri;
    std::string challenge;
    bool used = false;
  };
  FakeGoogleServer& server_;
  mutable std::mutex mutex_;
  bool denies_ = false;
  std::optional<std::string> refresh_token_ = "refresh-from-sign-in";
  std::optional<std::string> id_token_;
  std::optional<int> expires_in_ = 3599;
  int user_info_status_ = 200;
  std::string user_info_body_ =
      R"({"sub":"1","name":"Test User","email":"user@example.com","picture":"https://example.com/p.png","email_verified":true})";
  std::vector<QueryPairs> authorizations_;
  std::vector<Exchange> exchanges_;
  std::map<std::string, IssuedCode> codes_;
  std::vector<std::string> access_tokens_;
  int next_ = 1;
};

// One HTTP exchange on 127.0.0.1:port: sends `bytes`, reads until the peer closes
// (or `timeout_ms`), returns what arrived.
std::string raw_exchange(int port, const std::string& bytes, int timeout_ms = 10'000);

// A browser for the sign-in: attached to a RecordingOpener, it follows each opened
// authorization URL to the stand-in on its own thread, then calls the redirect
// address it is sent to, and keeps that answer.
class FakeBrowser {
 public:
  // `before_redirect`, when set, runs with the redirect URL before the browser calls it
  // (a test can probe the listener there) and may return a replacement URL.
  explicit FakeBrowser(RecordingOpener& opener);
  ~FakeBrowser();
  std::function<std::string(const std::string& redirect_url)> before_redirect;
  // Waits for the browsing thread; the redirect's raw answer ("" when none).
  std::string wait_for_answer();
  std::string redirect_url() const;

 private:
  void browse(std::string url);
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string redirect_url_;
  std::string answer_;
};

}  // namespace vornu::testing
