/*
 * Checks how the analytics state record is read from JSON, written back, loaded from disk and
 * saved. Decoding and encoding are tested on plain strings; loading and saving work on real files
 * in a temporary folder made for each test. Saved bytes are compared with encode_persisted_state,
 * which ties the disk tests to the format tests. A load ends as missing, loaded or unusable, while
 * a failed save gives a message. Saving writes a sibling file ending in .next and then renames it
 * over the target, so several tests place or look for that sibling by name.
 */
#include "analytics/persisted_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/atomic_write_death.h"
#include "support/temp_dir.h"

namespace vornu::analytics {
namespace {

using vornu::testing::read_file;
using vornu::testing::TempDir;
using vornu::testing::write_file;

// Twenty-six letters and six digits make 32 characters. The decoder does not insist on that shape:
// the short-array row below loads the epoch "x".
const std::string kPersistedStateEpoch = "abcdefghijklmnopqrstuvwxyz012345";

// The other three fields keep their defaults, which encode as first_seen false and two nulls, so a
// test sets only what it is about.
Persisted enabled_with_epoch() {
  Persisted p;
  p.enabled = true;
  p.epoch = kPersistedStateEpoch;
  return p;
}

// The text is a std::string, not a literal, because some rows join the epoch into their JSON.
struct DecodeRow {
  const char* what;
  std::string text;
  std::optional<Persisted> expected;  // nullopt: unusable
};

// Two shapes decode: an object with its keys in any order, and an array with the values in the
// order enabled, epoch, first_seen, observed_version, pending_update. A field left out takes its
// default. Null counts as absent for the optional fields but is refused for the two booleans. An
// unknown key is refused at the top level yet skipped inside pending_update, and a repeated key is
// refused at both levels.
TEST(PersistedState, DecodeTable) {
  Persisted full = enabled_with_epoch();
  full.first_seen = true;
  full.observed_version = "0.1.47";
  full.pending_update = PendingUpdate{"0.1.48", "0.1.47"};
  Persisted only_enabled_epoch = enabled_with_epoch();
  // An array may stop early: [true,"x"] fills enabled and epoch, and the last three fields stay at
  // their defaults.
  Persisted two_of_array;
  two_of_array.enabled = true;
  two_of_array.epoch = "x";

  // Lengths differ by level. The outer array may hold from none to five values, and six are
  // refused. The pending_update array must hold exactly two, target first and then previous, so
  // one or three are refused. White space around the value is accepted, but white space alone or a
  // leading byte-order mark makes the text unusable.
  const std::vector<DecodeRow> rows = {
      {"the written form", R"({"enabled":true,"epoch":")" + kPersistedStateEpoch +
                               R"(","first_seen":true,"observed_version":"0.1.47","pending_update":{"target":"0.1.48","previous":"0.1.47"}})",
       full},
      {"enabled false alone", R"({"enabled":false})", Persisted{}},
      {"an empty object", "{}", Persisted{}},
      {"enabled and epoch only", R"({"epoch":")" + kPersistedStateEpoch + R"(","enabled":true})", only_enabled_epoch},
      {"white space around", " \t\r\n{\"enabled\":false}\n ", Persisted{}},
      {"nulls for optional values", R"({"enabled":false,"epoch":null,"observed_version":null,"pending_update":null})",
       Persisted{}},
      {"record as an array", R"([true,")" + kPersistedStateEpoch + R"(",true,"0.1.47",["0.1.48","0.1.47"]])", full},
      {"a short array", R"([true,"x"])", two_of_array},
      {"an empty array", "[]", Persisted{}},
      {"pending_update as an array", R"({"pending_update":["0.1.48","0.1.47"]})",
       Persisted{false, std::nullopt, false, std::nullopt, PendingUpdate{"0.1.48", "0.1.47"}}},
      {"an extra member inside pending_update is skipped",
       R"({"pending_update":{"target":"0.1.48","note":[1,2],"previous":"0.1.47"}})",
       Persisted{false, std::nullopt, false, std::nullopt, PendingUpdate{"0.1.48", "0.1.47"}}},
      {"an unknown top-level key", R"({"enabled":false,"extra":null})", std::nullopt},
      {"a string for enabled", R"({"enabled":"true"})", std::nullopt},
      {"null for first_seen", R"({"first_seen":null})", std::nullopt},
      {"null for enabled", R"({"enabled":null})", std::nullopt},
      {"a number for epoch", R"({"epoch":5})", std::nullopt},
      {"a repeated key", R"({"enabled":false,"enabled":false})", std::nullopt},
      {"a repeated key inside pending_update",
       R"({"pending_update":{"target":"a","target":"b","previous":"c"}})", std::nullopt},
      {"a second value after the object", R"({"enabled":false} {})", std::nullopt},
      {"pending_update without previous", R"({"pending_update":{"target":"0.1.48"}})", std::nullopt},
      {"pending_update with a number", R"({"pending_update":{"target":"0.1.48","previous":1}})", std::nullopt},
      {"pending_update array of one", R"({"pending_update":["0.1.48"]})", std::nullopt},
      {"pending_update array of three", R"({"pending_update":["a","b","c"]})", std::nullopt},
      {"pending_update a string", R"({"pending_update":"0.1.48"})", std::nullopt},
      {"an array of six", R"([false,null,false,null,null,null])", std::nullopt},
      {"a wrong type in the array", R"([false,null,"no"])", std::nullopt},
      {"a bare value", "true", std::nullopt},
      {"an empty file", "", std::nullopt},
      {"spaces only", "   ", std::nullopt},
      {"a byte-order mark", "\xEF\xBB\xBF{\"enabled\":false}", std::nullopt},
      {"truncated", R"({"enabled":fal)", std::nullopt},
  };
  for (const auto& row : rows) {
    auto decoded = decode_persisted_state(row.text);
    if (row.expected) {
      // An ASSERT is needed here because the next line dereferences the result, which is valid
      // only after a successful decode. A wrongly accepted row is merely recorded, and the loop
      // goes on.
      ASSERT_TRUE(decoded) << row.what << ": " << decoded.error();
      EXPECT_EQ(*decoded, *row.expected) << row.what;
    } else {
      EXPECT_FALSE(decoded) << row.what;
    }
  }
}

