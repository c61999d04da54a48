/*
 * Checks a create, update, delete or move of a task and hands it to blocking work. Each command
 * builds the analytics context first, create and update then check their texts, and after that the
 * window interaction is counted and the input and context move into a body for
 * run_on_blocking_pool. The blocking functions do the mutation itself. A body's error goes through
 * write_failure_text, and a success becomes the command's JSON answer. A text refused here returns
 * before the interaction is counted and before any body runs.
 */
#include "sync_engine/mutation_commands.h"

#include "sync_engine/cache_database.h"

#include "common/blocking.h"
#include "common/text.h"
#include "sync_engine/local_mutations.h"
#include "sync_engine/null_ports.h"
#include "sync_engine/records.h"

namespace vornu::sync_engine {
namespace {

// The context is built before any check of the input, suppressed or not.
MutationAnalytics build_context(const AppHandle& app, std::string_view window_label,
                                const std::optional<MutationOptions>& options, bool subtask) {
  // Both branches take the same arguments, so a handle without analytics still gets a filled
  // context, with only its epoch absent.
  if (app.analytics) return app.analytics->build_task_analytics_context(app, window_label, options, subtask);
  NullAnalyticsPort off;
  return off.build_task_analytics_context(app, window_label, options, subtask);
}

void count_interaction(const AppHandle& app, const MutationAnalytics& context) {
  if (app.analytics) app.analytics->record_window_interaction(app, context.surface);
}

// Shared ending of the commands that answer a task: body must return a result whose value
// task_record_json accepts.
template <class F>
Result<json::OrderedJson> task_answer(const AppHandle& app, F body) {
  auto outcome = run_on_blocking_pool(app, std::move(body));
  if (!outcome) return fail(write_failure_text(app, std::move(outcome.error())));
  return task_record_json(*outcome);
}

// Characters as Google counts them: Unicode scalar values.
Status check_text_limits(const std::optional<std::string>& title, const std::optional<std::string>& notes) {
  // The limit itself is allowed: 1024 scalars pass, 1025 are refused. An absent text is not
  // measured, so an update may leave out either one.
  if (title && text::count_scalars(*title) > kMaxTitleChars) return fail(std::string(kLongTitleText));
  if (notes && text::count_scalars(*notes) > kMaxNotesChars) return fail(std::string(kLongNotesText));
  return {};
}

}  // namespace

Result<json::OrderedJson> sync_create_task(CreateTaskInput input, std::optional<MutationOptions> options,
                                           std::string window_label, const AppHandle& app) {
  MutationAnalytics context = build_context(app, window_label, options, input.parent.has_value());
  // Tested before the length, so a title of 2000 spaces is refused as blank and not as too long.
  if (text::trim(input.title).empty()) return fail(std::string(kBlankTitleText));
  if (auto within = check_text_limits(input.title, input.notes); !within) return fail(std::move(within.error()));
  count_interaction(app, context);
  // Must stay ahead of the lambda below, which moves context away. At this point the write has not
  // run, so the attempt is sent whether the write then succeeds or fails.
  if (app.analytics) app.analytics->enqueue_task_event(context, app, "vrn_task_create_attempt", json::Json::object());
  // The body owns what it uses: app is copied, input and context are moved in. It is mutable
  // because it moves them out again, so it can be run with its data only once.
  return task_answer(app, [app, input = std::move(input), context = std::move(context)]() mutable {
    return sync_create_task_blocking(app, std::move(input), std::move(context));
  });
}

Result<json::OrderedJson> sync_update_task(UpdateTaskInput input, std::optional<MutationOptions> options,
                                           std::string window_label, const AppHandle& app) {
  MutationAnalytics context = build_context(app, window_label, options, false);
  if (auto within = check_text_limits(input.title, input.notes); !within) return fail(std::move(within.error()));
  count_interaction(app, context);
  return task_answer(app, [app, input = std::move(input), context = std::move(context)]() mutable {
    return sync_update_task_blocking(app, std::move(input), std::move(context));
  });
}

Result<json::OrderedJson> sync_delete_task(std::string task_list_id, std::string task_id,
                                           std::optional<MutationOptions> options, std::string window_label,
                                           const AppHandle& app) {
  MutationAnalytics context = build_context(app, window_label, options, false);
  count_interaction(app, context);
  // Does not go through task_answer: a deletion has no record to convert, so the outcome is only
  // tested for failure.
  auto outcome = run_on_blocking_pool(app,
      [app, task_list_id = std::move(task_list_id), task_id = std::move(task_id),
       context = std::move(context)]() mutable {
        return sync_delete_task_blocking(app, std::move(task_list_id), std::move(task_id), std::move(context));
      });
  if (!outcome) return fail(write_failure_text(app, std::move(outcome.error())));
  return json::OrderedJson(nullptr);
}

Result<json::OrderedJson> sync_move_task(MoveTaskInput input, std::optional<MutationOptions> options,
                                         std::string window_label, const AppHandle& app) {
  MutationAnalytics context = build_context(app, window_label, options, false);
  count_interaction(app, context);
  return task_answer(app, [app, input = std::move(input), context = std::move(context)]() mutable {
    return sync_move_task_blocking(app, std::move(input), std::move(context));
  });
}

}  // namespace vornu::sync_engine
