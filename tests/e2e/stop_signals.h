#pragma once
// The stand-in servers run until SIGTERM or SIGINT. Made before the server's threads
// start (they inherit the blocked mask), so that only `wait` sees the signals.
#include <signal.h>

namespace vornu::testing {

class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }

  void wait() const {
    int signal = 0;
    sigwait(&set_, &signal);
  }

 private:
  sigset_t set_;
};

}  // namespace vornu::testing
