/*
 * Turns wall-clock readings into whole Unix seconds or milliseconds, taken either from the
 * system's clocks or from a hand-set pair of times guarded by one mutex.
 */
#include "common/clock.h"

namespace vornu {

std::int64_t Clock::unix_seconds() const {
  // Floor rounds towards the past even before 1970: -1500 ms gives -2, where duration_cast would
  // give -1.
  return std::chrono::floor<std::chrono::seconds>(now().time_since_epoch()).count();
}

std::int64_t Clock::unix_millis() const {
  return std::chrono::floor<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

std::string Clock::unix_seconds_text() const { return std::to_string(unix_seconds()); }

std::chrono::system_clock::time_point SystemClock::now() const { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point SystemClock::monotonic() const { return std::chrono::steady_clock::now(); }

// The monotonic time starts at 1000 hours whatever the wall time, so subtracting a shorter span
// stays above zero.
ManualClock::ManualClock(std::int64_t unix_millis)
    : wall_(std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_millis))),
      mono_(std::chrono::steady_clock::time_point(std::chrono::hours(1000))) {}

std::chrono::system_clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

std::chrono::steady_clock::time_point ManualClock::monotonic() const {
  std::lock_guard lock(mutex_);
  return mono_;
}

// Can move the wall time backwards; the monotonic time stays put, so intervals measured on it are
// unaffected.
void ManualClock::set_unix_millis(std::int64_t unix_millis) {
  std::lock_guard lock(mutex_);
  wall_ = std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_millis));
}

void ManualClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  wall_ += by;
  mono_ += by;
}

void ManualClock::advance_monotonic(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  mono_ += by;
}

std::shared_ptr<Clock> system_clock() {
  // Built once, on the first call, even when threads race; callers share the one instance.
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace vornu
