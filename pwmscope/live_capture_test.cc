// The live source's bytes kept within a bound: fed through a pipe standing in for the
// port while nothing is drawn, then drawn to the end, the items are those of a file of
// the same bytes, and the recording holds every byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/files.h"
#include "kit/test_support.h"
#include "pwmscope/live.h"

namespace pwmscope {
namespace {

const std::string testdata = PWMSCOPE_TESTDATA;

std::vector<std::string> file_items(const std::string& path) {
  EXPECT_EQ(kit::file_open(path, kit::FileMode::input, 1), kit::status_ok);
  std::vector<std::string> items;
  while (!kit::at_end(1)) items.push_back(kit::read_item(1));
  kit::file_close(1);
  return items;
}

TEST(LiveCapture, ABacklogBeyondTheBoundIsReadBackFromTheRecording) {
  std::string sine = kit::testing::read_file(testdata + "/sine.txt");
  std::string with_lines, without_lines;
  while (with_lines.size() < 3 * live_memory_bound) with_lines += sine;
  // One line far longer than an item, then a last line cut off.
  without_lines = std::string(2 * live_memory_bound + 17, 'A') + "\r\n#0001~0002,=0003";
  for (const std::string* sent : {&with_lines, &without_lines}) {
    kit::testing::TempDir folder;
    kit::Recording recording;
    ASSERT_EQ(recording.create((folder / "rec.txt").string()), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(fcntl(pipe_fds[1], F_SETFL, 0), 0);  // the writing end blocks
    std::vector<std::string> items;
    {
      LiveCapture live(pipe_fds[0], recording);
      for (std::size_t at = 0; at < sent->size();) {
        ssize_t n = ::write(pipe_fds[1], sent->data() + at, sent->size() - at);
        ASSERT_GT(n, 0);
        at += std::size_t(n);
      }
      ::close(pipe_fds[1]);
      // Nothing drawn until the device has gone: the whole text waits.
      while (!live.device_ended()) live.wait_for_bytes(1000);
      EXPECT_EQ(live.received_bytes(), sent->size());
      std::string item;
      for (LiveCapture::Take taken; (taken = live.take_item(item)) != LiveCapture::Take::ended;) {
        ASSERT_EQ(taken, LiveCapture::Take::item);
        items.push_back(item);
      }
      EXPECT_EQ(live.skipped_lines(), 0u);
      EXPECT_EQ(live.recording_loss(), "");
    }
    ::close(pipe_fds[0]);
    EXPECT_EQ(recording.close(), 0);
    EXPECT_TRUE(kit::testing::read_file(folder / "rec.txt") == *sent);
    EXPECT_TRUE(items == file_items((folder / "rec.txt").string()));
  }
}

}  // namespace
}  // namespace pwmscope
