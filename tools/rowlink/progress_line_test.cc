/*
 * Checks the wording and arithmetic of the progress text, and the silence on a pipe.
 */
#include "tools/rowlink/progress_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace tessaly::tools {
namespace {

TEST(ProgressLineTest, TextGivesMebibytesAndTheRate) {
  EXPECT_EQ(ProgressText(3 << 20, 2.0), "rowlink: 3.0 MiB received, 1.5 MiB/s");
  EXPECT_EQ(ProgressText((5 << 20) + (1 << 19), 0.0), "rowlink: 5.5 MiB received, 0.0 MiB/s");
}

TEST(ProgressLineTest, NothingHappensWhenTheOutputIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  { ProgressLine line(1, fds[1]); }
  // Closed first, so that the read meets end of file and gives 0 instead of blocking.
  close(fds[1]);
  char byte;
  EXPECT_EQ(read(fds[0], &byte, 1), 0);
  close(fds[0]);
}

}  // namespace
}  // namespace tessaly::tools
