/*
 * Keeps a mutex-guarded set of pipe write ends and wakes their readers together.
 */
#include "common/wake_pipes.h"

#include <unistd.h>

namespace vornu {

void WakePipes::add(int write_fd) {
  std::lock_guard lock(mutex_);
  fds_.insert(write_fd);
}

void WakePipes::remove(int write_fd) {
  std::lock_guard lock(mutex_);
  fds_.erase(write_fd);
}

void WakePipes::wake_all() {
  // Held across the writes, so remove() cannot return, and its caller close the descriptor, in the
  // middle of them.
  std::lock_guard lock(mutex_);
  for (const int fd : fds_) {
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
  }
}

}  // namespace vornu
