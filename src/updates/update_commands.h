#pragma once
// The three update commands as the dispatcher calls them, once their arguments are
// decoded: the window test ("main" only), then the body as one job on the blocking
// pool; a job that throws or is cancelled answers "INTERNAL_ERROR".
#include <memory>
#include <string>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/result.h"

namespace vornu::shell {
class Shell;
class Channel;
}  // namespace vornu::shell

namespace vornu::updates {

// The release on offer as its JSON object, or null.
Result<json::OrderedJson> check_product_update_command(shell::Shell& shell, const AppHandle& app,
                                                       const std::string& window_label, bool startup);

// Null once the installer is downloaded and verified. The channel is taken over:
// released at once on a refusal, else by the download before this answers.
Result<json::OrderedJson> download_product_update_command(shell::Shell& shell, const AppHandle& app,
                                                          const std::string& window_label,
                                                          std::shared_ptr<shell::Channel> progress);

// Null once the installer has started and the exit is requested. Before the body: a
// visible (or unreadable) "quick-add" window answers "SAVE_DRAFT"; the queue's error
// text passes unchanged; waiting, syncing or failed rows answer "SYNC_PENDING".
Result<json::OrderedJson> install_product_update_command(shell::Shell& shell, const AppHandle& app,
                                                         const std::string& window_label);

}  // namespace vornu::updates
