#pragma once
// Is a window of this application the system's foreground window? (GTK: the window
// is active; Windows would compare its handle with GetForegroundWindow.)
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"

namespace vornu {

class ForegroundProbe {
 public:
  virtual ~ForegroundProbe() = default;
  // True when the window labelled `window_label` is the foreground window; an error
  // when the window cannot be asked. Call on the main thread.
  virtual Result<bool> is_foreground(const std::string& window_label) = 0;
};

// Tests and the harness: the foreground window is whatever label was set last
// (none at first); `set_failure` makes every query fail with that text.
class FakeForegroundProbe final : public ForegroundProbe {
 public:
  Result<bool> is_foreground(const std::string& window_label) override {
    std::lock_guard lock(mutex_);
    if (failure_) return fail(*failure_);
    return foreground_ && *foreground_ == window_label;
  }
  void set_foreground(std::optional<std::string> window_label) {
    std::lock_guard lock(mutex_);
    foreground_ = std::move(window_label);
  }
  void set_failure(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> foreground_;
  std::optional<std::string> failure_;
};

}  // namespace vornu
