/*
 * Runs a write in a child whose hook exits with 3; a write that never reaches the hook exits 0 and
 * fails.
 */
#include "support/atomic_write_death.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/files.h"

namespace vornu::testing {

void expect_death_between_write_and_rename(const std::function<void()>& write) {
  EXPECT_EXIT(
      {
        platform::set_atomic_write_hook([] { ::_exit(3); });
        write();
        ::_exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace vornu::testing