// Unset optional values are written as null, not left out, so the five keys appear in the same
// order whatever the record holds.
TEST(PersistedState, WritesExactlyFiveKeysCompactly) {
  EXPECT_EQ(encode_persisted_state(Persisted{}),
            R"({"enabled":false,"epoch":null,"first_seen":false,"observed_version":null,"pending_update":null})");
  Persisted p = enabled_with_epoch();
  p.observed_version = "0.1.48-测试";
  p.pending_update = PendingUpdate{"0.2.0", "0.1.\"48"};
  EXPECT_EQ(encode_persisted_state(p), R"({"enabled":true,"epoch":")" + kPersistedStateEpoch +
                                           R"(","first_seen":false,"observed_version":"0.1.48-测试","pending_update":{"target":"0.2.0","previous":"0.1.\"48"}})");
}

// The same path is loaded three times as its content changes, so each call has to look at the disk
// again. An absent file is told apart from one that exists but does not decode, such as the lone
// brace.
TEST(PersistedState, LoadOutcomes) {
  TempDir dir;
  EXPECT_EQ(load_persisted_state(dir / "analytics-state.json").outcome, LoadOutcome::missing);
  write_file(dir / "analytics-state.json", R"({"enabled":false})");
  auto loaded = load_persisted_state(dir / "analytics-state.json");
  EXPECT_EQ(loaded.outcome, LoadOutcome::loaded);
  EXPECT_EQ(loaded.record, Persisted{});
  write_file(dir / "analytics-state.json", "{");
  EXPECT_EQ(load_persisted_state(dir / "analytics-state.json").outcome, LoadOutcome::unusable);
  // A folder where the file should be cannot be read.
  std::filesystem::create_directories(dir / "folder.json");
  EXPECT_EQ(load_persisted_state(dir / "folder.json").outcome, LoadOutcome::unusable);
}

