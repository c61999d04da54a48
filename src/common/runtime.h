#pragma once
// The asynchronous runtime: a worker pool for asynchronous commands and a blocking
// pool for their database, file and network work. Both pools grow on demand (a
// synchronisation pass waiting on its lock holds a blocking thread, so a small fixed
// pool would starve everything queued behind it) and keep idle threads for a while.
//
// A job that throws, or that is dropped because the runtime is shutting down, yields
// the failed-task text: "task N panicked with message \"TEXT\"" (or "task N panicked"
// when the exception carries no text) or "task N was cancelled".
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "common/result.h"

namespace vornu {

class GrowingPool {
 public:
  explicit GrowingPool(std::size_t max_threads = 256);
  ~GrowingPool();
  GrowingPool(const GrowingPool&) = delete;
  GrowingPool& operator=(const GrowingPool&) = delete;

  // Queues a job; false when the pool has stopped (the job is dropped).
  bool post(std::function<void()> job);
  // Stops taking jobs; queued jobs are dropped (their futures see "cancelled").
  void stop();

  struct Shared;  // the queue and thread counts, shared with the pool's threads

 private:
  std::shared_ptr<Shared> shared_;
};

// Text of a failed task, as the runtime reports it.
std::string failed_task_text(std::uint64_t task_id, std::exception_ptr error);
std::string cancelled_task_text(std::uint64_t task_id);

// One application's runtime (its handle owns it): two handles share no thread, job
// or task number.
class Runtime {
 public:
  Runtime();

  // Starts a detached asynchronous task on the worker pool. An exception escaping
  // the job is swallowed (an asynchronous command must answer before it ends).
  void spawn(std::function<void()> job);

  // Runs `fn` on the blocking pool and waits for it: its value, or the failed-task
  // text when it threw or was cancelled.
  template <class F>
  auto run_blocking(F fn) -> Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    const std::uint64_t id = next_blocking_id_.fetch_add(1);
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    const bool posted = blocking_.post([promise, fn = std::move(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<T>) {
          fn();
          promise->set_value();
        } else {
          promise->set_value(fn());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    if (!posted) return fail(cancelled_task_text(id));
    try {
      if constexpr (std::is_void_v<T>) {
        future.get();
        return {};
      } else {
        return future.get();
      }
    } catch (const std::future_error&) {
      return fail(cancelled_task_text(id));
    } catch (...) {
      return fail(failed_task_text(id, std::current_exception()));
    }
  }

  // Stops both pools; later blocking jobs answer "cancelled".
  void shutdown();

  // The number of a command's own task, for its failed-task text: a sequence apart
  // from the blocking jobs', each starting at 1.
  std::uint64_t next_command_task_id() { return next_command_id_.fetch_add(1); }

 private:
  GrowingPool workers_;
  GrowingPool blocking_;
  std::atomic<std::uint64_t> next_blocking_id_{1};
  std::atomic<std::uint64_t> next_command_id_{1};
};

}  // namespace vornu
