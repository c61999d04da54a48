/*
 * Exercises the create, update, move and delete commands on cached tasks, and checks what they
 * leave in the cache, the pending queue, the analytics and the log. A test builds its own Testbed,
 * seeds tasks through the cache's upsert, calls a command and then reads the database back with
 * plain SQL. A mutation that succeeds leaves one queued row and two log records, the first when it
 * is received and the second when it is enqueued; one that is refused queues nothing. The last
 * part runs the same mutations while a second connection holds the write lock, and expects them to
 * wait for it instead of failing.
 */
#include "sync_engine/local_mutations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "engine_testbed.h"
#include "sync_engine/local_id_map.h"
#include "sync_engine/mutation_commands.h"
#include "sync_engine/task_cache.h"

namespace vornu::engine_tests {
namespace {

using namespace sync_engine;

// The context text expected on queued rows and on events. Comparisons are made on the whole
// string, so the order of the keys counts. The two constants differ in task_kind alone, which
// follows from whether the task has a parent.
const std::string kContextE1 = R"({"epoch":"E1","entry_point":"main_button","task_kind":"task","surface":"main"})";
const std::string kSubtaskContextE1 =
    R"({"epoch":"E1","entry_point":"main_button","task_kind":"subtask","surface":"main"})";

// The values here are repeated literally in expectations further down, such as "L|p|0001|New" and
// the title Old in queued rows, so a change here breaks them. The title New used by the updates
// must stay different from Old, or those edits would no longer count as changes.
TaskRecord cached(std::string id, std::optional<std::string> parent = std::nullopt) {
  TaskRecord t;
  t.id = std::move(id);
  t.task_list_id = "L";
  t.title = "Old";
  t.status = "needsAction";
  t.parent = std::move(parent);
  t.position = "0001";
  return t;
}

// An ASSERT in a helper returns from the helper only. If a write fails here the test is marked
// failed, but its body still runs on without the seeded tasks.
void seed(Testbed& bed, const std::vector<TaskRecord>& tasks) {
  auto db = bed.open();
  for (const auto& t : tasks) ASSERT_TRUE(upsert_cached_task(db, *bed.clock, t).has_value());
}

// One string per row, columns joined with "|" and an SQL null shown as NULL. That is distinct from
// a payload of null in lower case, which is JSON text and is what a delete stores. Rows come in
// the order they were queued; created_at is left out of the comparison.
std::vector<std::string> queue_rows(Testbed& bed) {
  return bed.rows("SELECT operation, local_id, task_list_id, task_id, task_title, payload_json, sync_status, "
                  "analytics_context, analytics_sent FROM pending_queue ORDER BY id");
}

// Entries line up with bed.log_events(): for the first successful mutation, index 0 is the
// received record and index 1 the enqueued one. A second mutation on the same bed adds 2 and 3.
std::vector<json::Json> log_details(Testbed& bed) {
  std::vector<json::Json> out;
  for (const auto& r : bed.log_records()) out.push_back(r.at("details"));
  return out;
}

// ---- creation ----

TEST(LocalCreate, CachesQueuesAndReports) {
  Testbed bed;
  // The spaces around the title are deliberate: they must come back unchanged in the answer, the
  // cache, the queue and the log. prev-1 is checked in the payload only, since the task record has
  // no such field.
  CreateTaskInput input{"L", "  Buy milk  ", std::nullopt, std::nullopt, std::nullopt, "prev-1"};
  auto answer = sync_create_task(input, std::nullopt, "main", bed.app);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const std::string id = answer->at("id").get<std::string>();
  // "local-" takes 6 characters and the random part 16, which makes 22.
  ASSERT_EQ(id.size(), 22u);
  EXPECT_TRUE(id.starts_with("local-"));
  // The search starts at index 6 because the hyphen of the prefix is not in the allowed set.
  EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 6),
            std::string::npos);
  EXPECT_EQ(json::write(*answer), R"({"id":")" + id +
                                      R"(","task_list_id":"L","title":"  Buy milk  ","notes":null,"due":null,)"
                                      R"("status":"needsAction","parent":null,"position":null,"completed":false,)"
                                      R"("completed_at":null})");
  // The page's answer and the cached task must be the same record, so a reload of the snapshot
  // shows what the create returned.
  auto snapshot = load_cached_snapshot(bed.app);
  ASSERT_EQ(snapshot->tasks.size(), 1u);
  EXPECT_EQ(json::write(task_record_json(snapshot->tasks[0])), json::write(*answer));
  // A create fills local_id and leaves task_id NULL, as Google has given no id yet. The other
  // operations do the reverse.
  EXPECT_EQ(queue_rows(bed),
            std::vector<std::string>{"create_task|" + id + "|L|NULL|  Buy milk  |" +
                                     R"({"due":null,"notes":null,"parent":null,"previous":"prev-1",)"
                                     R"("task_list_id":"L","title":"  Buy milk  "})" +
                                     "|waiting|" + kContextE1 + "|0"});
  EXPECT_EQ(bed.analytics->interactions(), std::vector<std::string>{"main"});
  const auto events = bed.analytics->task_events();
  // A create reports twice, the attempt first and then the local save. The update, delete and move
  // tests expect a single event each, or none.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "vrn_task_create_attempt");
  EXPECT_EQ(events[0].params, json::Json::object());
  EXPECT_EQ(events[1].name, "vrn_task_create_local");
  EXPECT_EQ(events[1].params, json::Json({{"save_mode", "queued"}}));
  for (const auto& e : events) EXPECT_EQ(mutation_analytics_text(e.context), kContextE1);
  EXPECT_EQ(bed.log_events(), (std::vector<std::string>{"task_mutation_received", "task_enqueued"}));
  const auto details = log_details(bed);
  EXPECT_EQ(json::write(details[0]),
            R"({"due":null,"operation":"create_task","task_list_id":"L","task_title":"  Buy milk  "})");
  EXPECT_EQ(json::write(details[1]), R"({"operation":"create_task","task_id":")" + id +
                                         R"(","task_list_id":"L","task_title":"  Buy milk  "})");
}

