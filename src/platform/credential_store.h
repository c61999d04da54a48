#pragma once
// Generic credentials by service and user name, as the system credential store
// keeps them (Linux: the Secret Service through libsecret).
#include <optional>
#include <string>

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
  // Sets up the connection to the store ahead of the first read, so that the read
  // does not pay for it; reads and answers nothing. May block: call it off the main
  // thread. A store with nothing to set up does nothing.
  virtual void prepare() {}
};

}  // namespace vornu
