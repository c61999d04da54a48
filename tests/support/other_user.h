#pragma once
// A loopback client that runs as another local user, as a second person logged in
// to the same machine would.
#include <string>

#include "common/result.h"

namespace vornu::testing {

inline constexpr unsigned kOtherUid = 65534;  // "nobody"

// From a child process switched to kOtherUid (its user and group, no
// supplementary groups, as `setpriv --reuid=65534 --regid=65534 --clear-groups`
// would), connects to 127.0.0.1:port, sends `bytes` and returns what it read until
// the connection closed or `timeout_ms` passed. Fails when the child cannot become
// that user (the test must then fail, not pass unseen).
Result<std::string> exchange_as_other_user(int port, const std::string& bytes, int timeout_ms = 3000);

}  // namespace vornu::testing
