/*
 * Checks the exit and product page commands in two ways. Through call they pass the product's
 * dispatcher, which brings in the window rule and turns errors into JSON, hence the quotes inside
 * the expected texts. Called directly they skip the window rule and return a plain Status. The
 * recording shell and opener show whether a refused command still had an effect.
 */
#include "lib/shell_commands.h"

#include <gtest/gtest.h>

#include "dispatcher_support.h"
#include "lib/commands.h"
#include "platform/opener.h"
#include "shell_fakes.h"
#include "twins/platform_twins.h"

namespace vornu::lib {
namespace {

using testing::PendingAnswer;
using testing::RecordingShell;

// The answer of the product's declaration of `command` called from `window`.
testing::Answer call(shell::Shell& shell, std::shared_ptr<AppHandle> app, const std::string& window,
                     const std::string& command, json::Json args) {
  // Each call builds a fresh dispatcher over the product's command table, so no dispatcher state
  // carries over from one call to the next.
  Dispatcher dispatcher(std::move(app), product_commands());
  PendingAnswer answer;
  EXPECT_TRUE(dispatcher.invoke(
      testing::make_request(shell, window, command, shell::Payload::from_json(std::move(args)), answer)));
  return answer.get();
}

TEST(ExitApplication, OnlyMainEndsTheApplicationWithCodeZero) {
  RecordingShell shell;
  auto app = std::make_shared<AppHandle>();
  EXPECT_EQ(call(shell, app, "quick-add", "exit_application", json::Json::object()).text,
            "\"只有主窗口可以关闭应用\"");
  // Window labels are compared with case, so "Main" is refused like any other window.
  EXPECT_EQ(call(shell, app, "Main", "exit_application", json::Json::object()).text, "\"只有主窗口可以关闭应用\"");
  EXPECT_TRUE(shell.exit_codes.empty());
  EXPECT_TRUE(call(shell, app, "main", "exit_application", json::Json::object()).ok);
  EXPECT_EQ(shell.exit_codes, std::vector<int>{0});
  // Called directly, the function has no calling window to check, and it adds a second 0.
  EXPECT_TRUE(exit_application(shell));
  EXPECT_EQ(shell.exit_codes, (std::vector<int>{0, 0}));
}

// app is made by its member initialiser, before the constructor body fills in the opener and the
// origin.
struct OpenerFixture : ::testing::Test {
  OpenerFixture() {
    opener = std::make_shared<RecordingOpener>();
    app->opener = opener;
    app->endpoints.product_origin = "https://products.example";
  }
  std::shared_ptr<RecordingOpener> opener;
  std::shared_ptr<AppHandle> app = std::make_shared<AppHandle>();
};

TEST_F(OpenerFixture, OpenProductPageOpensTheTablePages) {
  struct Case {
    const char* page;
    const char* url;
  };
  const Case cases[] = {
      {"privacy-zh", "https://products.example/zh/privacy/"},
      {"privacy-en", "https://products.example/en/privacy/"},
      {"download", "https://products.example/download/windows"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_TRUE(open_product_page(*app, c.page)) << c.page;
    expected.push_back(c.url);
  }
  // Compares the whole list, so a page opened twice or out of order would fail too.
  EXPECT_EQ(opener->opened(), expected);
}

// A forbidden window gets WINDOW_FORBIDDEN even for "bogus", so the window is checked before the
// page. Page names match exactly: other case, added spaces, a part of a name or a path are
// refused, and nothing is opened.
TEST_F(OpenerFixture, OpenProductPageRefusesOtherWindowsBeforeThePageAndUnknownPages) {
  RecordingShell shell;
  for (const char* page : {"privacy-zh", "bogus", ""}) {
    EXPECT_EQ(call(shell, app, "quick-add", "open_product_page", {{"page", page}}).text, "\"WINDOW_FORBIDDEN\"")
        << page;
  }
  for (const char* page : {"Privacy-zh", " privacy-zh", "privacy-zh ", "privacy", "/zh/privacy/", "", "DOWNLOAD"}) {
    EXPECT_EQ(open_product_page(*app, page), Status(fail("INVALID_PAGE"))) << page;
  }
  EXPECT_EQ(call(shell, app, "main", "open_product_page", {{"page", "bogus"}}).text, "\"INVALID_PAGE\"");
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(OpenerFixture, OpenProductPageAnswersOpenFailedWhateverTheOpenerSays) {
  // The opener's own text is dropped, and the caller sees a fixed code.
  opener->set_failure("no default browser");
  EXPECT_EQ(open_product_page(*app, "download"), Status(fail("OPEN_FAILED")));
}

}  // namespace
}  // namespace vornu::lib
