/*
 * Checks how the embedded context is built on a thread of its own and what comes back when that
 * fails. A builder passed to run_on_context_thread runs on that thread, and its result or an error
 * text is handed back to the caller. The tests cover the complete context, a refused asset table
 * and three ways for the thread to fail. The icon test calls its function directly and samples
 * single pixels.
 */
#include "app_context/embedded_context.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

namespace vornu::app_context {
namespace {

TEST(EmbeddedContext, IsBuiltCompleteOnTheContextThread) {
  // Both are written on the context thread and read only after the call has handed back its
  // result, so they need no lock.
  std::size_t stack_size = 0;
  std::string thread_name;
  auto context = run_on_context_thread([&] {
    pthread_attr_t attr;
    // A GNU extension that fills the attributes with the thread's real values and needs the
    // destroy call afterwards. If it fails, the size stays 0 and the check below fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack_size);
      pthread_attr_destroy(&attr);
    }
    // Linux limits thread names to 16 bytes with the terminator, so 32 is enough.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    return build_embedded_context(embedded_assets());
  });
  ASSERT_TRUE(context) << context.error();
  // 8 x 1024 x 1024. At least, not equal, because the system may give more than was asked for.
  EXPECT_GE(stack_size, 8'388'608u);
  EXPECT_EQ(thread_name, kContextThreadName);

  EXPECT_EQ(context->config.product_name, "Vornu");
  EXPECT_EQ(context->package_info.version.to_string(), "0.1.48");
  EXPECT_EQ(context->permission_manifests.size(), 16u);
  EXPECT_EQ(context->command_permissions.allowed.size(), 153u);
  EXPECT_NE(context->assets.find("/index.html"), nullptr);
  // 32 x 32 pixels with 4 bytes each.
  EXPECT_EQ(context->default_window_icon.rgba.size(), 4096u);
}

TEST(EmbeddedContext, TheDefaultEntryPointBuildsTheSameContext) {
  auto context = run_on_context_thread();
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->config.identifier, "com.halvo.pelmarinth");
}

TEST(EmbeddedContext, AnAssetTableWithoutTheEntryDocumentIsRefused) {
  auto context = run_on_context_thread([] { return build_embedded_context(AssetTable{}); });
  ASSERT_FALSE(context);
  // The prefix is the one that a thrown exception gets in the next test.
  EXPECT_EQ(context.error(), "creating the embedded context panicked: the asset table has no /index.html");
}

TEST(ContextThread, ReportsTheThreeFailures) {
  auto panicked = run_on_context_thread([]() -> EmbeddedContext { throw std::runtime_error("boom"); });
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error(), "creating the embedded context panicked: boom");

  // pthread_exit ends the thread with neither a result nor a C++ exception message, so the caller
  // has to notice the missing result.
  auto vanished = run_on_context_thread([]() -> EmbeddedContext { pthread_exit(nullptr); });
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error(), "threads should not terminate unexpectedly");

  // A stack below the system's minimum cannot be set, so the thread is never made.
  auto not_created = run_on_context_thread([] { return build_embedded_context(embedded_assets()); }, 1);
  ASSERT_FALSE(not_created);
  // Only the fixed start is compared; the reason after it is left open.
  EXPECT_TRUE(not_created.error().starts_with("unable to create thread with 8MiB stack: ")) << not_created.error();
}

// The 1024-unit drawing is scaled to 32 pixels, so one pixel covers 32 units: (435, 667) falls in
// pixel (13, 20).
TEST(DefaultWindowIcon, ShowsTheMarkOnATransparentBackground) {
  const WindowIcon icon = default_window_icon();
  auto px = [&](int x, int y) {
    // Rows come first, four bytes per pixel: (16, 5) starts at byte (5 x 32 + 16) x 4 = 704.
    const auto* p = &icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4)];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(0, 0)[3], 0);
  EXPECT_EQ(px(31, 31)[3], 0);
  EXPECT_EQ(px(16, 0)[3], 0);  // the painted square starts at 42/1024 of the side
  // Inside the square, away from the check: the light fill.
  EXPECT_EQ(px(16, 5), (std::array<int, 4>{0xed, 0xf3, 0xfc, 255}));
  // Pixel 1 spans 32..64 of 1024: transparent up to 42, then the outline.
  const auto edge = px(1, 16);
  // The colour is the full outline colour although the pixel is partly transparent, so it is not
  // multiplied by alpha.
  EXPECT_EQ((std::array<int, 3>{edge[0], edge[1], edge[2]}), (std::array<int, 3>{0x16, 0x88, 0xed}));
  // The outline covers 42 to 64 of the pixel's 32 units, 22/32, which is an alpha of roughly 175.
  EXPECT_GT(edge[3], 128);
  EXPECT_LT(edge[3], 255);
  // On the check's corner at (435, 667).
  EXPECT_EQ(px(13, 20), (std::array<int, 4>{0x16, 0x88, 0xed, 255}));
}

}  // namespace
}  // namespace vornu::app_context
