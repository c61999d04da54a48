#pragma once
// Generic credentials by service and user name, as the system credential store
// keeps them (Linux: the Secret Service through libsecret).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"

namespace vornu {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret, std::nullopt when there is no such entry, or the store's error.
  virtual Result<std::optional<std::string>> read(const std::string& service, const std::string& user) = 0;
  // Creates or replaces the entry.
  virtual Status write(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // Removes the entry; a missing entry is not an error.
  virtual Status remove(const std::string& service, const std::string& user) = 0;
};

// In memory, for tests and the harness. Failures can be injected per operation.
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

}  // namespace vornu
