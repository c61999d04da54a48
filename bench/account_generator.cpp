/*
 * Builds a synthetic account from a shape, and edits a share of an existing account in place. A
 * single random stream seeded by the shape feeds the titles, notes, due dates, nesting and
 * completion in a fixed order, so adding, dropping or moving a draw changes the data generated
 * after it. The editing pass runs its own stream from its own seed, so which tasks it picks
 * depends on that seed, the share and the task order.
 */
#include "account_generator.h"

#include <array>
#include <cstdio>

namespace vornu::bench {
namespace {

// splitmix64: tiny, deterministic, good enough for test data.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits and divides by 2^53, so the result is at least 0 and below 1: a share of
  // 0 never passes a "less than" test and a share of 1 always does.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
  // n must not be zero, since it is the divisor.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

constexpr std::array<const char*, 12> kEnglish = {"Buy groceries",   "Call the dentist", "Review pull request",
                                                  "Pay electricity bill", "Book flights", "Plan team offsite",
                                                  "Write weekly report", "Renew passport", "Fix bike tyre",
                                                  "Prepare slides", "Email landlord", "Water the plants"};
constexpr std::array<const char*, 12> kChinese = {"买菜",         "给牙医打电话", "审阅合并请求", "交电费",
                                                  "订机票",       "安排团队团建", "写周报",       "续签护照",
                                                  "修自行车胎",   "准备幻灯片",   "给房东发邮件", "给植物浇水"};
constexpr std::array<const char*, 6> kNotes = {
    "",
    "Bring the receipt from last time.",
    "记得带上次的收据，顺便问一下保修期。",
    "Steps: 1) check the draft 2) ask Li for numbers 3) send before Friday noon. Keep it under two pages.",
    "会议室已经订好，下午三点开始。需要提前准备投影仪和茶水，并通知所有参会人员。",
    "Link: https://example.com/docs/plan — see section 4 for the budget table and the open questions."};

std::string title_for(Rng& rng, std::size_t n) {
  const bool chinese = rng.unit() < 0.5;
  std::string title = chinese ? kChinese[rng.below(kChinese.size())] : kEnglish[rng.below(kEnglish.size())];
  return title + " #" + std::to_string(n);
}

// Zero-padded to 20 digits so that comparing as text gives numeric order: index 3 becomes
// 00000000000000003000.
std::string position_text(std::size_t index) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%020zu", index * 1000);
  return buf;
}

}  // namespace

Account generate_account(const AccountShape& shape) {
  Rng rng{shape.seed};
  Account account;
  std::size_t serial = 0;
  for (int l = 0; l < shape.lists; ++l) {
    sync_engine::TaskListRecord list;
    list.id = "list-" + std::to_string(l) + "-MTIzNDU2Nzg5MA";
    list.title = (l % 2 == 0 ? "工作 " : "Personal ") + std::to_string(l);
    account.lists.push_back(list);
    // Starts empty for each list, so a subtask's parent is in its own list.
    std::string last_parent;
    for (int t = 0; t < shape.tasks_per_list; ++t) {
      sync_engine::TaskRecord task;
      task.id = "task-" + std::to_string(l) + "-" + std::to_string(t) + "-ZGVmYXVsdA";
      task.task_list_id = list.id;
      task.title = title_for(rng, ++serial);
      // Drawn even when notes_bytes is set, so that accounts differing only in notes_bytes keep
      // the same titles, dates and nesting.
      const std::size_t first_note = rng.below(kNotes.size());
      if (shape.notes_bytes > 0) {
        std::string notes;
        // Whole notes are added until the size is reached, so the result can overshoot but not
        // fall short.
        for (std::size_t n = first_note; notes.size() < shape.notes_bytes; ++n) {
          if (!notes.empty()) notes += '\n';
          notes += kNotes[n % kNotes.size()];
        }
        task.notes = std::move(notes);
      } else if (*kNotes[first_note] != '\0') {
        task.notes = kNotes[first_note];
      }
      // The day runs from 10 to 27, so it needs no padding.
      if (rng.unit() < 0.4) task.due = "2026-12-" + std::to_string(10 + rng.below(18)) + "T00:00:00.000Z";
      task.position = position_text(static_cast<std::size_t>(t));
      // A subtask never becomes last_parent, which keeps nesting one level deep.
      if (!last_parent.empty() && rng.unit() < shape.subtask_share) {
        task.parent = last_parent;
      } else {
        last_parent = task.id;
      }
      if (rng.unit() < shape.completed_share) {
        task.status = "completed";
        task.completed = true;
        // Recent completions, so the archive rule keeps them.
        task.completed_at = "2026-12-0" + std::to_string(1 + rng.below(9)) + "T08:30:00.000Z";
      } else {
        task.status = "needsAction";
      }
      account.tasks.push_back(std::move(task));
    }
  }
  return account;
}

void change_share(Account& account, double share, std::uint64_t seed) {
  Rng rng{seed};
  for (auto& task : account.tasks) {
    // One draw per task, changed or not.
    if (rng.unit() >= share) continue;
    task.title += " (edited)";
    task.notes = std::string("Changed on another device. ") + task.notes.value_or("");
    if (!task.completed) {
      task.status = "completed";
      task.completed = true;
      task.completed_at = "2026-12-14T09:00:00.000Z";
    }
  }
}

}  // namespace vornu::bench