TEST(LocalCreate, SubtasksQuickAddAndTwoCreations) {
  Testbed bed;
  // The parent is an empty string, not an absent value. It still makes the task a subtask in the
  // analytics context, and it is handed back as "" instead of null; the empty notes are kept the
  // same way.
  CreateTaskInput input{"L", "T", "", "2024-05-01", "", std::nullopt};
  auto first = sync_create_task(input, std::nullopt, "quick-add", bed.app);
  auto second = sync_create_task(input, std::nullopt, "quick-add", bed.app);
  ASSERT_TRUE(first && second);
  // Two identical inputs give two tasks and two rows: creates are not merged by content.
  EXPECT_NE(first->at("id"), second->at("id"));
  EXPECT_EQ(first->at("parent"), "");
  EXPECT_EQ(first->at("notes"), "");
  EXPECT_EQ(bed.rows("SELECT id, analytics_context FROM pending_queue ORDER BY id"),
            (std::vector<std::string>{
                R"(1|{"epoch":"E1","entry_point":"quick_add","task_kind":"subtask","surface":"quick_add"})",
                R"(2|{"epoch":"E1","entry_point":"quick_add","task_kind":"subtask","surface":"quick_add"})"}));
  EXPECT_EQ(bed.analytics->interactions(), (std::vector<std::string>{"quick_add", "quick_add"}));
}

// Google refuses longer texts for good; refused here, nothing is queued that could
// never be sent. Characters are counted as Unicode scalars, not bytes.
TEST(LocalMutations, TitlesAndNotesBeyondGooglesLimitsAreRefused) {
  // Builds texts whose byte length exceeds their character count. 1024 times "字" is 3072 bytes of
  // UTF-8 and 8192 times "é" is 16384, yet both sit exactly on the limit and are accepted. A check
  // by bytes would refuse them.
  auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    std::string title;
    std::optional<std::string> notes;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {repeat("字", 1024), repeat("é", 8192), nullptr},
      {repeat("a", 1025), std::nullopt, "Task title cannot be longer than 1024 characters"},
      {"ok", repeat("n", 8193), "Task notes cannot be longer than 8192 characters"},
  };
  for (const Case& c : cases) {
    // A fresh bed for each case, because the check that no data folder exists would mean nothing
    // once an accepted create had made one.
    Testbed bed;
    CreateTaskInput input{"L", c.title};
    input.notes = c.notes;
    auto created = sync_create_task(input, std::nullopt, "main", bed.app);
    UpdateTaskInput change;
    change.task_list_id = "L";
    change.task_id = "g1";
    change.title = c.title;
    change.notes = c.notes;
    // Task g1 is never cached. In the refused cases the update still answers with the length text,
    // so the length is checked before the task is looked up. In the accepted case only the create
    // is checked, as the update has no cached task to change.
    auto updated = sync_update_task(change, std::nullopt, "main", bed.app);
    if (!c.refusal) {
      EXPECT_TRUE(created.has_value()) << created.error();
      continue;
    }
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), c.refusal);
    ASSERT_FALSE(updated.has_value());
    EXPECT_EQ(updated.error(), c.refusal);
    // The refusal comes before the database is opened, so not even the data folder has been made.
    EXPECT_FALSE(std::filesystem::exists(bed.data_dir()));
  }
}

