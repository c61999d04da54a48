#pragma once
// In-memory stand-ins of the platform services, for the tests and the IPC harness:
// they keep what they are asked in memory, touch nothing of the system, and can be
// told to fail.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/autostart_registry.h"
#include "platform/credential_store.h"
#include "platform/file_locks.h"
#include "platform/foreground_probe.h"
#include "platform/installer_launcher.h"
#include "platform/opener.h"

namespace vornu {

// Entries in a map. Failures can be injected per operation.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string& service, const std::string& user) override;
  Status write(const std::string& service, const std::string& user, const std::string& secret) override;
  Status remove(const std::string& service, const std::string& user) override;

  // Each set hook, when it returns a text, makes that operation fail with it.
  using Hook = std::function<std::optional<std::string>(const std::string& user)>;
  Hook fail_read, fail_write, fail_remove;
  // When set, a write stores this instead of the given secret (a read-back that differs).
  std::function<std::optional<std::string>(const std::string& user, const std::string& secret)> corrupt_write;

  std::map<std::pair<std::string, std::string>, std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// Records what it is asked to open; opens nothing. `failure`, when set, is answered instead.
class RecordingOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;
  Status open_folder(const std::filesystem::path& folder) override;
  std::vector<std::string> opened() const;
  void set_failure(std::optional<std::string> text);
  // Called with each opened text (the harness prints it).
  std::function<void(const std::string&)> on_open;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

// The foreground window is whatever label was set last
// (none at first); `set_failure` makes every query fail with that text.
class FakeForegroundProbe final : public ForegroundProbe {
 public:
  Result<bool> is_foreground(const std::string& window_label) override {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    return foreground_ && *foreground_ == window_label;
  }
  void set_foreground(std::optional<std::string> window_label) {
    std::lock_guard lock(mutex_);
    foreground_ = std::move(window_label);
  }
  void set_failure(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> foreground_;
  std::optional<std::string> failure_;
};

// Entries in a map. Failures can be injected per operation.
class MemoryAutostartRegistry final : public AutostartRegistry {
 public:
  Result<bool> is_enabled(const AutostartEntry& entry) override;
  Status enable(const AutostartEntry& entry) override;
  Status disable(const AutostartEntry& entry) override;

  using Hook = std::function<std::optional<std::string>(const std::string& name)>;
  Hook fail_is_enabled, fail_enable, fail_disable;
  std::map<std::string, AutostartEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, AutostartEntry> entries_;
};

// Records each launch and succeeds; `on_launch` sees it first.
class RecordingInstallerLauncher final : public InstallerLauncher {
 public:
  struct Launch {
    std::filesystem::path installer;
    std::string type;
  };
  explicit RecordingInstallerLauncher(std::function<void(const Launch&)> on_launch = {})
      : on_launch_(std::move(on_launch)) {}
  Status launch(const std::filesystem::path& installer, const std::string& type) override;
  std::vector<Launch> launches() const;

 private:
  std::function<void(const Launch&)> on_launch_;
  mutable std::mutex mutex_;
  std::vector<Launch> launches_;
};

// A file system without locks (a network share with no lock service): every lock
// fails as flock does there, with ENOLCK's text.
class LocklessFileLocks final : public FileLocks {
 public:
  Attempt try_lock(const std::filesystem::path& file) override {
    return {Outcome::kFailed, -1, file.string() + ": No locks available (os error 37)"};
  }
  bool still_names(int, const std::filesystem::path&) override { return false; }
  void release(int) override {}
};

}  // namespace vornu
