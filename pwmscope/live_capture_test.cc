// The live source's bytes kept within a bound: fed through a pty standing in for the
// port while nothing is drawn, then drawn to the end, the items are those of a file of
// the same bytes, and the recording holds every byte.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/files.h"
#include "kit/test_support.h"
#include "pwmscope/live.h"
#include "pwmscope/options.h"
#include "pwmscope/recording.h"
#include "pwmscope/serial_port.h"

namespace pwmscope {
namespace {

const std::string testdata = PWMSCOPE_TESTDATA;

// A bound far below the program's, so that a few hundred kilobytes through the pty go
// beyond it; the window's tests try the program's own bound.
constexpr std::size_t bound = std::size_t(256) << 10;

// Waits until the reader thread has made `done` true. wait_for_bytes() waits only after
// the drawing found no whole item, which these tests do not look for until the end, so
// they look now and then instead of asking it in a tight loop.
void wait_until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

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
  while (with_lines.size() < 3 * bound) with_lines += sine;
  // One line far longer than an item, then a last line cut off.
  without_lines = std::string(2 * bound + 17, 'A') + "\r\n#0001~0002,=0003";
  for (const std::string* sent : {&with_lines, &without_lines}) {
    kit::testing::TempDir folder;
    Recording recording;
    ASSERT_EQ(recording.create((folder / "rec.txt").string()), "");
    kit::testing::PtyPair pty;
    ASSERT_FALSE(pty.slave.empty());
    SerialPort port;
    std::string error;
    ASSERT_TRUE(port.open(pty.slave, default_baud, error)) << error;
    std::vector<std::string> items;
    {
      LiveCapture live(port, recording, bound);
      for (std::size_t at = 0; at < sent->size();) {
        ssize_t n = ::write(pty.master, sent->data() + at, sent->size() - at);
        ASSERT_GT(n, 0);
        at += std::size_t(n);
      }
      // A hang-up drops what the device has not handed over yet: it comes once all is taken.
      wait_until([&] { return live.received_bytes() >= sent->size(); });
      pty.close_master();
      // Nothing drawn until the device has gone: the whole text waits.
      wait_until([&] { return live.device_ended(); });
      EXPECT_EQ(live.received_bytes(), sent->size());
      std::string item;
      for (LiveCapture::Take taken; (taken = live.take_item(item)) != LiveCapture::Take::ended;) {
        ASSERT_EQ(taken, LiveCapture::Take::item);
        items.push_back(item);
      }
      EXPECT_EQ(live.skipped_lines(), 0u);
      EXPECT_EQ(live.recording_loss(), "");
    }
    port.close();
    EXPECT_EQ(recording.close(), 0);
    EXPECT_TRUE(kit::testing::read_file(folder / "rec.txt") == *sent);
    EXPECT_TRUE(items == file_items((folder / "rec.txt").string()));
  }
}

// When the recording has failed as well (here a file size limit of 64 KiB, in a child
// process of its own), bytes beyond the bound are dropped: memory stays bounded, the
// lines dropped are counted and told, and what is drawn is whole lines of what came.
TEST(LiveCapture, BeyondTheBoundWithoutARecordingLinesAreSkippedAndTold) {
  kit::testing::TempDir folder;
  std::string sine = kit::testing::read_file(testdata + "/sine.txt");
  std::string sent;
  while (sent.size() < 3 * bound) sent += sine;
  std::set<std::string> lines;
  std::size_t line_count = 0;
  for (std::size_t at = 0; at < sent.size(); ++line_count) {
    std::size_t end = sent.find('\n', at);
    std::string line = sent.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.insert(line);
    at = end + 1;
  }
  const std::string path = (folder / "rec.txt").string();
  kit::testing::Command command;
  command.body = [&]() -> int {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {64 << 10, 64 << 10};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    Recording recording;
    if (!recording.create(path).empty()) return 11;
    kit::testing::PtyPair pty;
    SerialPort port;
    std::string error;
    if (pty.slave.empty() || !port.open(pty.slave, default_baud, error)) return 12;
    std::vector<std::string> items;
    std::uint64_t skipped = 0;
    std::string loss;
    {
      LiveCapture live(port, recording, bound);
      for (std::size_t at = 0; at < sent.size();) {
        ssize_t n = ::write(pty.master, sent.data() + at, sent.size() - at);
        if (n <= 0) return 13;
        at += std::size_t(n);
      }
      wait_until([&] { return live.received_bytes() >= sent.size(); });
      pty.close_master();
      wait_until([&] { return live.device_ended(); });
      std::string item;
      for (LiveCapture::Take taken; (taken = live.take_item(item)) != LiveCapture::Take::ended;) {
        if (taken != LiveCapture::Take::item) return 14;
        items.push_back(item);
      }
      skipped = live.skipped_lines();
      loss = live.recording_loss();
    }
    std::size_t strange = 0;
    for (const std::string& item : items) strange += lines.count(item) == 0;
    std::fprintf(stderr, "%zu items, %zu not lines of the text, %llu lines skipped, of %zu\n%s\n",
                 items.size(), strange, (unsigned long long)skipped, line_count, loss.c_str());
    if (skipped == 0 || strange > 1) return 15;
    // Each line is drawn or skipped; the one cut by the gap may be counted twice.
    if (items.size() + skipped < line_count || items.size() + skipped > line_count + 1) return 16;
    if (items.size() * 4 < line_count) return 17;  // what memory held was drawn
    if (loss.find(std::to_string(skipped) + " lines were skipped, beyond what memory holds") ==
        std::string::npos) {
      return 18;
    }
    return 0;
  };
  kit::testing::ToolRun run = kit::testing::run_program(command, std::chrono::seconds(60));
  EXPECT_EQ(run.status, 0) << run.err;
  std::string kept = kit::testing::read_file(path);
  EXPECT_EQ(kept.size(), std::size_t(64) << 10);
  EXPECT_TRUE(kept == sent.substr(0, kept.size()));
}

}  // namespace
}  // namespace pwmscope