TEST(LocalCreate, BlankTitlesAreRefusedWithoutSideEffects) {
  // Blank means made up of Unicode white space: the ideographic space, the no-break space and the
  // line separator count as well as the ASCII ones. The zero width space U+200B is not white space
  // in Unicode, so a title of just that character is accepted. " word " checks that an accepted
  // title isn't trimmed.
  const std::pair<std::string, bool> cases[] = {
      {"", false},        {"   ", false},        {"\u3000", false}, {"\t\n\r\u00a0\u2028", false},
      {"\u200b", true},   {" word ", true},
  };
  for (const auto& [title, accepted] : cases) {
    SCOPED_TRACE(title);
    Testbed bed;
    auto answer = sync_create_task(CreateTaskInput{"L", title}, std::nullopt, "main", bed.app);
    if (accepted) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(answer->at("title"), title);
      continue;
    }
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Task title cannot be empty");
    EXPECT_TRUE(bed.analytics->interactions().empty());
    EXPECT_TRUE(bed.analytics->task_events().empty());
    EXPECT_FALSE(std::filesystem::exists(bed.data_dir()));
  }
}

TEST(LocalCreate, AnalyticsOffOrSuppressedStoresNoContext) {
  // Two ways to the same row. Without an epoch there is no context to build, and with the suppress
  // option set the context is withheld although an epoch exists. Both must store NULL and send no
  // event.
  for (bool suppress : {false, true}) {
    SCOPED_TRACE(suppress ? "suppressed" : "analytics off");
    Testbed bed;
    if (!suppress) bed.analytics->epoch.reset();
    auto options = suppress ? std::optional<MutationOptions>(MutationOptions{"shortcut", true}) : std::nullopt;
    ASSERT_TRUE(sync_create_task(CreateTaskInput{"L", "T"}, options, "main", bed.app).has_value());
    EXPECT_EQ(bed.rows("SELECT analytics_context, analytics_sent FROM pending_queue"),
              std::vector<std::string>{"NULL|0"});
    EXPECT_TRUE(bed.analytics->sent_event_names().empty());
    // The interaction is recorded even so: neither switch covers it, only the task events and the
    // stored context.
    EXPECT_EQ(bed.analytics->interactions().size(), 1u);
    EXPECT_EQ(bed.log_events(), (std::vector<std::string>{"task_mutation_received", "task_enqueued"}));
  }
}

TEST(LocalCreate, UnopenableDatabaseFailsWithTheOpensTextAndReportsTheKind) {
  Testbed bed;
  // Past the run's first open, which sets a folder in the cache's place aside.
  bed.app.data_folder->cache_checked = true;
  // A directory where the database file belongs makes SQLite's open fail with a fixed text,
  // whatever rights the test runs with.
  std::filesystem::create_directories(bed.db_path());
  // The fake classifier's answer. It comes back as error_code below, which shows that the failed
  // event takes its code from the classifier and not from the error text.
  bed.google->kind = "storage";
  auto answer = sync_create_task(CreateTaskInput{"L", "T"}, std::nullopt, "main", bed.app);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "unable to open database file");
  // The enqueued record is absent because the failure comes before anything could be queued.
  EXPECT_EQ(bed.log_events(), std::vector<std::string>{"task_mutation_received"});
  EXPECT_EQ(bed.google->classified, std::vector<std::string>{"unable to open database file"});
  EXPECT_EQ(bed.analytics->sent_event_names(),
            (std::vector<std::string>{"vrn_task_create_attempt", "vrn_task_create_failed"}));
  EXPECT_EQ(bed.analytics->task_events().back().params, json::Json({{"error_code", "storage"}}));
}

// ---- update ----

struct UpdateCase {
  const char* name;
  TaskRecord before;
  UpdateTaskInput input;
  // No value means that the update sends no event; its row is queued all the same.
  std::optional<std::string> event;
  // Set for edits only. Without it the expected params hold save_mode alone, so a complete or
  // reopen event that carried a change_kind would fail the comparison.
  std::optional<std::string> change_kind;
};

