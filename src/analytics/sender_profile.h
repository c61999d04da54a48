#pragma once
// The browser profile folder of an ended consent epoch, removed in the background:
// only for a well-formed epoch, only once the canonical paths show the folder to be
// a direct child of the profiles folder inside the local data folder, up to ten
// attempts half a second apart. Nothing is reported, whatever happens.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "analytics/analytics_service.h"

namespace vornu::analytics {

inline constexpr const char* kProfilesFolder = "analytics-profiles";
inline constexpr int kProfileRemovalAttempts = 10;
inline constexpr std::chrono::milliseconds kProfileRemovalPause{500};

// What the removal does to the world; the defaults are the real ones. Tests put in
// their own (they run as root, so no folder can be made undeletable).
struct ProfileRemoval {
  std::function<void(std::chrono::milliseconds)> sleep;
  // Removes the folder and everything in it (links removed, not followed); false on failure.
  std::function<bool(const std::filesystem::path& folder)> remove;
  // Runs `body` on a new thread that nobody joins; false when no thread could be started.
  std::function<bool(std::function<void()> body)> start_thread;
};
const ProfileRemoval& real_profile_removal();

// The profile folder of `epoch`: the profiles folder of the local data folder, joined with it.
std::filesystem::path sender_profile_folder(const std::filesystem::path& local, const std::string& epoch);

// Starts the removal thread for the profile of `epoch` and returns; starts none for an
// epoch that is not 32 ASCII letters and digits or when the local data folder cannot
// be resolved. A thread that cannot be started is dropped, like a removal that fails.
void discard_sender_profile(AnalyticsService& service, std::string epoch);

// The removal thread's body: for each attempt, a pause, then the canonical checks
// (any failure ends it, a missing folder included), then the removal; a failed
// removal is tried again after the next pause.
void remove_old_sender_profile(const std::filesystem::path& local, const std::filesystem::path& profiles,
                               const std::filesystem::path& profile,
                               const ProfileRemoval& removal = real_profile_removal());

}  // namespace vornu::analytics
