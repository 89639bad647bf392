// The list of work done when the program is ended from outside, run in-process.

#include <gtest/gtest.h>

#include <vector>

#include "kit/platform.h"

namespace kit::platform {
namespace {

void count(void* counter) { ++*static_cast<int*>(counter); }

TEST(FatalExit, RegisteredWorkRunsOnceAndCancelledWorkNot) {
  int kept = 0, cancelled = 0;
  int first = on_fatal_exit(count, &kept);
  int second = on_fatal_exit(count, &cancelled);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  EXPECT_NE(first, second);
  cancel_fatal_exit(second);
  run_fatal_exit_actions();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(cancelled, 0);
  // Done work leaves the list: a second ending from outside does not do it again.
  run_fatal_exit_actions();
  EXPECT_EQ(kept, 1);
  cancel_fatal_exit(first);
  cancel_fatal_exit(-1);
}

// The list has eight places. Tests before this one in the same process may have left the
// kit holding some (the file table's, once an output was written), so the test takes the
// places that are left, and no more than eight.
TEST(FatalExit, AFullListRefusesAndACancelFreesAPlace) {
  int counter = 0;
  std::vector<int> taken;
  for (int registration; (registration = on_fatal_exit(count, &counter)) >= 0;) {
    taken.push_back(registration);
    ASSERT_LE(taken.size(), 8u);
  }
  ASSERT_FALSE(taken.empty());
  for (int registration : taken) {
    EXPECT_GE(registration, 0);
    EXPECT_LT(registration, 8);
  }
  const int freed = taken[taken.size() / 2];
  cancel_fatal_exit(freed);
  EXPECT_EQ(on_fatal_exit(count, &counter), freed);
  EXPECT_EQ(on_fatal_exit(count, &counter), -1);
  run_fatal_exit_actions();
  EXPECT_EQ(counter, int(taken.size()));
  for (int registration : taken) cancel_fatal_exit(registration);
}

}  // namespace
}  // namespace kit::platform
