/*
 * Deletes the browser profile of one consent epoch on a detached thread. discard_sender_profile
 * checks the epoch, builds the paths and hands copies to the thread, which runs
 * remove_old_sender_profile. Sleeping, deleting and starting the thread go through a
 * ProfileRemoval, taken from the host when it supplies one.
 */
#include "analytics/sender_profile.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "platform/app_paths.h"

namespace vornu::analytics {

namespace {

namespace fs = std::filesystem;

// Component by component, so that "/a/bc" does not count as inside "/a/b".
bool begins_with(const fs::path& path, const fs::path& prefix) {
  // The prefix matches when it is used up first: for "/a/b/c" and "/a/b", q reaches the end. Equal
  // paths match too.
  auto [p, q] = std::mismatch(path.begin(), path.end(), prefix.begin(), prefix.end());
  return q == prefix.end();
}

}  // namespace

const ProfileRemoval& real_profile_removal() {
  static const ProfileRemoval real{
      [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      [](const fs::path& folder) {
        // The error_code form: a throw here, on a thread nobody joins, would end the process.
        std::error_code ec;
        fs::remove_all(folder, ec);
        return !ec;
      },
      [](std::function<void()> body) {
        try {
          std::thread(std::move(body)).detach();
          return true;
        } catch (const std::system_error&) {
          return false;
        }
      },
  };
  return real;
}

fs::path sender_profile_folder(const fs::path& local, const std::string& epoch) {
  return local / kProfilesFolder / epoch;
}

void discard_sender_profile(AnalyticsService& service, std::string epoch) {
  // The epoch becomes a path component, so its form is checked before a path is built from it.
  if (!is_epoch_form(epoch)) return;
  if (!service.host().paths) return;
  auto local = service.host().paths->app_local_data_dir();
  if (!local) return;
  const ProfileRemoval& removal = service.host().profile_removal ? *service.host().profile_removal
                                                                 : real_profile_removal();
  fs::path profiles = *local / kProfilesFolder;
  fs::path profile = profiles / epoch;
  // The thread gets copies of everything it uses: it may outlive the service.
  (void)removal.start_thread([local = *local, profiles = std::move(profiles), profile = std::move(profile),
                              removal] { remove_old_sender_profile(local, profiles, profile, removal); });
}

void remove_old_sender_profile(const fs::path& local, const fs::path& profiles, const fs::path& profile,
                               const ProfileRemoval& removal) {
  for (int attempt = 0; attempt < kProfileRemovalAttempts; ++attempt) {
    // The first attempt waits too, so with the real sleep ten failed attempts take at least five
    // seconds.
    removal.sleep(kProfileRemovalPause);
    std::error_code ec;
    const fs::path real_local = fs::canonical(local, ec);
    if (ec) return;
    const fs::path real_profiles = fs::canonical(profiles, ec);
    if (ec) return;
    const fs::path real_profile = fs::canonical(profile, ec);
    if (ec) return;
    if (!begins_with(real_profiles, real_local)) return;
    // A profile that is a link to a place outside the profiles folder resolves to another parent
    // and is left alone. The root folder is its own parent, so the parent test alone would not
    // rule it out.
    if (!real_profile.has_relative_path() || real_profile.parent_path() != real_profiles) return;
    if (removal.remove(real_profile)) return;
  }
}

}  // namespace vornu::analytics
