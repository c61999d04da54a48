#pragma once
// The front of the four task mutation commands: builds the analytics context,
// refuses a blank title (create), counts the window interaction, sends the create
// attempt, and runs the body on the blocking pool. The caller (the dispatcher, on
// its mutation strand) has decoded the arguments with the decoders of
// mutation_inputs.h and passes the calling window's label.
#include <optional>
#include <string>

#include "common/app_handle.h"
#include "common/json.h"
#include "common/result.h"
#include "sync_engine/mutation_inputs.h"

namespace vornu::sync_engine {

inline constexpr std::string_view kBlankTitleText = "Task title cannot be empty";
// Google refuses longer texts for good, so they are refused before anything is queued.
inline constexpr std::size_t kMaxTitleChars = 1024;
inline constexpr std::size_t kMaxNotesChars = 8192;
inline constexpr std::string_view kLongTitleText = "Task title cannot be longer than 1024 characters";
inline constexpr std::string_view kLongNotesText = "Task notes cannot be longer than 8192 characters";

// Answers the new TaskRecord.
Result<json::OrderedJson> sync_create_task(CreateTaskInput input, std::optional<MutationOptions> options,
                                           std::string window_label, const AppHandle& app);
// Answers the changed TaskRecord.
Result<json::OrderedJson> sync_update_task(UpdateTaskInput input, std::optional<MutationOptions> options,
                                           std::string window_label, const AppHandle& app);
// Answers null.
Result<json::OrderedJson> sync_delete_task(std::string task_list_id, std::string task_id,
                                           std::optional<MutationOptions> options, std::string window_label,
                                           const AppHandle& app);
// Answers the cached TaskRecord, unchanged.
Result<json::OrderedJson> sync_move_task(MoveTaskInput input, std::optional<MutationOptions> options,
                                         std::string window_label, const AppHandle& app);

}  // namespace vornu::sync_engine
