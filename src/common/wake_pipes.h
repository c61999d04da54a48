#pragma once
// The write ends of the wake pipes of the waits in progress, so that one call can
// end them all (the application is exiting). Each wait adds its pipe while it runs
// and removes it before closing it.
#include <mutex>
#include <set>

namespace vornu {

class WakePipes {
 public:
  void add(int write_fd);
  void remove(int write_fd);
  // Writes one byte to each pipe; a wait that starts later is not woken.
  void wake_all();

 private:
  std::mutex mutex_;
  std::set<int> fds_;
};

}  // namespace vornu