TEST(LocalUpdate, EventsByWhatChanged) {
  TaskRecord open = cached("t");
  TaskRecord done = cached("t");
  done.status = "completed";
  done.completed = true;
  done.completed_at = "5";
  TaskRecord with_notes = cached("t");
  with_notes.notes = "n";
  // Events follow from comparing the cached task with the input. A field given with its old value
  // is no change, but notes of "" on a task without notes are, since absent and empty differ.
  // Title or notes give content, due gives due_date, and title with due gives multiple. A change
  // of completion comes before all of these: completing with a new title sends the complete event
  // and no edit event. Only the exact text "completed" counts as completion.
  const UpdateCase cases[] = {
      {"nothing given", open, {"L", "t"}, std::nullopt, std::nullopt},
      {"same title", open, {"L", "t", "Old"}, std::nullopt, std::nullopt},
      {"new title", open, {"L", "t", "New"}, "vrn_task_edit_local", "content"},
      {"empty title", open, {"L", "t", ""}, "vrn_task_edit_local", "content"},
      {"empty notes on a task without notes", open, {"L", "t", std::nullopt, ""}, "vrn_task_edit_local", "content"},
      {"same notes", with_notes, {"L", "t", std::nullopt, "n"}, std::nullopt, std::nullopt},
      {"due", open, {"L", "t", std::nullopt, std::nullopt, "2024-01-01"}, "vrn_task_edit_local", "due_date"},
      {"title and due", open, {"L", "t", "New", std::nullopt, "2024-01-01"}, "vrn_task_edit_local", "multiple"},
      {"complete", open, {"L", "t", std::nullopt, std::nullopt, std::nullopt, "completed"}, "vrn_task_complete_local",
       std::nullopt},
      {"complete with a new title", open, {"L", "t", "New", std::nullopt, std::nullopt, "completed"},
       "vrn_task_complete_local", std::nullopt},
      {"reopen", done, {"L", "t", std::nullopt, std::nullopt, std::nullopt, "needsAction"}, "vrn_task_reopen_local",
       std::nullopt},
      {"complete again", done, {"L", "t", std::nullopt, std::nullopt, std::nullopt, "completed"}, std::nullopt,
       std::nullopt},
      {"capitalised status is not completion", open,
       {"L", "t", std::nullopt, std::nullopt, std::nullopt, "Completed"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Testbed bed;
    // In milliseconds, while completed_at is stored as text in whole seconds: 1'800'000'000'000
    // becomes "1800000000".
    bed.clock->set_unix_millis(1'800'000'000'000);
    seed(bed, {c.before});
    auto answer = sync_update_task(c.input, std::nullopt, "main", bed.app);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto events = bed.analytics->task_events();
    ASSERT_EQ(events.size(), c.event ? 1u : 0u);
    if (c.event) {
      EXPECT_EQ(events[0].name, *c.event);
      json::Json params = {{"save_mode", "queued"}};
      if (c.change_kind) params["change_kind"] = *c.change_kind;
      EXPECT_EQ(events[0].params, params);
      EXPECT_EQ(mutation_analytics_text(events[0].context), kContextE1);
    }
    auto db = bed.open();
    // Two dereferences: the outer for the result of the load, the inner for the optional task
    // within it.
    const TaskRecord after = **load_cached_task(db, "t");
    EXPECT_EQ(json::write(*answer), serialize_task_record(after));
    // A status in the input rewrites the completion time even if nothing changes. Completing the
    // done task again replaces its "5" with "1800000000", and any status other than "completed"
    // clears the time. An update without a status leaves it as it was.
    if (c.input.status) {
      EXPECT_EQ(after.completed, *c.input.status == "completed");
      EXPECT_EQ(after.completed_at, after.completed ? std::optional<std::string>("1800000000") : std::nullopt);
    } else {
      EXPECT_EQ(after.completed_at, c.before.completed_at);
    }
    // One row is queued in every case, the ones without a change included, and it carries the
    // title as it stands after the update: Old for "nothing given", New for "new title".
    EXPECT_EQ(bed.cell("SELECT task_title FROM pending_queue"), after.title);
  }
}

TEST(LocalUpdate, RowsAndDiagnostics) {
  Testbed bed;
  seed(bed, {cached("t", "p")});
  // The input names list Other while the task is cached in L. The queued row and the received
  // record take the input's list; the enqueued record takes the cached one. The status equals the
  // cached value and is still listed in changed_fields, which names the fields that were given,
  // not those that differ.
  UpdateTaskInput input{"Other", "t", "New", std::nullopt, std::nullopt, "needsAction"};
  ASSERT_TRUE(sync_update_task(input, std::nullopt, "main", bed.app).has_value());
  EXPECT_EQ(queue_rows(bed), std::vector<std::string>{
                                 "update_task|NULL|Other|t|New|"
                                 R"({"due":null,"notes":null,"status":"needsAction","task_id":"t",)"
                                 R"("task_list_id":"Other","title":"New"})"
                                 "|waiting|" + kSubtaskContextE1 + "|0"});
  // The cached task keeps its list, its parent and its position.
  EXPECT_EQ(bed.rows("SELECT task_list_id, parent, position, title FROM tasks"),
            std::vector<std::string>{"L|p|0001|New"});
  const auto details = log_details(bed);
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(json::write(details[0]), R"({"changed_fields":["title","status"],"due":null,"operation":"update_task",)"
                                     R"("status":"needsAction","task_id":"t","task_list_id":"Other"})");
  EXPECT_EQ(json::write(details[1]), R"({"changed_fields":["title","status"],"operation":"update_task",)"
                                     R"("task_id":"t","task_list_id":"L","task_title":"New"})");
}

TEST(LocalUpdate, TaskNotCachedQueuesNothing) {
  Testbed bed;
  seed(bed, {cached("other")});
  // An update needs the cached task to apply its change to. It does not create one from the input,
  // and the other task stays untouched.
  auto answer = sync_update_task(UpdateTaskInput{"L", "t", "New"}, std::nullopt, "main", bed.app);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "本地缓存中没有找到要更新的任务");
  EXPECT_TRUE(queue_rows(bed).empty());
  EXPECT_EQ(bed.rows("SELECT id, title FROM tasks"), std::vector<std::string>{"other|Old"});
  EXPECT_EQ(bed.log_events(), std::vector<std::string>{"task_mutation_received"});
  EXPECT_TRUE(bed.analytics->task_events().empty());
}

// Google's id is remembered a moment before the cache takes it (the write-back commits
// on its own); meanwhile the page's local id still names the cached task.
TEST(LocalUpdate, ALocalIdRememberedButNotYetWrittenBackStillNamesTheCachedTask) {
  Testbed bed;
  seed(bed, {cached("local-x")});
  {
    auto db = bed.open();
    // Stores the mapping from local-x to g1 without touching the tasks table, which is the state
    // between the two commits.
    LocalIdMap ids;
    TaskRecord created = cached("g1");
    ASSERT_TRUE(ids.remember(db, "local-x", created).has_value());
  }
  ASSERT_TRUE(sync_update_task(UpdateTaskInput{"L", "local-x", "New"}, std::nullopt, "main", bed.app).has_value());
  EXPECT_EQ(bed.rows("SELECT id, title FROM tasks"), std::vector<std::string>{"local-x|New"});
  ASSERT_TRUE(sync_engine::sync_delete_task("L", "local-x", std::nullopt, "main", bed.app).has_value());
  EXPECT_TRUE(bed.rows("SELECT id FROM tasks").empty());
  // Both rows keep local-x. Had the mapping been preferred over the cached row, the update would
  // have looked for g1, which is not in the cache.
  EXPECT_EQ(bed.rows("SELECT operation, task_id FROM pending_queue ORDER BY id"),
            (std::vector<std::string>{"update_task|local-x", "delete_task|local-x"}));
}

// ---- deletion ----

TEST(LocalDelete, GoogleTaskRemovesItAndItsChildrenOnly) {
  Testbed bed;
  // Deletion reaches one level down. child names g as its parent and goes with it; grandchild
  // names child and stays, although its own parent is no longer cached.
  seed(bed, {cached("g"), cached("child", "g"), cached("grandchild", "child"), cached("other")});
  ASSERT_TRUE(sync_engine::sync_delete_task("L", "g", std::nullopt, "main", bed.app).has_value());
  EXPECT_EQ(bed.rows("SELECT id FROM tasks ORDER BY id"), (std::vector<std::string>{"grandchild", "other"}));
  // One row stands for the whole deletion, with none for the child. Its title is that of the task
  // as cached before it was removed.
  EXPECT_EQ(queue_rows(bed), std::vector<std::string>{"delete_task|NULL|L|g|Old|null|waiting|" + kContextE1 + "|0"});
  EXPECT_EQ(bed.analytics->sent_event_names(), std::vector<std::string>{"vrn_task_delete_local"});
  EXPECT_EQ(bed.analytics->task_events()[0].params, json::Json({{"save_mode", "queued"}}));
  EXPECT_EQ(json::write(log_details(bed)[1]),
            R"({"operation":"delete_task","task_id":"g","task_list_id":"L","task_title":"Old"})");
}

struct DeleteCase {
  const char* name;
  std::optional<std::string> create_status;  // a queued create of the local task, in this state
  bool cached;
  std::vector<std::string> rows;  // the queue afterwards
  std::vector<std::string> sent;  // the events analytics takes
};

TEST(LocalDelete, LocalTasksAndTheirQueuedCreate) {
  const std::string create_payload = "{}";
  // While the create is waiting or failed, its events have not gone out, so deleting the task
  // settles them: the create and the update lose their context and are marked sent, and the delete
  // row is stored without a context. Once the create is completed the rows keep theirs and the
  // delete row gets its own. In all of these the earlier rows stay in the queue and the local
  // delete event is sent.
  const DeleteCase cases[] = {
      {"create waiting", "waiting", true,
       {"create_task|local-x|L|NULL|Old|{}|waiting|NULL|1", "update_task|NULL|L|local-x|Old|{}|waiting|NULL|1",
        "delete_task|NULL|L|local-x|Old|null|waiting|NULL|0"},
       {"vrn_task_delete_local"}},
      {"create failed", "failed", true,
       {"create_task|local-x|L|NULL|Old|{}|failed|NULL|1", "update_task|NULL|L|local-x|Old|{}|waiting|NULL|1",
        "delete_task|NULL|L|local-x|Old|null|waiting|NULL|0"},
       {"vrn_task_delete_local"}},
      {"create completed", "completed", true,
       {"create_task|local-x|L|NULL|Old|{}|completed|" + kContextE1 + "|0",
        "update_task|NULL|L|local-x|Old|{}|waiting|" + kContextE1 + "|0",
        "delete_task|NULL|L|local-x|Old|null|waiting|" + kContextE1 + "|0"},
       {"vrn_task_delete_local"}},
      // Neither cached nor mapped: nothing could reach Google, so nothing is queued.
      {"not cached", std::nullopt, false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Testbed bed;
    if (c.cached) seed(bed, {cached("local-x")});
    bed.open();
    if (c.create_status) {
      // Written by hand so that the create can be put in any state without a flush. The update
      // after it leaves sync_status to the table's default, which the expected rows show as
      // waiting.
      bed.exec("INSERT INTO pending_queue (operation, local_id, task_list_id, task_title, payload_json, created_at, "
               "sync_status, analytics_context) VALUES ('create_task', 'local-x', 'L', 'Old', '{}', '1', '" +
               *c.create_status + "', '" + kContextE1 + "')");
      bed.exec("INSERT INTO pending_queue (operation, task_list_id, task_id, task_title, payload_json, created_at, "
               "analytics_context) VALUES ('update_task', 'L', 'local-x', 'Old', '{}', '1', '" + kContextE1 + "')");
    }
    auto deleted = sync_engine::sync_delete_task("L", "local-x", std::nullopt, "main", bed.app);
    if (c.cached) {
      ASSERT_TRUE(deleted.has_value()) << deleted.error();
    } else {
      ASSERT_FALSE(deleted.has_value());
      EXPECT_EQ(deleted.error(), "本地缓存中没有找到要删除的任务");
    }
    EXPECT_EQ(queue_rows(bed), c.rows);
    EXPECT_EQ(bed.analytics->sent_event_names(), c.sent);
    // The event keeps the epoch that the queued row gave up.
    for (const auto& e : bed.analytics->task_events()) EXPECT_EQ(e.context.epoch, "E1");
    EXPECT_TRUE(bed.rows("SELECT id FROM tasks").empty());
  }
}

TEST(LocalDelete, DeletedTwiceAndSuppressed) {
  Testbed bed;
  seed(bed, {cached("g", "parent")});
  const MutationOptions suppress{std::nullopt, true};
  ASSERT_TRUE(sync_engine::sync_delete_task("L", "g", std::nullopt, "main", bed.app).has_value());
  // By now g is gone from the cache, yet the delete is accepted, because an id without the local
  // prefix may still name a task on Google. Its row has a NULL title for want of a cached one, and
  // the suppress option keeps its context and event away.
  ASSERT_TRUE(sync_engine::sync_delete_task("L", "g", suppress, "main", bed.app).has_value());
  EXPECT_EQ(queue_rows(bed), (std::vector<std::string>{"delete_task|NULL|L|g|Old|null|waiting|" + kSubtaskContextE1 +
                                                           "|0",
                                                       "delete_task|NULL|L|g|NULL|null|waiting|NULL|0"}));
  EXPECT_EQ(bed.analytics->sent_event_names(), std::vector<std::string>{"vrn_task_delete_local"});
  EXPECT_EQ(bed.analytics->task_events().size(), 1u);
  EXPECT_EQ(json::write(log_details(bed)[3]),
            R"({"operation":"delete_task","task_id":"g","task_list_id":"L","task_title":null})");
}

// ---- move ----

TEST(LocalMove, QueuesAndLeavesTheCachedRowAsItWas) {
  Testbed bed;
  // local-q is cached because the second move names it as parent, and a local id that is neither
  // cached nor mapped would be refused. g7 is not cached and needs no such row.
  seed(bed, {cached("local-s", "p"), cached("local-q")});
  const auto before = bed.rows("SELECT * FROM tasks");
  // With the clock moved on, a row written again with a fresh time would no longer equal the rows
  // read before.
  bed.clock->advance(std::chrono::seconds(5));
  for (const MoveTaskInput& input : {MoveTaskInput{"L2", "local-s", std::nullopt, std::nullopt},
                                     MoveTaskInput{"L2", "local-s", "local-q", "g7"}}) {
    auto answer = sync_move_task(input, std::nullopt, "main", bed.app);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(json::write(*answer), serialize_task_record(cached("local-s", "p")));
  }
  EXPECT_EQ(bed.rows("SELECT * FROM tasks"), before);
  // Both rows have the subtask context, though the first move gives no parent. The kind comes from
  // the cached task, whose parent is still p, and not from the place it is moved to.
  EXPECT_EQ(queue_rows(bed),
            (std::vector<std::string>{
                "move_task|NULL|L2|local-s|Old|" R"({"parent":null,"previous":null,"task_id":"local-s","task_list_id":"L2"})"
                "|waiting|" + kSubtaskContextE1 + "|0",
                "move_task|NULL|L2|local-s|Old|" R"({"parent":"local-q","previous":"g7","task_id":"local-s","task_list_id":"L2"})"
                "|waiting|" + kSubtaskContextE1 + "|0"}));
  const auto events = bed.analytics->task_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "vrn_task_move_local");
  EXPECT_EQ(events[0].params, json::Json({{"move_kind", "reorder"}, {"save_mode", "queued"}}));
  EXPECT_EQ(json::write(log_details(bed)[1]),
            R"({"operation":"move_task","task_id":"local-s","task_list_id":"L2","task_title":"Old"})");
}

// Without the mend a move under or after a local id whose mapping had gone was queued
// (and placed first, or sent with parent=local-… and refused), while an edit, a delete
// or a new subtask naming such an id was refused at once.
TEST(LocalMove, APlaceNamedByALocalIdThatNamesNothingIsRefusedAsForASubtask) {
  Testbed bed;
  seed(bed, {cached("t"), cached("local-here")});
  // Only the mapping exists; no task g-mapped is cached. The mapping alone is enough for the id to
  // be accepted.
  bed.exec("INSERT INTO local_id_map (local_id, google_id, task_json) VALUES ('local-mapped', 'g-mapped', '{}')");
  const struct {
    const char* name;
    MoveTaskInput input;
    std::optional<std::string_view> refusal;
  } cases[] = {
      {"under a local id gone", {"L", "t", "local-gone", std::nullopt}, sync_engine::kParentTaskNotCachedText},
      {"after a local id gone", {"L", "t", std::nullopt, "local-gone"}, sync_engine::kPreviousTaskNotCachedText},
      {"under a cached local id", {"L", "t", "local-here", std::nullopt}, std::nullopt},
      {"after a local id still mapped", {"L", "t", std::nullopt, "local-mapped"}, std::nullopt},
  };
  // Counts the accepted moves. After the four cases it stands at 0, 0, 1 and 2, so a refused move
  // that left a row behind would show at once.
  std::size_t queued = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = sync_move_task(c.input, std::nullopt, "main", bed.app);
    if (c.refusal) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), *c.refusal);
    } else {
      EXPECT_TRUE(answer.has_value()) << answer.error();
      ++queued;
    }
    EXPECT_EQ(queue_rows(bed).size(), queued);
  }
  // The subtask's refusal, for comparison: the same words.
  auto subtask = sync_create_task(CreateTaskInput{"L", "Child", std::nullopt, std::nullopt, "local-gone", std::nullopt},
                                  std::nullopt, "main", bed.app);
  ASSERT_FALSE(subtask.has_value());
  EXPECT_EQ(subtask.error(), sync_engine::kParentTaskNotCachedText);
  // The newest row belongs to the last accepted move. Its previous is g-mapped, so the local id
  // was replaced when the move was queued, and the row no longer depends on how long the mapping
  // lives.
  EXPECT_EQ(bed.cell("SELECT payload_json FROM pending_queue ORDER BY id DESC LIMIT 1"),
            R"({"parent":null,"previous":"g-mapped","task_id":"t","task_list_id":"L"})");
}

