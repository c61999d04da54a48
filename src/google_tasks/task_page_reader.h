#pragma once
// A page of Google's task listing read straight into its records in one walk over the
// text: no tree of values, no second walk, no copy of a string without escapes. It takes
// only the shape Google sends (an object page whose items are objects, their fields
// strings or null, "deleted" a boolean) and gives std::nullopt for anything else, valid
// or not: the general strict reader then decides, with its own message. Whatever it
// accepts, the general reader accepts with the same records.
#include <optional>
#include <string_view>

#include "google_tasks/task_records.h"

namespace vornu::google_tasks {

std::optional<TasksResponse> read_tasks_page_directly(std::string_view body);
std::optional<ListedTasksResponse> read_listed_tasks_page_directly(std::string_view body);

}  // namespace vornu::google_tasks
