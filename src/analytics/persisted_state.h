#pragma once
// analytics-state.json: the consent, its epoch and what analytics remembers across
// restarts. Written compactly with exactly five keys; read more leniently (any key
// order, missing keys at their defaults, the array forms), but any unknown key, a
// repeated key or a value of the wrong type makes the file unusable.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/analytics_state.h"
#include "common/result.h"

namespace vornu::analytics {

inline constexpr std::string_view kPreferencesUnavailable = "Analytics preferences are unavailable";
inline constexpr std::string_view kCouldNotSave = "Could not save analytics preference";

enum class LoadOutcome { missing, unusable, loaded };

struct LoadedState {
  LoadOutcome outcome = LoadOutcome::missing;
  Persisted record;  // meaningful when loaded
};

// The compact text, keys in the order enabled, epoch, first_seen, observed_version,
// pending_update; absent values written as null.
std::string encode_persisted_state(const Persisted& record);

// Decodes the file's text; the error says why it is unusable.
Result<Persisted> decode_persisted_state(std::string_view text);

// Missing when the file does not exist; unusable when it cannot be read or decoded.
LoadedState load_persisted_state(const std::filesystem::path& path);

// Writes `record` to `path` through "analytics-state.next" and a rename, creating the
// folder first. Fails with kPreferencesUnavailable when the path (or its folder) is
// absent, with kCouldNotSave when a folder, the write or the rename fails.
Status save_analytics_state(const Persisted& record, const std::optional<std::filesystem::path>& path);

}  // namespace vornu::analytics
