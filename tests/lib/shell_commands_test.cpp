#include "lib/shell_commands.h"

#include <gtest/gtest.h>

#include "platform/opener.h"
#include "shell_fakes.h"

namespace vornu::lib {
namespace {

using testing::RecordingShell;

TEST(ExitApplication, OnlyMainEndsTheApplicationWithCodeZero) {
  RecordingShell shell;
  EXPECT_EQ(exit_application(shell, "quick-add"), Status(fail("只有主窗口可以关闭应用")));
  EXPECT_EQ(exit_application(shell, "Main"), Status(fail("只有主窗口可以关闭应用")));
  EXPECT_TRUE(shell.exit_codes.empty());
  EXPECT_TRUE(exit_application(shell, "main"));
  EXPECT_EQ(shell.exit_codes, std::vector<int>{0});
}

struct OpenerFixture : ::testing::Test {
  OpenerFixture() {
    opener = std::make_shared<RecordingOpener>();
    app.opener = opener;
    app.endpoints.product_origin = "https://products.example";
  }
  std::shared_ptr<RecordingOpener> opener;
  AppHandle app;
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
    EXPECT_TRUE(open_product_page(app, "main", c.page)) << c.page;
    expected.push_back(c.url);
  }
  EXPECT_EQ(opener->opened(), expected);
}

TEST_F(OpenerFixture, OpenProductPageRefusesOtherWindowsBeforeThePageAndUnknownPages) {
  for (const char* page : {"privacy-zh", "bogus", ""}) {
    EXPECT_EQ(open_product_page(app, "quick-add", page), Status(fail("WINDOW_FORBIDDEN"))) << page;
  }
  for (const char* page : {"Privacy-zh", " privacy-zh", "privacy-zh ", "privacy", "/zh/privacy/", "", "DOWNLOAD"}) {
    EXPECT_EQ(open_product_page(app, "main", page), Status(fail("INVALID_PAGE"))) << page;
  }
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(OpenerFixture, OpenProductPageAnswersOpenFailedWhateverTheOpenerSays) {
  opener->set_failure("no default browser");
  EXPECT_EQ(open_product_page(app, "main", "download"), Status(fail("OPEN_FAILED")));
}

}  // namespace
}  // namespace vornu::lib