TEST(LocalMove, TaskNotCached) {
  Testbed bed;
  // Unlike a delete, a move of an uncached id is refused even if the id could be Google's: its
  // answer is the cached record.
  auto answer = sync_move_task(MoveTaskInput{"L", "t"}, std::nullopt, "main", bed.app);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Local cached task not found for move");
  EXPECT_TRUE(queue_rows(bed).empty());
  EXPECT_TRUE(bed.analytics->task_events().empty());
}

TEST(LocalMutations, SuppressedOrAnalyticsOffStoreNoContextAndSendNothing) {
  for (bool suppress : {true, false}) {
    SCOPED_TRACE(suppress ? "suppressed" : "analytics off");
    Testbed bed;
    if (!suppress) bed.analytics->epoch.reset();
    seed(bed, {cached("t")});
    const auto options = suppress ? std::optional<MutationOptions>(MutationOptions{std::nullopt, true}) : std::nullopt;
    // The order matters: the delete takes the task out of the cache, and an update or move after
    // it would be refused.
    ASSERT_TRUE(sync_update_task(UpdateTaskInput{"L", "t", "New"}, options, "main", bed.app).has_value());
    ASSERT_TRUE(sync_move_task(MoveTaskInput{"L", "t"}, options, "main", bed.app).has_value());
    ASSERT_TRUE(sync_engine::sync_delete_task("L", "t", options, "main", bed.app).has_value());
    EXPECT_EQ(bed.rows("SELECT operation, analytics_context, analytics_sent FROM pending_queue ORDER BY id"),
              (std::vector<std::string>{"update_task|NULL|0", "move_task|NULL|0", "delete_task|NULL|0"}));
    EXPECT_TRUE(bed.analytics->sent_event_names().empty());
    EXPECT_EQ(bed.analytics->interactions().size(), 3u);
    // Two log records for each of the three mutations. The log, like the interactions, does not
    // depend on analytics being on.
    EXPECT_EQ(bed.log_events().size(), 6u);
  }
}

