#pragma once
// A realistic account for the browser tests and the preview screenshots: seven
// lists, about fifty tasks (subtasks, notes, completed ones of several ages, due
// dates with and without a time, English and Chinese titles) and two calendars
// with events this month. Dates are counted from `today`, the local date.
#include <chrono>

#include "fakes/fake_google_calendar_api.h"
#include "fakes/fake_google_tasks_api.h"

namespace vornu::testing {

void seed_account(FakeTasksApi& tasks, FakeCalendarApi& calendar, std::chrono::year_month_day today);

// One more list, "e2e-long" ("Long list"), of `count` tasks for the long-list checks:
// every seventh due on a day of this month (so busy days fill the calendar), one in
// ten completed, one in eleven with notes.
void seed_long_list(FakeTasksApi& tasks, int count, std::chrono::year_month_day today);

// Today's date in the process's local time zone.
std::chrono::year_month_day local_today();

}  // namespace vornu::testing
