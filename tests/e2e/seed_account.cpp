#include "seed_account.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vornu::testing {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Callers append "T" and a time to this text or use it alone as an all-day date, so the zero
// padding must stay.
std::string date_text(year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

// Goes through sys_days because year_month_day has no arithmetic in days; the serial day count
// carries over month and year ends. From 2024-02-28 an offset of 2 gives 2024-03-01.
year_month_day shifted(year_month_day today, int offset) { return year_month_day{sys_days{today} + days{offset}}; }

// One task of the table. `due` and `done` count days from today; a time of "" is a
// date without a time, as Google keeps most dues.
struct SeedTask {
  // Rows are filled by position, so a row that skips a field writes std::nullopt or "" in its
  // place, and reordering the members would change what the table means. `time` and `notes` may be
  // empty but not null, since seed_account reads their first character.
  const char* title;
  std::optional<int> due = std::nullopt;
  const char* time = "";
  const char* notes = "";
  std::optional<int> done = std::nullopt;  // completed this many days ago
  // Counted from 0, while task ids count from 1: parent 1 in e2e-home is the task e2e-home-2. The
  // default -1 keeps the task at the top level.
  int parent = -1;                          // index of the parent within the list's table
};

struct SeedList {
  const char* id;
  const char* title;
  std::vector<SeedTask> tasks;
};

// Row order matters twice: the index gives the task its id, and `parent` points to an index. A row
// inserted in the middle renames the tasks after it and can leave `parent` values pointing at the
// wrong row, so new rows fit best at the end of a list. Parents stand before their subtasks.
std::vector<SeedList> seed_lists() {
  return {
      {"e2e-home", "Home",
       {
           {"Water the plants"},
           {"Fix the leaking kitchen tap", 1, "", "Washer size 1/2\". The spare parts are in the blue box."},
           {"Buy a new washer", 0, "", "", std::nullopt, 1},
           {"Call the plumber if it still drips", 3, "18:00", "", std::nullopt, 1},
           {"Pay the electricity bill", -2, "", "Account 4471-20"},
           {"Clean the balcony", std::nullopt, "", "", 3},
           {"Replace the hallway bulb", std::nullopt, "", "", 12},
           {"Defrost the freezer", std::nullopt, "", "", 45},
           {"给猫咪预约疫苗", 6, "10:30", "宠物医院：周六上午营业"},
       }},
      {"e2e-inbox", "Inbox",
       {
           {"Reply to Anna about the weekend"},
           {"Renew passport", 14, "", "Photos: 2 pieces, 35×45 mm.\nBring the old passport."},
           {"Book a dentist appointment", 2, "09:15"},
           {"整理桌面文件", std::nullopt, "", "只保留本月的项目文件夹"},
           {"Back up the laptop", std::nullopt, "", "", 2},
           {"Sort out old receipts", std::nullopt, "", "", 35},
       }},
      {"e2e-reading", "Reading list",
       {
           {"The Pragmatic Programmer", std::nullopt, "", "Chapters 4 to 7 left"},
           {"《三体》第二部", 20},
           {"Designing Data-Intensive Applications", std::nullopt, "", "Borrowed from Li Wei — return in January"},
           {"Chapter 5: Replication", std::nullopt, "", "", 5, 2},
           {"Chapter 6: Partitioning", std::nullopt, "", "", std::nullopt, 2},
           {"Thinking, Fast and Slow", std::nullopt, "", "", 40},
       }},
      {"e2e-work", "Work",
       {
           {"Prepare the quarterly report", 2, "", "Numbers from finance arrive on Monday."},
           {"Collect the sales figures", 1, "", "", std::nullopt, 0},
           {"Draft the summary slides", 2, "14:00", "", std::nullopt, 0},
           {"Review Tom's pull request", 0, "16:30"},
           {"Update the onboarding document", 9},
           {"Plan the team offsite agenda", 5, "", "Venue options:\n1. Lakeside hotel\n2. City conference centre"},
           {"Send the meeting notes", std::nullopt, "", "", 1},
           {"Archive last year's tickets", std::nullopt, "", "", 31},
           {"客户回访电话", -1, "11:00", "王经理：138 0000 0000"},
       }},
      {"e2e-fitness", "健身计划",
       {
           {"晨跑 5 公里", 0, "07:00"},
           {"买一双新跑鞋", 4},
           {"预约游泳课", std::nullopt, "", "", 8},
           {"记录本周体重", std::nullopt, "", "", 50},
           {"Stretching routine", 1, "", "10 minutes after every run"},
       }},
      {"e2e-travel", "旅行计划",
       {
           {"春节回家的火车票", 10, "", "12306 提前 15 天开售"},
           {"订酒店", 12, "", "", std::nullopt, 0},
           {"准备给父母的礼物", 18, "", "", std::nullopt, 0},
           {"Check the visa requirements for Japan", std::nullopt, "", "Embassy website, section \"short stays\""},
           {"兑换日元", std::nullopt, "", "", 6},
           {"整理上次旅行的照片", std::nullopt, "", "", 70},
       }},
      {"e2e-shopping", "购物清单",
       {
           {"牛奶", 0},
           {"鸡蛋"},
           {"Olive oil"},
           {"洗衣液", std::nullopt, "", "要无香型的"},
           {"Coffee beans", std::nullopt, "", "", 1},
           {"电池 AA × 8", std::nullopt, "", "", 20},
           {"Birthday card for Mia", 8},
       }},
  };
}

// Positions are strings, so the zeros make text order agree with number order: without them "10"
// would sort before "2". Twenty digits and the terminator fit the 24 bytes.
std::string position(int n) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%020d", n);
  return buf;
}

}  // namespace

