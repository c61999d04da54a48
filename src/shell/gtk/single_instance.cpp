/*
 * Lets one process per identifier run and passes later launches on to it. acquire_or_hand_over
 * tries a file lock: the winner listens on a Unix socket, and a loser sends its arguments and
 * working folder there as one line of JSON and waits for "ok". On the winner's side accept_one
 * wraps a connection in a HandOverReader; read_available is called until it reports Done, and
 * finish then answers. release gives up socket and lock.
 */
#include "shell/gtk/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/json.h"

namespace vornu::shell::gtk {
namespace fs = std::filesystem;

namespace {

// Reads errno, so it must run before any other call, such as close, can overwrite it.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A folder only this user may use: created 0700, and refused when someone else owns
// it or may write into it (a shared temporary directory could hold a planted one).
Status ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot create " + dir.string()));
  struct stat info {};
  // lstat does not follow links, so a symbolic link in this place fails the directory test below
  // even when it points to a folder.
  if (::lstat(dir.c_str(), &info) != 0) return fail(errno_text("cannot inspect " + dir.string()));
  // 0022 covers the write bits of group and others: mode 0755 passes, 0775 is refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 0022) != 0) {
    return fail("refusing to use " + dir.string() + ": not a private folder of this user");
  }
  return {};
}

// With these timeouts a silent peer makes a blocking read or write fail instead of hanging.
bool set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The comparison keeps one byte for the terminating zero, which the copy below includes.
  if (text.size() >= sizeof(address.sun_path)) return fail("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// A write may take only part of the data: if 60 of 100 bytes go out, the next round sends 40 from
// offset 60.
bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads byte by byte, so nothing after the newline is consumed. The newline counts toward the
// limit: with 16, at most 15 characters fit before it. End of stream, a timeout or a longer line
// gives nullopt.
std::optional<std::string> read_line(int fd, std::size_t limit) {
  std::string line;
  char c;
  while (line.size() < limit) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

}  // namespace

SingleInstance::SingleInstance(std::string identifier) : identifier_(std::move(identifier)) {}

SingleInstance::~SingleInstance() { release(); }

// A runtime folder that is set but fails the check is an error, not a reason to try the cache:
// processes using different folders would not see each other's lock.
Result<fs::path> SingleInstance::runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    fs::path dir = fs::path(runtime) / "vornu";
    if (auto ok = ensure_private_dir(dir); !ok) return fail(ok.error());
    return dir;
  }
  fs::path cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = fs::path(home) / ".cache";
  } else {
    return fail("no private folder for the instance lock: XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME are unset");
  }
  // The cache folder is the user's own; made here when missing, private like the rest.
  std::error_code error;
  if (!fs::exists(cache, error)) {
    fs::create_directories(cache.parent_path(), error);
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot create " + cache.string()));
  }
  fs::path dir = cache / "vornu";
  if (auto ok = ensure_private_dir(dir); !ok) return fail(ok.error());
  return dir;
}

