#pragma once
// The one death test every atomic file write shares: the process is killed after
// the new content is on disk beside the file and before it is renamed over it.
#include <filesystem>
#include <functional>

namespace vornu::testing {

// Runs `write` in a child process that ends (exit code 3) between the write of the
// temporary file and the rename, and checks that the child did end there. The
// caller then checks that the file still holds its old content.
void expect_death_between_write_and_rename(const std::function<void()>& write);

}  // namespace vornu::testing
