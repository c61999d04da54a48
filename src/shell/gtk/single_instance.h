#pragma once
// One running instance per user: a lock file held for the life of the process and a
// local socket beside it, in $XDG_RUNTIME_DIR/vornu, or in "vornu" under the user's
// own cache folder when that is unset (never a shared folder, where another user
// could make the name first). A later launch sends its arguments and working
// directory over the socket and ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace vornu::shell::gtk {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

// One hand-over being read from its connection, a piece whenever the socket is
// readable, so that a slow or silent peer never holds up the main loop.
class HandOverReader {
 public:
  explicit HandOverReader(int fd);  // takes the connection and makes it non-blocking
  ~HandOverReader();
  HandOverReader(const HandOverReader&) = delete;
  HandOverReader& operator=(const HandOverReader&) = delete;

  int fd() const { return fd_; }
  enum class Progress { NeedMore, Done, Failed };
  // Reads what has arrived, without waiting: Done once a whole well-formed line is in;
  // Failed on a closed, broken, overlong or malformed one.
  Progress read_available();
  // Once Done: answers "ok" to the later launch and gives its arguments.
  std::optional<SecondLaunch> finish();

 private:
  int fd_;
  std::string buffer_;
  std::optional<SecondLaunch> launch_;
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
  // Takes one pending connection of this user's; nothing when none is pending or the
  // peer is someone else.
  std::unique_ptr<HandOverReader> accept_one();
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
