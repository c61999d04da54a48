#pragma once
// Wall-clock and monotonic time behind one interface so that tests can set both.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace vornu {

class Clock {
 public:
  virtual ~Clock() = default;
  // The precise system time.
  virtual std::chrono::system_clock::time_point now() const = 0;
  // A monotonic time for durations and time-outs.
  virtual std::chrono::steady_clock::time_point monotonic() const = 0;

  // Whole Unix seconds of now() (floor).
  std::int64_t unix_seconds() const;
  // Unix milliseconds of now() (floor).
  std::int64_t unix_millis() const;
  // unix_seconds() written as decimal text, as the cache and the log store it.
  std::string unix_seconds_text() const;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
};

// A clock that moves only when told; starts at the given Unix milliseconds.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_millis = 1'700'000'000'000);
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point monotonic() const override;
  void set_unix_millis(std::int64_t unix_millis);
  // Moves both the wall clock and the monotonic clock forward.
  void advance(std::chrono::milliseconds by);
  // Moves only the monotonic clock.
  void advance_monotonic(std::chrono::milliseconds by);

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point mono_;
};

std::shared_ptr<Clock> system_clock();

}  // namespace vornu
