#pragma once
// One running instance per user: a lock file held for the life of the process and a
// local socket beside it, in $XDG_RUNTIME_DIR/vornu (or a private per-user folder in
// the temporary directory when that is unset). A later launch sends its arguments
// and working directory over the socket and ends.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace vornu::shell::gtk {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  explicit SingleInstance(std::string identifier);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  enum class Outcome { Primary, HandedOver };
  // Takes the lock and listens (Primary), or hands `launch` to the running instance
  // (HandedOver). An error when neither can be done.
  Result<Outcome> acquire_or_hand_over(const SecondLaunch& launch);
  // Listening socket (valid once Primary); the caller watches it and calls accept_one.
  int listen_fd() const { return listen_fd_; }
  // Reads one hand-over from a pending connection; nothing when it was malformed.
  std::optional<SecondLaunch> accept_one();
  // Closes the socket and releases the lock (before a restart).
  void release();

  // The folder holding the lock and the socket.
  static Result<std::filesystem::path> runtime_dir();

 private:
  std::string identifier_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

// This process's arguments (after the program name) and working directory.
SecondLaunch current_launch();

}  // namespace vornu::shell::gtk