// Neither "nested" nor "deeper" exists beforehand, so the first save also shows that the whole
// chain of parent folders is created. The .next file must be gone afterwards because the rename
// turned it into the target.
TEST(PersistedState, SaveWritesThroughTheTemporaryFileAndRoundTrips) {
  TempDir dir;
  const auto path = dir / "nested" / "deeper" / "analytics-state.json";
  Persisted p = enabled_with_epoch();
  p.pending_update = PendingUpdate{"0.2.0", "0.1.48"};
  ASSERT_TRUE(save_analytics_state(p, path));
  EXPECT_EQ(read_file(path), encode_persisted_state(p));
  EXPECT_FALSE(std::filesystem::exists(dir / "nested" / "deeper" / "analytics-state.next"));
  auto loaded = load_persisted_state(path);
  ASSERT_EQ(loaded.outcome, LoadOutcome::loaded);
  EXPECT_EQ(loaded.record, p);
  // A stale temporary file from an earlier failure is overwritten.
  write_file(dir / "nested" / "deeper" / "analytics-state.next", "garbage");
  ASSERT_TRUE(save_analytics_state(Persisted{}, path));
  // Comparing the whole file would reveal any bytes left over from the stale temporary text or
  // from the longer record saved before.
  EXPECT_EQ(read_file(path), encode_persisted_state(Persisted{}));
}

// The second save is cut off before its rename. Only the rename replaces the target, so a load
// must still give the first record, with its epoch, and not the default one.
TEST(PersistedStateDeathTest, DyingBeforeTheRenameKeepsTheOldStateAndTheFileIsPrivate) {
  // With a mask of 022 a plainly created file would get 0644 and a folder 0755, so the 0600 and
  // 0700 expected below must come from the save itself. The mask belongs to the whole process,
  // which is why it is put back at the end.
  const mode_t old_mask = ::umask(022);
  TempDir dir;
  const auto path = dir / "data" / "analytics-state.json";
  ASSERT_TRUE(save_analytics_state(enabled_with_epoch(), path));
  testing::expect_death_between_write_and_rename([&] { (void)save_analytics_state(Persisted{}, path); });
  EXPECT_EQ(load_persisted_state(path).record, enabled_with_epoch());
  struct stat file {}, folder {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  ASSERT_EQ(::stat((dir / "data").c_str(), &folder), 0);
  // st_mode also carries the file type, so only the nine permission bits are compared.
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  ::umask(old_mask);
}

// There are two messages: one for having no usable path at all, the other for a file system step
// that failed on a usable path.
TEST(PersistedState, SaveFailures) {
  TempDir dir;
  EXPECT_EQ(save_analytics_state(Persisted{}, std::nullopt).error(), "Analytics preferences are unavailable");
  // A bare file name has an empty parent path. It is treated like a missing path, not written to
  // the current folder.
  EXPECT_EQ(save_analytics_state(Persisted{}, std::filesystem::path("analytics-state.json")).error(),
            "Analytics preferences are unavailable");

  // The folder cannot be created: a file stands where it should be.
  write_file(dir / "blocked", "x");
  EXPECT_EQ(save_analytics_state(Persisted{}, dir / "blocked" / "analytics-state.json").error(),
            "Could not save analytics preference");

  // The temporary file cannot be written: a folder stands where it should be.
  std::filesystem::create_directories(dir / "a" / "analytics-state.next");
  write_file(dir / "a" / "analytics-state.json", "old");
  EXPECT_EQ(save_analytics_state(Persisted{}, dir / "a" / "analytics-state.json").error(),
            "Could not save analytics preference");
  // The failure comes before the rename, so the target was never opened for writing and keeps its
  // old text.
  EXPECT_EQ(read_file(dir / "a" / "analytics-state.json"), "old");

  // The rename fails: the target is a non-empty folder. The temporary file stays.
  std::filesystem::create_directories(dir / "b" / "analytics-state.json" / "inside");
  EXPECT_EQ(save_analytics_state(Persisted{}, dir / "b" / "analytics-state.json").error(),
            "Could not save analytics preference");
  // The record was complete in the temporary file before the rename was tried, so the leftover
  // holds the full encoding. A later save simply overwrites such a leftover, as the round-trip
  // test shows.
  EXPECT_EQ(read_file(dir / "b" / "analytics-state.next"), encode_persisted_state(Persisted{}));
}

}  // namespace
}  // namespace vornu::analytics