// ---- a writer that takes the lock while a mutation runs ----

// Takes the write lock on a second connection as the mutation's transaction begins,
// just before it reads the task, and commits about a second later.
class LockTakenMidMutation {
 public:
  // Construct it after seeding: the hook reacts to the first BEGIN it sees, and one run while
  // seeding would use it up before the mutation starts.
  explicit LockTakenMidMutation(std::filesystem::path db) : db_(std::move(db)) {
    sqlite::set_statement_hook([this](std::string_view sql) {
      // The exchange lets a single BEGIN through to the code below. The holder's own BEGIN
      // IMMEDIATE starts with the same word, and would start another holder if the hook saw it and
      // the flag were not already set.
      if (!sql.starts_with("BEGIN") || fired_.exchange(true)) return;
      std::promise<void> taken;
      auto taken_future = taken.get_future();
      // The promise can only be moved, and setting its value changes it, hence the move capture
      // and the mutable lambda.
      holder_ = std::thread([this, taken = std::move(taken)]() mutable {
        auto other = sqlite::Database::open(db_, 5000);
        // IMMEDIATE takes the write lock at once. A plain BEGIN would take none until the first
        // write, and the mutation would find nothing to wait for.
        if (other && other->exec("BEGIN IMMEDIATE")) {
          taken.set_value();
          std::this_thread::sleep_for(std::chrono::milliseconds(1000));
          (void)other->exec("COMMIT");
        } else {
          // The mutation is let go on this path too. A lock that was never gained then shows up as
          // a run shorter than the 900 ms expected below.
          taken.set_value();
        }
      });
      // Holds the mutation's thread until the other connection has the lock, so the overlap does
      // not hang on how the threads are scheduled.
      taken_future.wait();
    });
  }
  ~LockTakenMidMutation() {
    // The hook goes first because it captures this object. The join is then required, as
    // destroying a std::thread that is still joinable ends the process.
    sqlite::set_statement_hook(nullptr);
    if (holder_.joinable()) holder_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::filesystem::path db_;
  std::atomic<bool> fired_{false};
  std::thread holder_;
};

TEST(LocalMutationLocking, AWriterThatStartsMidMutationIsWaitedFor) {
  // The functions behind the commands are called directly with an empty MutationAnalytics. The
  // lambdas drop the returned record and keep the error, which gives the four one common
  // signature.
  const std::pair<const char*, std::function<Status(Testbed&)>> cases[] = {
      {"update",
       [](Testbed& bed) -> Status {
         auto r = sync_update_task_blocking(bed.app, UpdateTaskInput{"L", "t", "New"}, MutationAnalytics{});
         if (!r) return fail(r.error());
         return {};
       }},
      {"delete", [](Testbed& bed) { return sync_delete_task_blocking(bed.app, "L", "t", MutationAnalytics{}); }},
      {"move",
       [](Testbed& bed) -> Status {
         auto r = sync_move_task_blocking(bed.app, MoveTaskInput{"L", "t"}, MutationAnalytics{});
         if (!r) return fail(r.error());
         return {};
       }},
      {"create",
       [](Testbed& bed) -> Status {
         auto r = create_task_locally(bed.app, CreateTaskInput{"L", "T"}, MutationAnalytics{});
         if (!r) return fail(r.error());
         return {};
       }},
  };
  for (const auto& [name, mutate] : cases) {
    SCOPED_TRACE(name);
    Testbed bed;
    seed(bed, {cached("t")});
    Status outcome;
    std::chrono::steady_clock::duration took{};
    {
      // The inner block makes the writer's destructor join its thread and remove the hook before
      // the queue is read.
      LockTakenMidMutation writer(bed.db_path());
      const auto started = std::chrono::steady_clock::now();
      outcome = mutate(bed);
      // Taken before the destructor runs, so the time spent joining the holder can't pass for time
      // the mutation waited.
      took = std::chrono::steady_clock::now() - started;
      EXPECT_TRUE(writer.fired());
    }
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // The lock is held for 1000 ms; the 100 ms below that leave room for timing differences. A
    // mutation that did not wait would end far sooner.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    // Exactly one row: the wait neither lost the mutation nor queued it twice.
    EXPECT_EQ(bed.cell("SELECT COUNT(*) FROM pending_queue"), "1");
  }
}

}  // namespace
}  // namespace vornu::engine_tests