Result<SingleInstance::Outcome> SingleInstance::acquire_or_hand_over(const SecondLaunch& launch) {
  auto dir = runtime_dir();
  if (!dir) return fail(dir.error());
  const fs::path lock_path = *dir / (identifier_ + ".lock");
  socket_path_ = *dir / (identifier_ + ".sock");
  auto address = socket_address(socket_path_);
  if (!address) return fail(address.error());

  // Without O_CLOEXEC a started child program would inherit the descriptor and could keep the lock
  // held after this process ends.
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return fail(errno_text("cannot open " + lock_path.string()));
  // The kernel drops the lock when its holder dies, so holding it proves no other instance runs.
  // The old socket file must go first, because bind fails on an existing path.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    // We are the instance: a socket left by a crashed run is stale.
    ::unlink(socket_path_.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return fail(errno_text("cannot create the instance socket"));
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 ||
        ::listen(listen_fd_, 8) != 0) {
      return fail(errno_text("cannot listen on " + socket_path_.string()));
    }
    ::chmod(socket_path_.c_str(), 0600);
    return Outcome::Primary;
  }
  if (errno != EWOULDBLOCK) return fail(errno_text("cannot lock " + lock_path.string()));
  ::close(lock_fd_);
  lock_fd_ = -1;

  json::OrderedJson message = json::OrderedJson::object();
  message["args"] = launch.args;
  message["cwd"] = launch.cwd;
  const std::string line = json::write(message) + "\n";
  // The running instance may still be starting and not listen yet: try for a while.
  std::string last_error;
  // 50 tries with pauses of 100 ms give about 5 seconds when connecting fails at once; a peer that
  // accepts but stays silent can add up to 5 seconds of waiting per try.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text("cannot create a socket"));
    set_timeouts(fd, 5);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) {
      const bool sent = write_all(fd, line);
      const auto answer = sent ? read_line(fd, 16) : std::nullopt;
      ::close(fd);
      if (answer && *answer == "ok") return Outcome::HandedOver;
      last_error = "the running instance did not answer";
    } else {
      last_error = errno_text("cannot reach the running instance");
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail(last_error);
}

std::unique_ptr<HandOverReader> SingleInstance::accept_one() {
  // SOCK_NONBLOCK applies to the accepted connection. The listening socket was created blocking,
  // so call this when a connection is waiting.
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return nullptr;
  // Only this user's processes may hand over (the folder is private too).
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<HandOverReader>(fd);
}

HandOverReader::HandOverReader(int fd) : fd_(fd) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

HandOverReader::~HandOverReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Call again after NeedMore once more data can be read; partial input stays in buffer_. A
// connection closed before the newline is Failed.
HandOverReader::Progress HandOverReader::read_available() {
  constexpr std::size_t kLimit = 1 << 20;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::NeedMore;
    if (n <= 0) return Progress::Failed;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    const auto end = buffer_.find('\n');
    if (end == std::string::npos) {
      if (buffer_.size() > kLimit) return Progress::Failed;
      continue;
    }
    // The last chunk can cross the limit and bring the newline with it, so the line length is
    // checked here too.
    if (end > kLimit) return Progress::Failed;
    auto parsed = json::parse(buffer_.substr(0, end));
    if (!parsed || !parsed->is_object()) return Progress::Failed;
    SecondLaunch value;
    const auto args = parsed->find("args");
    // Missing or wrongly typed fields stay empty and non-string arguments are skipped; only input
    // that is not a JSON object fails.
    if (args != parsed->end() && args->is_array()) {
      for (const auto& arg : *args) {
        if (arg.is_string()) value.args.push_back(arg.get<std::string>());
      }
    }
    const auto cwd = parsed->find("cwd");
    if (cwd != parsed->end() && cwd->is_string()) value.cwd = cwd->get<std::string>();
    launch_ = std::move(value);
    return Progress::Done;
  }
}

// Call it once, after Done: it moves the launch out, and its answer lets the waiting process stop
// retrying.
std::optional<SecondLaunch> HandOverReader::finish() {
  if (!launch_) return std::nullopt;
  // Three bytes fit any socket buffer: the write does not wait.
  write_all(fd_, "ok\n");
  return std::move(launch_);
}

// The socket file is removed while the lock is still held; otherwise a new instance could lose its
// fresh socket. A process that never listened leaves the file alone.
void SingleInstance::release() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

SecondLaunch current_launch() {
  SecondLaunch launch;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  bool first = true;
  // Arguments are separated by zero bytes and the first is the program itself: "app", "-x", "a b"
  // yields "-x" and "a b".
  while (std::getline(in, arg, '\0')) {
    if (!first) launch.args.push_back(arg);
    first = false;
  }
  std::error_code error;
  launch.cwd = fs::current_path(error).string();
  return launch;
}

}  // namespace vornu::shell::gtk
