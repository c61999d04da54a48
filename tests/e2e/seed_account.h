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

// Today's date in the process's local time zone.
std::chrono::year_month_day local_today();

}  // namespace vornu::testing
