/*
 * Puts a window test in front of each update operation, then runs it through run_product_job and
 * turns its result into JSON. The jobs capture the shell and the app by reference, so both must
 * outlive the job. Installation has further tests for an open draft and unsynced rows.
 */
#include "updates/update_commands.h"

#include "product_api/product_command.h"
#include "shell/shell.h"
#include "sync_engine/queue_status.h"
#include "updates/installer_download.h"
#include "updates/update_check.h"
#include "updates/update_installation.h"

namespace vornu::updates {
namespace {

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kQuickAddWindow = "quick-add";

// The command's answer is JSON even when there is nothing to report, so success becomes null and
// an error text passes through unchanged.
Result<json::OrderedJson> null_or(Status status) {
  if (!status) return fail(std::move(status.error()));
  return json::OrderedJson(nullptr);
}

}  // namespace

Result<json::OrderedJson> check_product_update_command(shell::Shell& shell, const AppHandle& app,
                                                       const std::string& window_label, bool startup) {
  if (window_label != kMainWindow) return fail(std::string(product_api::kWindowForbidden));
  return product_api::run_product_job(app, [&shell, &app, startup]() -> Result<json::OrderedJson> {
    auto offered = check_product_update(shell, app, startup);
    if (!offered) return fail(std::move(offered.error()));
    // The outer test was for an error; this one is for a check that succeeded with no release to
    // offer.
    if (!*offered) return json::OrderedJson(nullptr);
    return release_to_json(**offered);
  });
}

Result<json::OrderedJson> download_product_update_command(shell::Shell& shell, const AppHandle& app,
                                                          const std::string& window_label,
                                                          std::shared_ptr<shell::Channel> progress) {
  if (window_label != kMainWindow) {
    progress.reset();  // the page gets the channel's end notice with no message
    return fail(std::string(product_api::kWindowForbidden));
  }
  // The job holds the only handle and hands it to the download, which drops it
  // before it returns; a job that never runs drops it with itself.
  auto slot = std::make_shared<std::shared_ptr<shell::Channel>>(std::move(progress));
  // Copies of this closure share one slot, so the channel keeps a single owner, and the inner
  // handle can be moved out although the lambda is not mutable. The move empties the slot, so the
  // job is good for one run.
  return product_api::run_product_job(app, [&shell, &app, slot]() -> Result<json::OrderedJson> {
    return null_or(download_product_update(shell, app, std::move(*slot)));
  });
}

Result<json::OrderedJson> install_product_update_command(shell::Shell& shell, const AppHandle& app,
                                                         const std::string& window_label) {
  // These tests come before the job because install_product_update takes the downloaded record out
  // of the service; a refusal here leaves it in place for another try.
  if (window_label != kMainWindow) return fail(std::string(product_api::kWindowForbidden));
  if (auto quick_add = shell.window(std::string(kQuickAddWindow))) {
    auto visible = quick_add->is_visible();
    if (!visible || *visible) return fail(std::string(kSaveDraft));
  }
  auto queue = sync_engine::fetch_queue_status(app);
  if (!queue) return fail(std::move(queue.error()));
  // Failed rows count too: with nothing waiting or syncing, one failed row still refuses the
  // installation.
  if (queue->waiting_count > 0 || queue->syncing_count > 0 || queue->failed_count > 0) {
    return fail(std::string(kSyncPending));
  }
  return product_api::run_product_job(app, [&shell, &app]() -> Result<json::OrderedJson> {
    return null_or(install_product_update(shell, app));
  });
}

}  // namespace vornu::updates
