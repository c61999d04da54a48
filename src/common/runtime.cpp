/*
 * Runs jobs on detached threads that are started on demand and end after a spell without work.
 * Posting queues a job and either wakes a waiting thread or starts one; each thread takes jobs
 * from the front of the queue. The queue and counts sit in a block owned jointly by the pool and
 * its threads, so a thread can finish after the pool is gone.
 */
#include "common/runtime.h"

#include <chrono>
#include <thread>

namespace vornu {

struct GrowingPool::Shared {
  std::size_t max_threads;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopped = false;
};

namespace {

// Idle threads linger this long before they end, so bursts reuse them.
constexpr auto kIdleLinger = std::chrono::seconds(10);

void worker_loop(std::shared_ptr<GrowingPool::Shared> shared) {
  std::unique_lock lock(shared->mutex);
  while (true) {
    if (shared->jobs.empty()) {
      if (shared->stopped) break;
      ++shared->idle;
      const bool woke = shared->ready.wait_for(lock, kIdleLinger, [&] { return shared->stopped || !shared->jobs.empty(); });
      --shared->idle;
      if (!woke && shared->jobs.empty()) break;
      continue;
    }
    auto job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Jobs report their own failures; nothing may escape a pool thread.
    }
    // The job's captures are destroyed before the lock is taken again, since their destructors may
    // run code that posts to this pool.
    job = nullptr;
    lock.lock();
  }
  --shared->threads;
}

}  // namespace

GrowingPool::GrowingPool(std::size_t max_threads) : shared_(std::make_shared<Shared>()) {
  shared_->max_threads = max_threads;
}

GrowingPool::~GrowingPool() { stop(); }

bool GrowingPool::post(std::function<void()> job) {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopped) return false;
  shared_->jobs.push_back(std::move(job));
  // A notified thread still counts as idle until it wakes, so idle threads are weighed against
  // queued jobs: with one idle, a second quick post sees two jobs and starts another thread. At
  // the limit, the job waits for a busy thread.
  if (shared_->idle >= shared_->jobs.size() || shared_->threads >= shared_->max_threads) {
    shared_->ready.notify_one();
    return true;
  }
  ++shared_->threads;
  lock.unlock();
  std::thread(worker_loop, shared_).detach();
  return true;
}

void GrowingPool::stop() {
  // Declared outside the locked block so that the jobs are destroyed once the mutex is free.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
    dropped.swap(shared_->jobs);
  }
  shared_->ready.notify_all();
  dropped.clear();  // destroying the jobs breaks their promises: the waiters see "cancelled"
}

std::string failed_task_text(std::uint64_t task_id, std::exception_ptr error) {
  std::string text = "task " + std::to_string(task_id) + " panicked";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text += " with message \"" + std::string(e.what()) + "\"";
  } catch (const std::string& s) {
    text += " with message \"" + s + "\"";
  } catch (const char* s) {
    text += " with message \"" + std::string(s) + "\"";
  } catch (...) {
  }
  return text;
}

std::string cancelled_task_text(std::uint64_t task_id) { return "task " + std::to_string(task_id) + " was cancelled"; }

Runtime::Runtime() = default;

void Runtime::spawn(std::function<void()> job) {
  workers_.post([job = std::move(job)] {
    try {
      job();
    } catch (...) {
    }
  });
}

// Neither stop waits: a job already running goes on to its end.
void Runtime::shutdown() {
  workers_.stop();
  blocking_.stop();
}

}  // namespace vornu
