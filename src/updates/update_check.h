#pragma once
// The update check: asks the product server for its latest release for Windows x64,
// decides whether it is offered to this installation and keeps the decision in
// UpdateService's offer. Only the first check marked start-up in a process asks the
// server; later marked checks answer from the offer.
#include <optional>
#include <string_view>

#include "common/app_handle.h"
#include "common/result.h"
#include "updates/release_manifest.h"

namespace vornu::shell {
class Shell;
}

namespace vornu::updates {

inline constexpr std::string_view kCheckFailed = "CHECK_FAILED";
inline constexpr std::string_view kUnsupportedSchema = "UNSUPPORTED_SCHEMA";
// The manifest's address below the product origin: the wire values stay Windows x64.
inline constexpr std::string_view kManifestPath = "/api/updates/latest?platform=windows&arch=x64";
inline constexpr std::uint64_t kCheckTimeoutSeconds = 15;

// The release on offer, nothing, or an update error code.
Result<std::optional<Release>> check_product_update(shell::Shell& shell, const AppHandle& app, bool startup);

// The running version as text ("0.1.48").
std::string running_version_text();

// The product server's host name, as the URL parser serialises it ("" when the
// origin does not parse).
std::string product_host(const AppHandle& app);

}  // namespace vornu::updates
