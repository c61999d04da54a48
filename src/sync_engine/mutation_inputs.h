#pragma once
// The inputs of the task mutations (also the payloads of queued operations), the
// analytics options of a mutation, the analytics context stored with a queued row,
// and their decoders and stored forms.
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace vornu::sync_engine {

struct CreateTaskInput {
  std::string task_list_id;
  std::string title;  // as typed; never trimmed
  std::optional<std::string> notes;
  std::optional<std::string> due;
  std::optional<std::string> parent;    // present (even "") makes a subtask
  std::optional<std::string> previous;  // payload only; the cache does not keep it

  bool operator==(const CreateTaskInput&) const = default;
};

struct UpdateTaskInput {
  std::string task_list_id;
  std::string task_id;
  std::optional<std::string> title;
  std::optional<std::string> notes;
  std::optional<std::string> due;
  std::optional<std::string> status;

  bool operator==(const UpdateTaskInput&) const = default;
};

struct MoveTaskInput {
  std::string task_list_id;
  std::string task_id;
  std::optional<std::string> parent;
  std::optional<std::string> previous;

  bool operator==(const MoveTaskInput&) const = default;
};

struct MutationOptions {
  std::optional<std::string> entry_point;
  bool suppress = false;

  bool operator==(const MutationOptions&) const = default;
};

struct MutationAnalytics {
  std::optional<std::string> epoch;  // absent: analytics off or suppressed
  std::string entry_point;           // "shortcut", "quick_add", "main_button", "task_detail"
  std::string task_kind;             // "task" or "subtask"
  std::string surface;               // "main" or "quick_add"

  bool operator==(const MutationAnalytics&) const = default;
};

// The argument decoders, failing with the reason alone (the dispatcher names the
// command and the key). A record may be an object (exact keys, others skipped) or an
// array of every field in record order. Options: unknown keys, a null suppress, a
// longer array fail.
Result<CreateTaskInput> create_task_input_from_json(const json::Json& value);
Result<UpdateTaskInput> update_task_input_from_json(const json::Json& value);
Result<MoveTaskInput> move_task_input_from_json(const json::Json& value);
Result<MutationOptions> mutation_options_from_json(const json::Json& value);
Result<MutationAnalytics> mutation_analytics_from_json(const json::Json& value);

// The limits of what Google can take, checked before a change is queued: ids (lists,
// tasks, parents, siblings) at most kMaxTaskIdBytes, the list and task ids non-empty, a
// due an RFC 3339 date or date-time (or empty, which clears it), a status
// "needsAction" or "completed". The reason of the first refusal, naming the field, or
// nothing. Stored payloads are not checked again: what is queued stays sendable.
inline constexpr std::size_t kMaxTaskIdBytes = 1024;
std::optional<std::string> create_task_input_refusal(const CreateTaskInput& input);
std::optional<std::string> update_task_input_refusal(const UpdateTaskInput& input);
std::optional<std::string> move_task_input_refusal(const MoveTaskInput& input);
// A required id (taskListId, taskId of a deletion): non-empty, at most kMaxTaskIdBytes.
std::optional<std::string> task_id_refusal(std::string_view id);
// YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS with an optional fraction and Z or ±HH:MM
// (T and Z in either case), each part in its range.
bool is_rfc3339_date_or_date_time(std::string_view text);
// A due as Google and the page read it: an RFC 3339 date-time with its "t" and "z" in
// upper case. Any other text (none, blank, a date) is returned unchanged.
std::optional<std::string> canonical_due(std::optional<std::string> due);

// Stored-text decoders (queue payloads, stored contexts); a parse failure gives
// the reader's text with its line and column.
Result<CreateTaskInput> parse_create_task_payload(std::string_view text);
Result<UpdateTaskInput> parse_update_task_payload(std::string_view text);
Result<MoveTaskInput> parse_move_task_payload(std::string_view text);
Result<MutationAnalytics> parse_mutation_analytics(std::string_view text);

// Stored forms: every field as a member (absent as null), keys in byte order.
json::Json create_task_input_payload(const CreateTaskInput& input);
json::Json update_task_input_payload(const UpdateTaskInput& input);
json::Json move_task_input_payload(const MoveTaskInput& input);
// {"epoch","entry_point","task_kind","surface"} in that order, compact.
std::string mutation_analytics_text(const MutationAnalytics& context);

}  // namespace vornu::sync_engine
