#include "sync_engine/sync_errors.h"

#include <gtest/gtest.h>

#include "fake_google_port.h"

namespace vornu::engine_tests {
namespace {

using Kind = GoogleFailureKind;
using testing::FakeGooglePort;

GoogleFailure transport(Kind kind, std::string text, bool after_head = false) {
  GoogleFailure failure(kind, std::move(text));
  failure.after_head = after_head;
  return failure;
}

// The category comes from the kind and the status alone: a text that quotes another
// status (a proxy's 502 page, say) never changes it.
TEST(SyncErrors, CategoriesByKindAndStatus) {
  const std::pair<GoogleFailure, const char*> cases[] = {
      {FakeGooglePort::http_failure(testing::kCreateLabel, 401), "auth_required"},
      {transport(Kind::kAuth, "Google authorization expired… invalid_grant"), "auth_required"},
      {transport(Kind::kNotSignedIn, "未找到已保存的 Google refresh token，请重新登录。"), "auth_required"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 401) + " Connection reset", "auth_required"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 403), "forbidden"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 403, "forbidden"), "forbidden"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 403, "userRateLimitExceeded"), "error"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 403, "rateLimitExceeded"), "error"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 404) + " and a timeout", "not_found"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 502) + " <h1>HTTP 404</h1>", "error"},
      {FakeGooglePort::http_failure(testing::kUpdateLabel, 500) + " HTTP 401 HTTP 403", "error"},
      {FakeGooglePort::offline_failure(testing::kListsLabel), "offline"},
      {transport(Kind::kDns, "x：无法连接 Google 服务：dns error: Could not resolve host"), "offline"},
      {transport(Kind::kTimeout, "x：无法连接 Google 服务：operation timed out"), "offline"},
      {transport(Kind::kTimeout, "x：无法读取 Google 响应：operation timed out", true), "error"},
      {transport(Kind::kRead, "x：无法读取 Google 响应：transfer closed", true), "error"},
      {transport(Kind::kParse, "x：响应解析失败：expected value at line 1 column 1"), "error"},
      {GoogleFailure("database is locked: HTTP 401 connection"), "error"},
      {GoogleFailure(""), "error"},
  };
  for (const auto& [failure, category] : cases) {
    EXPECT_EQ(sync_engine::classify_sync_error(failure), category) << failure.text;
  }
}

// Whether another attempt is made: transient failures yes; refusals that a retry
// cannot change are final at once.
TEST(SyncErrors, OnlyTransientFailuresAreRetried) {
  const std::pair<GoogleFailure, bool> cases[] = {
      {FakeGooglePort::offline_failure(testing::kCreateLabel), true},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 500), true},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 503), true},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 429, "rateLimitExceeded"), true},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 403, "userRateLimitExceeded"), true},
      {transport(Kind::kParse, "2xx that is not JSON"), true},
      {GoogleFailure("database is locked"), true},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 400), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 403), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 404), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 409), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 412), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 413), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 422), false},
      {FakeGooglePort::http_failure(testing::kCreateLabel, 401), false},
  };
  for (const auto& [failure, retried] : cases) {
    EXPECT_EQ(sync_engine::is_retryable(failure), retried) << failure.text;
  }
}

}  // namespace
}  // namespace vornu::engine_tests
