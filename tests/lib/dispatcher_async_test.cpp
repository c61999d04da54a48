// Asynchronous commands: spawned unread, answered once from another thread; the four
// local mutations run one at a time in the order received, other commands beside them.
#include <gtest/gtest.h>

#include "dispatcher_support.h"
#include "gate.h"

namespace vornu::lib {
namespace {

using testing::Gate;
using testing::PendingAnswer;
using testing::RecordingBodies;
using testing::TestRecord;

// Uses the dispatcher's own spawner, so jobs really run on other threads. The bodies are recorders
// behind real command names, which lets a test hold them at a gate and read afterwards what ran
// and in which order.
class DispatcherAsyncTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared in the class, not the order written
  // here. `bodies` must stay above `commands`, and `commands` above `dispatcher`, because each is
  // needed to build the next.
  DispatcherAsyncTest() : commands(declarations()), dispatcher(std::make_shared<AppHandle>(), commands) {}

  std::shared_ptr<std::vector<Command>> declarations() {
    const auto record = arg<TestRecord>;
    const auto options = opt<TestRecord>;
    // The list stays modifiable and is shared with the dispatcher, so a test can swap an entry
    // afterwards. sync_create_task must remain first, because the failing-mutation test replaces
    // index 0.
    return std::make_shared<std::vector<Command>>(std::vector<Command>{
        bodies.declare("sync_create_task", Mode::Strand, record("input"), options("analytics"), window_label()),
        bodies.declare("sync_update_task", Mode::Strand, record("input"), options("analytics"), window_label()),
        bodies.declare("sync_delete_task", Mode::Strand, arg<std::string>("taskListId"), arg<std::string>("taskId"),
                       options("analytics"), window_label()),
        bodies.declare("sync_move_task", Mode::Strand, record("input"), options("analytics"), window_label()),
        bodies.declare("sync_cached_snapshot", Mode::Async, app()),
        bodies.declare("sync_purge_archived_tasks", Mode::Async, arg<std::uint32_t>("olderThanDays"), app()),
    });
  }

  // Returns whether the call was taken on; the result arrives later through `answer`, which the
  // caller has to keep alive until then.
  bool invoke(const std::string& command, json::Json args, PendingAnswer& answer,
              shell::Payload payload_override = {}, bool use_override = false) {
    return dispatcher.invoke(testing::make_request(
        shell, "main", command, use_override ? std::move(payload_override) : shell::Payload::from_json(std::move(args)),
        answer));
  }