year_month_day local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted: 124 and 4 mean May 2024.
  return year_month_day{std::chrono::year{local.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                        std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
}

// A count of zero or less still adds the list, but leaves it empty.
void seed_long_list(FakeTasksApi& tasks, int count, year_month_day today) {
  tasks.add_list("e2e-long", "Long list");
  // Bounds the due days below, so that each one exists in the current month.
  const unsigned last_day = static_cast<unsigned>(year_month_day{today.year() / today.month() / std::chrono::last}.day());
  for (int i = 0; i < count; ++i) {
    char title[48];
    std::snprintf(title, sizeof title, "Long task %04d", i + 1);
    nlohmann::ordered_json task{{"kind", "tasks#task"},
                                {"id", "e2e-long-" + std::to_string(i + 1)},
                                {"title", title},
                                {"updated", date_text(shifted(today, -1)) + "T08:00:00.000Z"},
                                {"position", position(i)}};
    // With i counted from 0, this picks tasks 4, 15, 26 and so on. The patterns for notes, due
    // dates and completion run independently, so a task can match several: task 50 (i = 49) is
    // both due and completed.
    if (i % 11 == 3) task["notes"] = "Notes of long task " + std::to_string(i + 1);
    if (i % 7 == 0) {
      // Each due task takes the next day, and the remainder wraps at the month's end: i = 0 gives
      // day 1, i = 7 day 2, and in a 30-day month i = 210 gives 1 + 30 % 30 = 1 again.
      const unsigned day = 1 + static_cast<unsigned>(i / 7) % last_day;
      task["due"] = date_text(year_month_day{today.year(), today.month(), std::chrono::day{day}}) + "T00:00:00.000Z";
    }
    if (i % 10 == 9) {
      task["status"] = "completed";
      task["completed"] = date_text(shifted(today, -1)) + "T09:00:00.000Z";
    } else {
      task["status"] = "needsAction";
    }
    tasks.add_task("e2e-long", std::move(task));
  }
}

void seed_account(FakeTasksApi& tasks, FakeCalendarApi& calendar, year_month_day today) {
  for (const auto& list : seed_lists()) {
    tasks.add_list(list.id, list.title);
    // A parent not seen yet starts at 0, so siblings are numbered in table order within their own
    // group. In e2e-home the first two tasks get 0 and 1, the two subtasks of the second also get
    // 0 and 1, and the next top-level task gets 2.
    std::map<int, int> next_position;  // per parent index, -1 for the top level
    for (std::size_t i = 0; i < list.tasks.size(); ++i) {
      const SeedTask& t = list.tasks[i];
      nlohmann::ordered_json task{{"kind", "tasks#task"},
                                  {"id", std::string(list.id) + "-" + std::to_string(i + 1)},
                                  {"title", t.title},
                                  {"updated", date_text(shifted(today, -1)) + "T08:00:00.000Z"},
                                  {"position", position(next_position[t.parent]++)}};
      // The first task keeps the id that the older tests know it by.
      if (i == 0 && std::string(list.id) == "e2e-home") task["id"] = "e2e-home-1";
      // Index 0 is a real parent, as in e2e-work, where two rows name it; testing for `> 0` would
      // turn them into top-level tasks.
      if (t.parent >= 0) {
        task["parent"] = t.parent == 0 && std::string(list.id) == "e2e-home" ? std::string("e2e-home-1")
                                                                             : std::string(list.id) + "-" + std::to_string(t.parent + 1);
      }
      if (*t.notes) task["notes"] = t.notes;
      // The time is written as given and marked Z without conversion; an empty one becomes
      // midnight. With today 2024-05-10, due 3 and "18:00" give 2024-05-13T18:00:00.000Z.
      if (t.due) task["due"] = date_text(shifted(today, *t.due)) + "T" + (*t.time ? std::string(t.time) : "00:00") + ":00.000Z";
      if (t.done) {
        task["status"] = "completed";
        // `done` counts backwards, hence the minus sign.
        task["completed"] = date_text(shifted(today, -*t.done)) + "T09:00:00.000Z";
      } else {
        task["status"] = "needsAction";
      }
      tasks.add_task(list.id, std::move(task));
    }
  }

  calendar.add_calendar(nlohmann::ordered_json{
      {"id", "primary"}, {"summary", "Test User"}, {"primary", true}, {"backgroundColor", "#3a9d78"}, {"selected", true}});
  calendar.add_calendar(nlohmann::ordered_json{
      {"id", "team@group.calendar.google.com"}, {"summary", "Team"}, {"backgroundColor", "#9b6fd0"}, {"selected", true}});

  // Events on fixed days of this month, so that the month grid shows them all.
  const auto day = [&](unsigned d) {
    // The day must exist in whichever month the tests run; the highest one passed below is 27,
    // which even February has.
    return date_text(year_month_day{today.year(), today.month(), std::chrono::day{d}});
  };
  // The offset is fixed at +08:00 to match the named zone, so 09:30 here is 01:30 UTC whatever
  // zone this process runs in.
  const auto timed = [](const std::string& date, const char* time) {
    return nlohmann::ordered_json{{"dateTime", date + "T" + time + ":00+08:00"}, {"timeZone", "Asia/Shanghai"}};
  };
  calendar.add_event("primary", {{"id", "evt-dentist"},
                                 {"status", "confirmed"},
                                 {"summary", "Dentist"},
                                 {"description", "Bring the insurance card"},
                                 {"start", timed(day(9), "09:30")},
                                 {"end", timed(day(9), "10:15")}});
  calendar.add_event("primary", {{"id", "evt-dinner"},
                                 {"status", "confirmed"},
                                 {"summary", "家庭聚餐"},
                                 {"location", "老地方"},
                                 {"start", timed(day(27), "18:30")},
                                 {"end", timed(day(27), "20:30")}});
  // All-day events use `date`, and the Calendar API treats the end day as exclusive: this one
  // covers the 23rd, 24th and 25th.
  calendar.add_event("primary", {{"id", "evt-holiday"},
                                 {"status", "confirmed"},
                                 {"summary", "Winter holiday"},
                                 {"start", {{"date", day(23)}}},
                                 {"end", {{"date", day(26)}}}});
  calendar.add_event("team@group.calendar.google.com", {{"id", "evt-review"},
                                                        {"status", "confirmed"},
                                                        {"summary", "Design review"},
                                                        {"start", timed(day(18), "14:00")},
                                                        {"end", timed(day(18), "15:00")}});
  // 23:30 UTC on the 19th: the 20th in the tests' Asia/Shanghai browser.
  calendar.add_event("team@group.calendar.google.com", {{"id", "evt-lisbon"},
                                                        {"status", "confirmed"},
                                                        {"summary", "Call with the Lisbon office"},
                                                        {"start", {{"dateTime", day(19) + "T23:30:00Z"}}},
                                                        {"end", {{"dateTime", day(20) + "T00:15:00Z"}}}});
  calendar.add_event("team@group.calendar.google.com", {{"id", "evt-offsite"},
                                                        {"status", "confirmed"},
                                                        {"summary", "团队团建"},
                                                        {"start", {{"date", day(12)}}},
                                                        {"end", {{"date", day(14)}}}});
  calendar.add_event("team@group.calendar.google.com", {{"id", "evt-standup"},
                                                        {"status", "confirmed"},
                                                        {"summary", "Sprint planning"},
                                                        {"start", timed(day(2), "10:00")},
                                                        {"end", timed(day(2), "11:00")}});
}

}  // namespace vornu::testing
