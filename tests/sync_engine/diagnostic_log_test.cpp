/*
 * Checks how a diagnostic event becomes one JSON line in the log: its details are sanitized, old
 * lines are dropped by age, and the new line is added at the end. Retention looks at the first
 * line's stamp and rewrites the log through a temporary file only if that stamp is too old or
 * unreadable. The other tests disturb these steps with threads, a dying process, a blocked
 * temporary file, a broken lock, a full disk and a torn last line, and check which lines remain.
 * Tests where age matters set the bed's clock first, since both the stamp and the cutoff come from
 * it.
 */
#include "sync_engine/diagnostic_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "common/text.h"
#include "engine_testbed.h"
#include "support/atomic_write_death.h"
#include "support/scoped_mount.h"

namespace vornu::engine_tests {
namespace {

using sync_engine::record_diagnostic_event;

// In seconds, while the bed's clock takes milliseconds. The window is three days: 1000000 - 3 *
// 86400 = 740800.
constexpr std::int64_t kLogNow = 1'000'000;  // the cutoff is 740800

// Takes the stamp as raw JSON, so that a case chooses between a string ("\"900000\"") and a number
// ("900000").
std::string line(std::string_view stamp_json) { return "{\"timestamp\":" + std::string(stamp_json) + "}"; }

struct RetentionCase {
  const char* name;
  std::string before;
  std::string kept;  // the content before the new record
};

// A first line stamped 740800 or later leaves the whole log as it is, even a 740799 line after it.
// Otherwise every line is judged by itself: stamps below the cutoff and lines without a readable
// stamp go. Text that is not UTF-8 stops the rewrite, and the new record is still added.
TEST(DiagnosticLog, RetentionKeepsTheWindowDecidedByTheFirstLine) {
  const std::string old = line("\"740799\"");
  const std::string edge = line("\"740800\"");
  const std::string fresh = line("\"900000\"");
  const RetentionCase cases[] = {
      {"first line at the cutoff protects older lines", edge + "\n" + old + "\n", edge + "\n" + old + "\n"},
      {"first line too old: rewrite keeps the window", old + "\n" + edge + "\n" + fresh + "\n",
       edge + "\n" + fresh + "\n"},
      {"empty file", "", ""},
      {"first line not JSON", "garbage\n" + fresh + "\n{\"x\":1}\n", fresh + "\n"},
      {"CRLF lines come back with LF", old + "\r\n" + fresh + "\r\n", fresh + "\n"},
      {"last line without a line feed", old + "\n" + fresh, fresh + "\n"},
      {"timestamp forms", old + "\n" + line("900000") + "\n" + line("\"+900000\"") + "\n" + line("-1") + "\n" +
                              line("900000.0") + "\n" + line("9e5") + "\n" + line("\" 900000\"") + "\n" +
                              line("\"\"") + "\n" + line("\"+\"") + "\n",
       line("900000") + "\n" + line("\"+900000\"") + "\n"},
      {"first line not UTF-8: left alone", "\xff" + old + "\n", "\xff" + old + "\n"},
      {"later line not UTF-8: left alone", old + "\n\xff\n", old + "\n\xff\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Testbed bed;
    // The extra 999 ms must be cut off, not rounded up: a clock of 1000001 would move the cutoff
    // to 740801 and lose the line that sits exactly on the edge.
    bed.clock->set_unix_millis(kLogNow * 1000 + 999);
    testing::write_file(bed.log_path(), c.before);
    // This neighbouring file must be gone after the record in every case, also in those where the
    // log itself is not rewritten.
    testing::write_file(bed.data_dir() / "pelmarinth-diagnostic.jsonl.1", "old");
    record_diagnostic_event(bed.app, "e", json::Json(nullptr));
    const std::string content = testing::read_file(bed.log_path());
    // The record's keys come out in alphabetical order and its stamp is a string, so the whole
    // line can be compared as text.
    EXPECT_EQ(content, c.kept + R"({"details":null,"event":"e","timestamp":"1000000"})" + "\n");
    EXPECT_FALSE(std::filesystem::exists(bed.data_dir() / "pelmarinth-diagnostic.jsonl.1"));
    EXPECT_FALSE(std::filesystem::exists(bed.data_dir() / "pelmarinth-diagnostic.jsonl.tmp"));
  }
}

TEST(DiagnosticLog, ClockBefore1970WritesZero) {
  Testbed bed;
  // Ten seconds before the epoch counts as 0. The cutoff has to stop at 0 as well: 0 - 259200
  // wrapped around in unsigned arithmetic would exceed any real stamp, and the old line would be
  // dropped.
  bed.clock->set_unix_millis(-10'000);
  testing::write_file(bed.log_path(), line("0") + "\n");
  record_diagnostic_event(bed.app, "e", json::Json(true));
  EXPECT_EQ(testing::read_file(bed.log_path()), line("0") + "\n" + R"({"details":true,"event":"e","timestamp":"0"})" +
                                                    "\n");
}

TEST(DiagnosticLog, ConcurrentWritersGiveWholeLines) {
  Testbed bed;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing it; the bed is
    // shared, so all writers meet on one log.
    threads.emplace_back([&bed, t] {
      for (int i = 0; i < 40; ++i) {
        // Each thread fills its text with its own letter, so a line mixed from two writers shows
        // up as a wrong text or as unreadable JSON.
        json::Json details = {{"thread", t}, {"i", i}, {"text", std::string(300, static_cast<char>('a' + t))}};
        record_diagnostic_event(bed.app, "concurrent", std::move(details));
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto records = bed.log_records();
  ASSERT_EQ(records.size(), 320u);
  std::map<int, int> per_thread;
  for (const auto& r : records) {
    const int t = r.at("details").at("thread").get<int>();
    EXPECT_EQ(r.at("details").at("text").get<std::string>(), std::string(300, static_cast<char>('a' + t)));
    ++per_thread[t];
  }
  for (int t = 0; t < 8; ++t) EXPECT_EQ(per_thread[t], 40);
}

// A sensitive word is matched inside a key and without regard to case, so "accessToken" and
// "secretive" both go, together with their values. Objects within nested arrays are searched too,
// and one that loses all its keys stays as {}.
TEST(DiagnosticLog, SanitizerDropsSensitiveKeysAtEveryDepthAndCutsLongTexts) {
  Testbed bed;
  auto details = json::parse(R"({"notes":1,"Note":2,"accessToken":3,"client_secret":4,"Authorization":5,)"
                             R"("credentials":6,"Keep":{"list":[{"refresh_token":1,"OK":2},[{"note":0}],7]},)"
                             R"("inner":{"secretive":1}})");
  ASSERT_TRUE(details.has_value());
  record_diagnostic_event(bed.app, "Sensitive-Name_1", *details);
  const std::string content = testing::read_file(bed.log_path());
  // Compared only up to the stamp, because this test does not set the clock.
  EXPECT_EQ(content.substr(0, content.find(",\"timestamp\"")),
            R"({"details":{"Keep":{"list":[{"OK":2},[{}],7]},"inner":{}},"event":"Sensitive-Name_1")");

  const std::string exact(2000, 'x');
  const std::string longer(2001, 'y');
  std::string chinese;
  // The limit of 2000 counts characters, not bytes: these 1000 take 3000 bytes in UTF-8 and pass
  // uncut. The 2001 characters below are cut to 2000 plus the ellipsis, which makes 2001 again.
  for (int i = 0; i < 1000; ++i) chinese += "中";
  EXPECT_EQ(sync_engine::sanitize_diagnostic_value(json::Json(exact)), json::Json(exact));
  EXPECT_EQ(sync_engine::sanitize_diagnostic_value(json::Json(longer)),
            json::Json(std::string(2000, 'y') + "\u2026"));
  EXPECT_EQ(sync_engine::sanitize_diagnostic_value(json::Json(chinese)), json::Json(chinese));
  std::string chinese_long = chinese + chinese + "中";
  EXPECT_EQ(text::count_scalars(
                sync_engine::sanitize_diagnostic_value(json::Json(chinese_long)).get<std::string>()),
            2001u);
  EXPECT_EQ(sync_engine::sanitize_diagnostic_value(json::Json::array({json::Json(longer), 5})),
            json::Json::array({json::Json(std::string(2000, 'y') + "\u2026"), 5}));
  EXPECT_EQ(sync_engine::redact_diagnostic_keys("MixedCase", 1), std::make_pair(std::string("MixedCase"), json::Json(1)));
  EXPECT_EQ(sync_engine::redact_diagnostic_keys("TOKEN", 1), std::nullopt);
}

TEST(DiagnosticLog, DeletedFolderIsCreatedAgain) {
  Testbed bed;
  record_diagnostic_event(bed.app, "first", nullptr);
  // A log file kept open between records would take the second event into the deleted file, and
  // nothing would appear at the path.
  std::filesystem::remove_all(bed.data_dir());
  record_diagnostic_event(bed.app, "second", nullptr);
  EXPECT_EQ(bed.log_events(), std::vector<std::string>{"second"});
}

// A process that dies while the log is rewritten leaves the old log whole.
TEST(DiagnosticLogDeathTest, DyingDuringTheRewriteKeepsTheOldLog) {
  // GoogleTest runs suites whose names end in DeathTest before the others, so this one comes ahead
  // of the test that starts threads.
  Testbed bed;
  bed.clock->set_unix_millis(kLogNow * 1000);
  // The first line is far below the cutoff, which forces the rewrite; with a fresh one the record
  // would only be appended and there would be no rename to die before.
  const std::string before = line("\"1\"") + "\n" + line("\"900000\"") + "\n";
  testing::write_file(bed.log_path(), before);
  testing::expect_death_between_write_and_rename([&] { record_diagnostic_event(bed.app, "e", nullptr); });
  EXPECT_EQ(testing::read_file(bed.log_path()), before);
  // A leftover temporary file is overwritten by the next rewrite.
  record_diagnostic_event(bed.app, "e", nullptr);
  EXPECT_EQ(testing::read_file(bed.log_path()),
            line("\"900000\"") + "\n" + R"({"details":null,"event":"e","timestamp":"1000000"})" + "\n");
  EXPECT_FALSE(std::filesystem::exists(bed.data_dir() / "pelmarinth-diagnostic.jsonl.tmp"));
}

TEST(DiagnosticLog, FailedRewriteLeavesTheLogAsItWas) {
  Testbed bed;
  bed.clock->set_unix_millis(kLogNow * 1000);
  const std::string before = line("\"1\"") + "\n";
  testing::write_file(bed.log_path(), before);
  // The temporary file's place is taken by a folder that cannot be replaced.
  testing::write_file(bed.data_dir() / "pelmarinth-diagnostic.jsonl.tmp" / "keep", "x");
  // Retention fails but the event is not lost: the expired line stays and the new record follows
  // it.
  record_diagnostic_event(bed.app, "e", nullptr);
  EXPECT_EQ(testing::read_file(bed.log_path()),
            before + R"({"details":null,"event":"e","timestamp":"1000000"})" + "\n");
}

// The lock is the application's: another handle in the same process still logs.
TEST(DiagnosticLog, BrokenLockDropsEveryLaterEventOfItsApplication) {
  Testbed bed;
  record_diagnostic_event(bed.app, "before", nullptr);
  bed.app.locks->diagnostic_log.mark_broken();
  // Two calls, to show that the lock stays broken: neither the first event after the break nor the
  // next is written.
  record_diagnostic_event(bed.app, "after", nullptr);
  record_diagnostic_event(bed.app, "later", nullptr);
  EXPECT_EQ(bed.log_events(), std::vector<std::string>{"before"});

  Testbed other;
  record_diagnostic_event(other.app, "elsewhere", nullptr);
  EXPECT_EQ(other.log_events(), std::vector<std::string>{"elsewhere"});
}

// Reads a whole number, or a string of digits with an optional plus, up to 2^64 - 1. One more than
// that overflows and gives no stamp, as do signs, fractions, null, a line that is not an object
// and text after the object. A rewrite drops lines that give no stamp.
TEST(DiagnosticLog, LineTimestamp) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {R"({"timestamp":"12"})", 12},
      {R"(  {"timestamp":"+12"}  )", 12},
      {R"({"timestamp":18446744073709551615})", 18446744073709551615ull},
      {R"({"timestamp":"18446744073709551616"})", std::nullopt},
      {R"({"timestamp":"-1"})", std::nullopt},
      {R"({"timestamp":"1.5"})", std::nullopt},
      {R"({"timestamp":1.5})", std::nullopt},
      {R"({"timestamp":null})", std::nullopt},
      {R"({"other":1})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"timestamp":"1"} x)", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(sync_engine::diagnostic_line_timestamp(text), expected) << text;
  }
}

// A full disk: the record that does not fit is not left half-written for the next one
// to be glued onto; the records before and after it stay whole lines.
TEST(DiagnosticLog, RecordThatDoesNotFitOnAFullDiskLeavesNoTornLine) {
  Testbed bed;
  auto disk = testing::ScopedMount::tmpfs(bed.data_dir(), 16 * 1024);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  // Written before the disk is filled, so that the log already owns a page whose free rest can
  // take a short record.
  record_diagnostic_event(bed.app, "before", json::Json::object());
  testing::fill_file_system(bed.data_dir());
  // About 6 KB of text: more than the log's last page still holds.
  const std::string text(2000, 'x');  // the longest text a record keeps
  record_diagnostic_event(bed.app, "too_long", json::Json{{"a", text}, {"b", text}, {"c", text}});
  // Fits only if the failed record's bytes were taken back from the log's page.
  record_diagnostic_event(bed.app, "after", json::Json{{"n", 1}});
  EXPECT_EQ(bed.log_events(), (std::vector<std::string>{"before", "after"}));
  const std::string content = testing::read_file(bed.log_path());
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
}

// A record torn by a process that died mid-write: the next record starts on a line of
// its own, so it is read back whole.
TEST(DiagnosticLog, RecordAfterATornTailStartsOnItsOwnLine) {
  Testbed bed;
  bed.clock->set_unix_millis(kLogNow * 1000);
  // Stamped with the current time, so no rewrite happens; a rewrite would drop the torn tail,
  // which has no readable stamp. Here the tail stays and is merely ended with a line feed.
  const std::string whole = R"({"details":null,"event":"a","timestamp":"1000000"})";
  testing::write_file(bed.log_path(), whole + "\n{\"details\":{\"te");
  record_diagnostic_event(bed.app, "b", json::Json(nullptr));
  EXPECT_EQ(testing::read_file(bed.log_path()),
            whole + "\n{\"details\":{\"te\n" + R"({"details":null,"event":"b","timestamp":"1000000"})" + "\n");
}

}  // namespace
}  // namespace vornu::engine_tests