  shell::HeadlessShell shell;
  RecordingBodies bodies;
  std::shared_ptr<std::vector<Command>> commands;
  Dispatcher dispatcher;
};

TEST_F(DispatcherAsyncTest, AnAsynchronousCommandReturnsBeforeItsBodyRunsAndIsAnsweredOnceFromAnotherThread) {
  Gate gate;
  // The hook runs before the body is recorded, which is why the records are still empty while the
  // gate is closed.
  bodies.set_hook([&](const std::string&) { gate.wait_open(); });
  PendingAnswer answer;
  ASSERT_TRUE(invoke("sync_cached_snapshot", json::Json::object(), answer));
  // Waits until the body has really reached the gate. Without this, the checks below could pass
  // merely because the task had not started.
  gate.wait_for_waiter();
  EXPECT_FALSE(answer.ready());
  EXPECT_TRUE(bodies.records().empty());
  gate.open();
  EXPECT_TRUE(answer.get().ok);
  EXPECT_NE(answer.thread(), std::this_thread::get_id());
  EXPECT_EQ(answer.deliveries(), 1);
}

TEST_F(DispatcherAsyncTest, ARequestIsMovedIntoTheTaskUnreadSoArgumentErrorsComeFromTheTask) {
  // A spawner that holds the job shows that nothing was answered on the delivering thread.
  std::vector<std::function<void()>> held;
  Dispatcher holding(std::make_shared<AppHandle>(), commands,
                     [&](std::function<void()> job) { held.push_back(std::move(job)); });
  PendingAnswer answer;
  ASSERT_TRUE(holding.invoke(testing::make_request(shell, "main", "sync_purge_archived_tasks",
                                                   shell::Payload::from_json({{"olderThanDays", "x"}}), answer)));
  EXPECT_FALSE(answer.ready());
  ASSERT_EQ(held.size(), 1u);
  // Runs the job away from the test's thread and joins it, so the answer exists before it is read.
  std::thread([&] { held[0](); }).join();
  EXPECT_FALSE(answer.get().ok);
  // "x" is not a u32, so the call ends while its arguments are read and the body never runs.
  EXPECT_TRUE(bodies.records().empty());
}

TEST_F(DispatcherAsyncTest, MutationsCommitAndAnswerInTheOrderSentWhileOtherCommandsAnswerAtOnce) {
  Gate gate;
  bodies.set_hook([&](const std::string& command) {
    if (command == "sync_update_task") gate.wait_open();
  });
  PendingAnswer first, snapshot, second;
  ASSERT_TRUE(invoke("sync_update_task", {{"input", {{"task_id", "T"}, {"title", "older"}}}}, first));
  // The update must occupy the strand before the other two are sent, or the test would not show
  // that anything waits behind it.
  gate.wait_for_waiter();
  ASSERT_TRUE(invoke("sync_cached_snapshot", json::Json::object(), snapshot));
  ASSERT_TRUE(invoke("sync_delete_task", {{"taskListId", "L"}, {"taskId", "T"}}, second));

  // The snapshot is not held behind the strand.
  EXPECT_TRUE(snapshot.get().ok);
  EXPECT_FALSE(first.ready());
  EXPECT_FALSE(second.ready());

  gate.open();
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  std::vector<std::string> order;
  for (const auto& r : bodies.records()) order.push_back(r.command);
  // The snapshot comes first although it was sent second, because the update is recorded only
  // after the gate lets it go. The delete follows the update by the strand's order.
  EXPECT_EQ(order, (std::vector<std::string>{"sync_cached_snapshot", "sync_update_task", "sync_delete_task"}));
}

TEST_F(DispatcherAsyncTest, AFailingMutationFreesTheStrand) {
  (*commands)[0] = command("sync_create_task", Mode::Strand, [](const TestRecord&) -> Result<json::OrderedJson> {
    // The exception must become an error answer instead of blocking the strand. The move without
    // its input then fails at the argument stage, and the delete shows that the strand survives
    // both kinds of failure.
    throw std::runtime_error("disk gone");
  }, arg<TestRecord>("input"));  // the fixture's dispatcher shares the list
  PendingAnswer failing, bad_args, next;
  ASSERT_TRUE(invoke("sync_create_task", {{"input", {{"title", "a"}}}}, failing));
  ASSERT_TRUE(invoke("sync_move_task", json::Json::object(), bad_args));
  ASSERT_TRUE(invoke("sync_delete_task", {{"taskListId", "L"}, {"taskId", "T"}}, next));
  EXPECT_FALSE(failing.get().ok);
  EXPECT_FALSE(bad_args.get().ok);
  EXPECT_TRUE(next.get().ok);
}

TEST_F(DispatcherAsyncTest, ManyMutationsFromSeveralCallsKeepTheirOrder) {
  // Held by pointer so that each answer keeps its address while the vector grows and earlier calls
  // are still running.
  std::vector<std::unique_ptr<PendingAnswer>> answers;
  for (int i = 0; i < 40; ++i) {
    answers.push_back(std::make_unique<PendingAnswer>());
    // Alternating two commands shows that the order holds across them, not just within one.
    const char* command = i % 2 == 0 ? "sync_update_task" : "sync_move_task";
    ASSERT_TRUE(invoke(command, {{"input", {{"n", i}}}}, *answers.back()));
  }
  // Every answer is awaited before the records are read, so all 40 bodies have finished.
  for (auto& a : answers) EXPECT_TRUE(a->get().ok);
  auto records = bodies.records();
  ASSERT_EQ(records.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    // The first recorded value is the input, so call 7 must appear at index 7 as record:{"n":7}.
    EXPECT_EQ(records[i].values[0], "record:{\"n\":" + std::to_string(i) + "}");
  }
}

}  // namespace
}  // namespace vornu::lib
