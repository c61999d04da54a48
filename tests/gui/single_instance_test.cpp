/*
 * Exercises the hand-over from a later launch to a running one over real Unix sockets, with the
 * runtime folder of each test in a fresh temporary directory. One SingleInstance becomes primary
 * and accepts connections on the test's own thread, while a later launch runs in std::async so
 * that both ends of the conversation can move at once. The primary's reader is driven to Done and
 * finished before the later launch is asked for its outcome. Other tests use raw socket clients to
 * send what a proper launch would not, or change the environment and the folder to see where the
 * socket may live.
 */
#include "shell/gtk/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>

#include "support/temp_dir.h"

namespace vornu::shell::gtk {
namespace {

namespace fs = std::filesystem;

// Reads a hand-over to its end, waiting for the socket between pieces.
HandOverReader::Progress read_to_end(HandOverReader& reader) {
  // Done and Failed are the ways out of this loop. A poll that times out after its 10 seconds is
  // no end, it only leads to another read.
  while (true) {
    const auto progress = reader.read_available();
    if (progress != HandOverReader::Progress::NeedMore) return progress;
    pollfd p{reader.fd(), POLLIN, 0};
    ::poll(&p, 1, 10000);
  }
}

// A raw client of the instance socket, as any local process of this user could be.
int connect_raw(const fs::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed struct and the bound of one less than the array keep sun_path null-terminated.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() : runtime_("XDG_RUNTIME_DIR", dir_.path().string()) {}
  // The order of these two members matters: dir_ is built first, so its path exists when runtime_
  // is set from it, and runtime_ is destroyed before the folder it points to.
  vornu::testing::TempDir dir_;
  vornu::testing::ScopedEnv runtime_;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsArgumentsToTheFirst) {
  SingleInstance first("com.example.app");
  ASSERT_EQ(first.acquire_or_hand_over({}), Result<SingleInstance::Outcome>(SingleInstance::Outcome::Primary));
  // The mask drops the set-id and sticky bits, so what is compared is plain mode 0700.
  EXPECT_EQ(fs::status(dir_ / "vornu").permissions() & fs::perms::all, fs::perms::owner_all);

  auto second = std::async(std::launch::async, [] {
    SingleInstance later("com.example.app");
    // The space and the letters outside ASCII show that arguments travel as separate strings and
    // are neither split nor re-encoded.
    return later.acquire_or_hand_over({{"--flag", "a b", "ünï"}, "/some/where"});
  });
  auto reader = first.accept_one();
  ASSERT_TRUE(reader);
  ASSERT_EQ(read_to_end(*reader), HandOverReader::Progress::Done);
  auto launch = reader->finish();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, (std::vector<std::string>{"--flag", "a b", "ünï"}));
  EXPECT_EQ(launch->cwd, "/some/where");
  // This comes last because get() blocks until the later launch returns, and this thread is the
  // one that has to read its request.
  EXPECT_EQ(second.get(), Result<SingleInstance::Outcome>(SingleInstance::Outcome::HandedOver));
}

TEST_F(SingleInstanceTest, OtherIdentifiersAreOtherInstances) {
  SingleInstance first("com.example.one");
  SingleInstance other("com.example.two");
  ASSERT_EQ(first.acquire_or_hand_over({}), Result<SingleInstance::Outcome>(SingleInstance::Outcome::Primary));
  // Both objects are alive here, so a second Primary can only come from the differing identifier,
  // not from a released claim.
  EXPECT_EQ(other.acquire_or_hand_over({}), Result<SingleInstance::Outcome>(SingleInstance::Outcome::Primary));
}

TEST_F(SingleInstanceTest, AReleasedOrCrashedInstanceLeavesNothingToHandOverTo) {
  {
    SingleInstance first("com.example.app");
    ASSERT_TRUE(first.acquire_or_hand_over({}));
    first.release();  // as before a restart
    // `first` is still in scope, so release() itself must have given up the claim; its destructor
    // has not run yet.
    SingleInstance next("com.example.app");
    EXPECT_EQ(next.acquire_or_hand_over({}), Result<SingleInstance::Outcome>(SingleInstance::Outcome::Primary));
  }
  // A socket file left behind without a lock holder is stale.
  vornu::testing::write_file(dir_ / "vornu" / "com.example.app.sock", "");
  // The path now exists as an empty regular file and nobody holds the lock, since `next` ended
  // with the block above. The file alone must not make this launch look like a later one.
  SingleInstance again("com.example.app");
  EXPECT_EQ(again.acquire_or_hand_over({}), Result<SingleInstance::Outcome>(SingleInstance::Outcome::Primary));
}

TEST_F(SingleInstanceTest, AFolderOthersMayWriteIsRefused) {
  // The mode is set by a separate chmod because the umask would narrow the one that
  // create_directories gives.
  fs::create_directories(dir_ / "vornu");
  ::chmod((dir_ / "vornu").c_str(), 0777);
  SingleInstance first("com.example.app");
  auto outcome = first.acquire_or_hand_over({});
  ASSERT_FALSE(outcome);
  EXPECT_NE(outcome.error().find("not a private folder"), std::string::npos) << outcome.error();
}

TEST_F(SingleInstanceTest, ASilentOrBrokenConnectionNeverWaitsAndNeverBlocksALaterHandOver) {
  SingleInstance first("com.example.app");
  ASSERT_TRUE(first.acquire_or_hand_over({}));
  const fs::path socket = dir_ / "vornu" / "com.example.app.sock";
  // The kernel completes a connect on a listening socket by queueing it, so this returns before
  // accept_one has been called.
  const int silent = connect_raw(socket);
  ASSERT_GE(silent, 0);
  // The silent client is the only one queued, so this accept must be its connection. `quiet` stays
  // open during the whole hand-over below.
  auto quiet = first.accept_one();
  ASSERT_TRUE(quiet);
  // Nothing has come: the reader says so at once instead of waiting for the peer.
  EXPECT_EQ(quiet->read_available(), HandOverReader::Progress::NeedMore);

  auto second = std::async(std::launch::async, [] {
    SingleInstance later("com.example.app");
    return later.acquire_or_hand_over({{"--later"}, "/"});
  });
  auto reader = first.accept_one();
  ASSERT_TRUE(reader);
  ASSERT_EQ(read_to_end(*reader), HandOverReader::Progress::Done);
  EXPECT_EQ(reader->finish()->args, std::vector<std::string>{"--later"});
  EXPECT_EQ(second.get(), Result<SingleInstance::Outcome>(SingleInstance::Outcome::HandedOver));

  // The silent one may still speak, in pieces.
  const std::string head = "{\"args\":[\"x", tail = "\"]}\n";
  // The cut falls inside the string "x", so the first piece is neither valid JSON nor a finished
  // line. Joined, the pieces read {"args":["x"]} and a newline, without a working folder, and that
  // still counts as a launch.
  ASSERT_EQ(::write(silent, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  pollfd p{quiet->fd(), POLLIN, 0};
  // Waiting for the bytes first makes the next NeedMore mean "line not finished" rather than
  // "nothing arrived yet".
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  EXPECT_EQ(quiet->read_available(), HandOverReader::Progress::NeedMore);
  ASSERT_EQ(::write(silent, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  ASSERT_EQ(read_to_end(*quiet), HandOverReader::Progress::Done);
  EXPECT_EQ(quiet->finish()->args, std::vector<std::string>{"x"});
  ::close(silent);

  // A line that is not a launch, or a peer that leaves mid-line, is dropped unanswered.
  for (const std::string sent : {"not json\n", "{\"args\":"}) {
    const int fd = connect_raw(socket);
    ASSERT_GE(fd, 0);
    // Only the sending side is shut down afterwards. The reader then sees the end of the input,
    // which the second text needs as it has no newline, while this end can still receive an
    // answer.
    ASSERT_EQ(::write(fd, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    ::shutdown(fd, SHUT_WR);
    auto broken = first.accept_one();
    ASSERT_TRUE(broken);
    EXPECT_EQ(read_to_end(*broken), HandOverReader::Progress::Failed) << sent;
    broken.reset();  // the caller drops it, closing the connection
    char answer[4];
    // A return of 0 is the end of the stream. It needs the reset above, because the read would
    // otherwise block on the open connection; an answer would give a positive count.
    EXPECT_EQ(::read(fd, answer, sizeof answer), 0) << sent;  // no "ok"
    ::close(fd);
  }
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderAPrivateFolderInTheUsersCacheServes) {
  vornu::testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  // The old fallback name in the shared temporary folder, made first by someone else.
  vornu::testing::ScopedEnv tmp("TMPDIR", dir_.path().string());
  // For user id 1000 the planted file is vornu-1000. The checks below expect the cache folder,
  // whatever stands under this name.
  vornu::testing::write_file(dir_ / ("vornu-" + std::to_string(::getuid())), "planted");
  {
    vornu::testing::ScopedEnv cache("XDG_CACHE_HOME", (dir_ / "cache").string());
    auto dir = SingleInstance::runtime_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, dir_ / "cache" / "vornu");
    EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
    // The test never made the cache folder, so runtime_dir() created both levels, and the parent
    // must be private too.
    EXPECT_EQ(fs::status(dir_ / "cache").permissions() & fs::perms::all, fs::perms::owner_all);
    SingleInstance first("com.example.app");
    EXPECT_EQ(first.acquire_or_hand_over({}), Result<SingleInstance::Outcome>(SingleInstance::Outcome::Primary));
  }
  // With XDG_CACHE_HOME gone the next choice is .cache under HOME, and with HOME gone as well the
  // call must give an error rather than some shared place.
  vornu::testing::ScopedEnv no_cache("XDG_CACHE_HOME", std::nullopt);
  vornu::testing::ScopedEnv home("HOME", (dir_ / "home").string());
  auto dir = SingleInstance::runtime_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, dir_ / "home" / ".cache" / "vornu");
  vornu::testing::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_FALSE(SingleInstance::runtime_dir());
}

}  // namespace
}  // namespace vornu::shell::gtk
