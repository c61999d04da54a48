/*
 * Keeps credentials, autostart entries, opened addresses and installer launches in memory, so that
 * tests can read back what was asked. The two map-backed stores run their failure hook first and
 * only then lock and touch the map, so an injected failure leaves the entries unchanged. The hooks
 * run outside the mutex and may therefore call back into the same object. Each class guards its
 * data with its own mutex, and the listing methods return copies taken under it.
 */
#include "twins/platform_twins.h"

namespace vornu {

Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& service, const std::string& user) {
  if (fail_read) {
    if (auto text = fail_read(user)) return fail(*text);
  }
  std::lock_guard lock(mutex_);
  auto it = entries_.find({service, user});
  // A missing entry is a successful result holding no value, which callers can tell apart from an
  // injected error.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(const std::string& service, const std::string& user, const std::string& secret) {
  if (fail_write) {
    if (auto text = fail_write(user)) return fail(*text);
  }
  std::string stored = secret;
  if (corrupt_write) {
    // A hook that returns no text leaves the secret as given; either way the write reports
    // success.
    if (auto replaced = corrupt_write(user, secret)) stored = *replaced;
  }
  std::lock_guard lock(mutex_);
  entries_[{service, user}] = stored;
  return {};
}

Status MemoryCredentialStore::remove(const std::string& service, const std::string& user) {
  if (fail_remove) {
    if (auto text = fail_remove(user)) return fail(*text);
  }
  std::lock_guard lock(mutex_);
  entries_.erase({service, user});
  return {};
}

std::map<std::pair<std::string, std::string>, std::string> MemoryCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

Status RecordingOpener::open_url(const std::string& url) {
  std::function<void(const std::string&)> callback;
  {
    std::lock_guard lock(mutex_);
    // Answered before the record is made, so a refused address does not show up in opened().
    if (failure_) return fail(*failure_);
    opened_.push_back(url);
    // Copied under the lock but called after it is released: the mutex is not recursive, so a
    // callback that calls opened() would otherwise deadlock.
    callback = on_open;
  }
  if (callback) callback(url);
  return {};
}

Status RecordingOpener::open_folder(const std::filesystem::path& folder) { return open_url(folder.string()); }

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingOpener::set_failure(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

Result<bool> MemoryAutostartRegistry::is_enabled(const AutostartEntry& entry) {
  if (fail_is_enabled) {
    if (auto text = fail_is_enabled(entry.name)) return fail(*text);
  }
  std::lock_guard lock(mutex_);
  return entries_.count(entry.name) > 0;
}

Status MemoryAutostartRegistry::enable(const AutostartEntry& entry) {
  if (fail_enable) {
    if (auto text = fail_enable(entry.name)) return fail(*text);
  }
  std::lock_guard lock(mutex_);
  entries_[entry.name] = entry;
  return {};
}

Status MemoryAutostartRegistry::disable(const AutostartEntry& entry) {
  if (fail_disable) {
    if (auto text = fail_disable(entry.name)) return fail(*text);
  }
  std::lock_guard lock(mutex_);
  entries_.erase(entry.name);
  return {};
}

std::map<std::string, AutostartEntry> MemoryAutostartRegistry::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

Status RecordingInstallerLauncher::launch(const std::filesystem::path& installer, const std::string& type) {
  Launch launch{installer, type};
  // Runs before the launch is recorded, so launches() does not yet contain it when called from the
  // callback.
  if (on_launch_) on_launch_(launch);
  std::lock_guard lock(mutex_);
  launches_.push_back(std::move(launch));
  return {};
}

std::vector<RecordingInstallerLauncher::Launch> RecordingInstallerLauncher::launches() const {
  std::lock_guard lock(mutex_);
  return launches_;
}

}  // namespace vornu
