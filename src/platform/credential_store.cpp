/*
 * Holds secrets in a map keyed by service and user together, guarded by one mutex, with optional
 * callbacks that can fail a call or change what is stored. A callback runs before the mutex is
 * taken, so it may itself call back into the store without deadlock.
 */
#include "platform/credential_store.h"

namespace vornu {

Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& service, const std::string& user) {
  if (fail_read) {
    if (auto text = fail_read(user)) return fail(*text);
  }
  std::lock_guard lock(mutex_);
  auto it = entries_.find({service, user});
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryCredentialStore::write(const std::string& service, const std::string& user, const std::string& secret) {
  if (fail_write) {
    if (auto text = fail_write(user)) return fail(*text);
  }
  // A replaced secret still reports success; the change shows when the entry is read back.
  std::string stored = secret;
  if (corrupt_write) {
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

}  // namespace vornu
