#pragma once
// Is a window of this application the system's foreground window? (GTK: the window
// is active; Windows would compare its handle with GetForegroundWindow.)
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

}  // namespace vornu
