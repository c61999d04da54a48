// The account and settings commands that reach the keyring, called through the
// product's own dispatcher: off the main thread, yet one after another in call order,
// so that a read right after a save sees it. The keyring is an in-memory store whose
// writes take a moment, as the desktop's own do.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "dispatcher_support.h"
#include "google_tasks/token_cache.h"
#include "lib/commands.h"
#include "twins/platform_twins.h"

namespace vornu::lib {
namespace {

using namespace std::chrono_literals;

// Answers in the order they arrive, each with the index of its call. Each reply keeps
// it: a reply thread may still be signalling after the test has seen the last answer.
struct Arrivals : std::enable_shared_from_this<Arrivals> {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::size_t, std::string>> answers;
  std::vector<std::thread::id> threads;

  shell::Reply::Deliver deliver(std::size_t index) {
    return [self = shared_from_this(), this, index](bool ok, std::string text) {
      {
        std::lock_guard lock(mutex);
        answers.emplace_back(index, (ok ? "" : "error: ") + text);
        threads.push_back(std::this_thread::get_id());
      }
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 30s, [&] { return answers.size() >= n; });
  }
};

TEST(KeyringCommands, AReadAfterASaveSeesItAndAnswersComeInCallOrder) {
  auto store = std::make_shared<MemoryCredentialStore>();
  // A write takes a few milliseconds; a read is quick.
  store->fail_write = [](const std::string&) -> std::optional<std::string> {
    std::this_thread::sleep_for(3ms);
    return std::nullopt;
  };
  auto app = std::make_shared<AppHandle>();
  app->credentials = store;
  shell::HeadlessShell shell;
  shell.manage(std::make_shared<google_tasks::GoogleTasksState>());
  const shell::InvokeHandler invoke = make_product_invoke_handler(app);

  const auto arrivals_kept = std::make_shared<Arrivals>();
  Arrivals& arrivals = *arrivals_kept;
  std::vector<std::string> expected;
  std::size_t index = 0;
  auto call = [&](const std::string& command, json::Json args) {
    shell::InvokeRequest request;
    request.command = command;
    request.window_label = "main";
    request.webview_label = "main";
    request.payload = shell::Payload::from_json(std::move(args));
    request.reply = std::make_shared<shell::Reply>(arrivals.deliver(index++));
    request.shell = &shell;
    ASSERT_TRUE(invoke(std::move(request)));
  };
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i) {
    const std::string url = "http://127.0.0.1:" + std::to_string(8000 + i);
    const std::string saved = R"({"mode":"custom","url":")" + url + R"("})";
    call("google_save_proxy_config", {{"config", {{"mode", "custom"}, {"url", url}}}});
    call("google_proxy_config", json::Json::object());
    expected.push_back(saved);
    expected.push_back(saved);
  }
  ASSERT_TRUE(arrivals.wait_for(expected.size()));

  std::lock_guard lock(arrivals.mutex);
  for (std::size_t i = 0; i < arrivals.answers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(arrivals.answers[i].first, i) << "answered out of call order";
    EXPECT_EQ(arrivals.answers[i].second, expected[arrivals.answers[i].first]);
  }
  for (auto thread : arrivals.threads) EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace vornu::lib
