// pwmscope in a real window: an X server of its own (Xvfb), keys sent with xdotool,
// screenshots taken with ImageMagick's import and compared pixel for pixel with the
// pictures the model draws for the same keys.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/console.h"
#include "kit/test_support.h"
#include "pwmscope/file_source.h"
#include "pwmscope/picture_reading.h"
#include "pwmscope/replay.h"
#include "pwmscope/test_keys.h"
#include "pwmscope/window_sdl.h"

namespace pwmscope {

// In window_test_x11.cc, apart from this file: Xlib's names clash with the kit's.
bool provoke_x_errors();

namespace {

using namespace std::chrono_literals;

// How long a test waits for the window to come to what it must show, for an X client to
// end, or for the tool to end: a bound for a fault, not a measure. A wait ends as soon as
// what it waits for happens, so the bound is set far beyond what a machine busy with the
// rest of the suite (and wine) needs.
constexpr auto patience = 60s;

using kit::testing::PtyPair;
using kit::testing::TempDir;

const std::string testdata = PWMSCOPE_TESTDATA;

// A program that dies with the test, so that a test killed on a timeout leaves no X
// server or window behind.
kit::testing::Command command_for(const std::vector<std::string>& words,
                                  const std::vector<std::string>& env = {}) {
  kit::testing::Command command;
  command.program = words[0];
  command.args.assign(words.begin() + 1, words.end());
  command.env = env;
  return command;
}

std::size_t differing_pixels(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return std::size_t(picture_width) * picture_height;
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size(); i += 3) count += a.compare(i, 3, b, i, 3) != 0;
  return count;
}

// The run loop of the model with keys given in advance; the picture is kept each time
// the loop waits for a key, which is when the window shows it and waits too.
class RecordingInput : public WindowInput, public testing::KeysAhead {
 public:
  RecordingInput(const Picture& picture, std::deque<std::string> keys)
      : KeysAhead(std::move(keys)), picture_(picture) {}
  std::vector<std::string> shown;  // the pictures as RGB, one per wait for a key

  // The tests type only while the tool waits for a key.
  std::string key_poll() override { return {}; }
  std::string key_wait() override {
    shown.push_back(picture_rgb(picture_));
    return keys.empty() ? "x" : take();
  }
  bool closed() const override { return false; }
  void wait_ms(int) override {}

 private:
  const Picture& picture_;
};

// The model's pictures at every wait for a key when `keys` are typed while replaying
// `capture`; at the end of the capture, the end prompt after `name`, and the typed line.
std::vector<std::string> model_pictures(const std::string& capture, const std::string& name,
                                        std::deque<std::string> keys) {
  Replay replay;
  RecordingInput input(replay.picture, std::move(keys));
  replay.set_up(&input);
  FileSource source(capture, false);
  EXPECT_FALSE(source.open(""));
  bool ended_by_x = !replay.run(source, &input);
  source.close();
  if (!ended_by_x) {
    kit::print_text(kit::console, name, kit::Ending::none);
    kit::closing_wait(" File Printed, Press Enter", false);
  }
  return input.shown;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_server("1600x1200x24"); }

  // Starts the suite's X server with one screen of `screen` (WIDTHxHEIGHTxDEPTH).
  static void start_server(const std::string& screen) {
    ASSERT_TRUE(kit::testing::require_programs({"Xvfb", "xdotool", "import"}));
    // Xvfb picks a free display itself and tells its number through a pipe. Without key
    // repeat (-r): on a busy machine xdotool's release of a key may come late enough for
    // the server to repeat it, and the tool would take the repeats as keys of their own.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::string fd = std::to_string(pipe_fds[1]);
    kit::testing::Command command =
        command_for({"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-r"});
    command.cwd = "/";
    command.inherited = {pipe_fds[1]};
    server_ = std::make_unique<kit::testing::Process>(command);
    close(pipe_fds[1]);
    std::string number;
    char c;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipe_fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << server_->so_far().err;
    display_ = ":" + number;
  }

  static void TearDownTestSuite() {
    if (server_) {
      server_->signal(SIGTERM);
      server_->finish();
      server_.reset();
    }
  }

  // Runs an X client on the test's server and returns its output; one that has not ended
  // within the test's patience is killed and fails the test.
  std::string x(const std::vector<std::string>& words) {
    return kit::testing::Process(command_for(words, {"DISPLAY=" + display_})).finish(patience).out;
  }

  // Starts pwmscope with `words` (a command that runs it) on the test's server, in the
  // test's folder with its output and errors in out.txt and err.txt, and finds its window.
  void start_tool(const std::vector<std::string>& words, bool close_input_and_output = false) {
    // In the sanitizer build the leak check stays off for the window's process: the
    // D-Bus and X libraries under SDL2 keep memory to the end. The model's own memory is
    // checked by the tests that run it in-process and headless.
    kit::testing::Command command =
        command_for(words, {"DISPLAY=" + display_, "ASAN_OPTIONS=detect_leaks=0"});
    command.cwd = folder_.path();
    command.in = kit::testing::Stream::file("/dev/null");
    command.out = kit::testing::Stream::file(folder_ / "out.txt");
    command.err = kit::testing::Stream::file(folder_ / "err.txt");
    if (close_input_and_output) {
      command.in = kit::testing::Stream::closed();
      command.out = kit::testing::Stream::closed();
    }
    tool_.emplace(command);
    // xdotool gives up at once, with nothing found, when a window it looks at goes away
    // meanwhile, as the short-lived windows of a program starting under wine do: the
    // search is made again while the tool runs.
    auto deadline = std::chrono::steady_clock::now() + patience;
    do {
      std::string found =
          x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^pwmscope$"});
      window_ = found.substr(0, found.find('\n'));
    } while (window_.empty() && tool_->running() && std::chrono::steady_clock::now() < deadline);
    ASSERT_FALSE(window_.empty()) << "no window; stderr: "
                                  << kit::testing::read_file(folder_ / "err.txt");
    // Without a window manager the keyboard follows the pointer.
    x({"xdotool", "mousemove", "--window", window_, "640", "100"});
  }

  // Starts pwmscope on a copy of a fixture and finds its window.
  void start(const std::string& capture, bool close_input_and_output = false) {
    std::filesystem::copy_file(testdata + "/" + capture, folder_ / capture);
    start_tool({kit::testing::tool_path("pwmscope"), capture}, close_input_and_output);
  }

  // The model's pictures of short.txt stepped once and ended ("s", "x"), then pwmscope
  // started on it.
  void start_short_with_model(std::vector<std::string>& model,
                              bool close_input_and_output = false) {
    model = model_pictures(testdata + "/short.txt", "short.txt", {"s", "x"});
    ASSERT_EQ(model.size(), 2u);
    start("short.txt", close_input_and_output);
  }

  // Starts pwmscope drawing the pty's slave live, recording into `record`, after the
  // words of `prefix` (a command that runs the rest).
  void start_live(const std::string& device, const std::string& record = "rec.txt",
                  std::vector<std::string> prefix = {}) {
    std::vector<std::string> args = std::move(prefix);
    for (std::string arg : {kit::testing::tool_path("pwmscope"), std::string("--port"), device,
                            std::string("--record"), record}) {
      args.push_back(arg);
    }
    start_tool(args);
  }

  // Sends bytes to the device and waits until the recording holds `total` bytes.
  void send(int master, const std::string& bytes, std::size_t total) {
    for (std::size_t at = 0; at < bytes.size();) {
      ssize_t n = ::write(master, bytes.data() + at, std::min<std::size_t>(97, bytes.size() - at));
      ASSERT_GT(n, 0) << std::strerror(errno);
      at += std::size_t(n);
    }
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::filesystem::file_size(folder_ / "rec.txt") < total) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the recording holds " << std::filesystem::file_size(folder_ / "rec.txt")
          << " bytes of " << total;
      std::this_thread::sleep_for(5ms);
    }
  }

  void press(const std::string& key) { x({"xdotool", "key", key}); }

  // Feeds a long backlog of `pattern` to a paused live drawing.
  void paused_backlog(const std::string& pattern);

  // Waits until the window shows `expected`; fails with the count of differing pixels.
  void expect_shown(const std::string& expected, const std::string& what) {
    std::size_t differing = 0;
    auto deadline = std::chrono::steady_clock::now() + patience;
    do {
      std::string shot = png_rgb(x({"import", "-window", window_, "png:-"}));
      differing = differing_pixels(shot, expected);
      if (differing == 0) return;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << what << ": " << differing << " pixels differ from the model";
  }

  // The tool's exit status; one still running after the test's patience is killed and
  // fails the test.
  int exit_status() { return tool_->finish(patience).status; }

  static inline std::unique_ptr<kit::testing::Process> server_;
  static inline std::string display_;
  TempDir folder_;
  std::optional<kit::testing::Process> tool_;  // killed with the test if still running
  std::string window_;
};

TEST_F(WindowTest, PausedStartStepsDelayAndExit) {
  auto model = model_pictures(testdata + "/short.txt", "short.txt", {"s", "q", "s", "x"});
  ASSERT_EQ(model.size(), 4u);
  start("short.txt");
  if (HasFatalFailure()) return;
  expect_shown(model[0], "paused after the first line");
  press("s");
  expect_shown(model[1], "one step");
  press("q");  // the new delay shows at the next step
  press("s");
  expect_shown(model[3], "the next step, with delay 2");
  press("x");
  EXPECT_EQ(exit_status(), 0) << kit::testing::read_file(folder_ / "err.txt");
  EXPECT_EQ(kit::testing::read_file(folder_ / "err.txt"), "");
}

TEST_F(WindowTest, RunsToTheEndPromptAndReadsTheLineInTheWindow) {
  auto model = model_pictures(testdata + "/short.txt", "short.txt", {" ", "o", "k", "\r"});
  ASSERT_EQ(model.size(), 4u);  // paused start, then the end prompt before each key
  start("short.txt");
  if (HasFatalFailure()) return;
  expect_shown(model[0], "paused after the first line");
  press("space");
  expect_shown(model[1], "the end prompt");
  press("o");
  press("k");
  expect_shown(model[3], "the typed answer");
  press("Return");
  EXPECT_EQ(exit_status(), 0) << kit::testing::read_file(folder_ / "err.txt");
}

// Without standard input and output, neither the capture nor the X connection may take
// their descriptors: the console text would go into the X server's socket. The window
// works as usual, and the lost console is told on standard error and in the status.
TEST_F(WindowTest, StartedWithStandardInputAndOutputClosed) {
  std::vector<std::string> model;
  start_short_with_model(model, true);
  if (HasFatalFailure()) return;
  expect_shown(model[0], "paused after the first line");
  press("s");
  expect_shown(model[1], "one step");
  press("x");
  EXPECT_EQ(exit_status(), 1);
  EXPECT_EQ(kit::testing::read_file(folder_ / "err.txt"),
            std::string("pwmscope: standard output: cannot write: ") + std::strerror(EBADF) + "\n");
  EXPECT_EQ(kit::testing::read_file(folder_ / "out.txt"), "");
}

// The lines of a fixture, from `first` for `count` lines, each with its line end.
std::string lines_of(const std::string& text, std::size_t first, std::size_t count) {
  std::size_t begin = 0;
  for (std::size_t i = 0; i < first && begin < text.size(); ++i) begin = text.find('\n', begin) + 1;
  std::size_t end = begin;
  for (std::size_t i = 0; i < count && end < text.size(); ++i) end = text.find('\n', end) + 1;
  return text.substr(begin, end - begin);
}

TEST_F(WindowTest, LivePausedWhileTheDeviceSendsThenStepResumeAndX) {
  std::string capture = kit::testing::read_file(testdata + "/short.txt");
  std::string part1 = lines_of(capture, 0, 10), part2 = lines_of(capture, 10, 10);
  std::string part3 = capture.substr(part1.size() + part2.size()) + "#0099~00";
  std::string sent = part1 + part2 + part3;
  kit::testing::write_file(folder_ / "model.txt", sent);
  auto model = model_pictures((folder_ / "model.txt").string(), "rec.txt", {"s", "x"});
  ASSERT_EQ(model.size(), 2u);
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  start_live(pty.port_name());
  if (HasFatalFailure()) return;
  send(pty.master, part1, part1.size());
  expect_shown(model[0], "paused after the first line");
  send(pty.master, part2, part1.size() + part2.size());  // recorded while paused
  expect_shown(model[0], "still paused after the first line");
  press("s");
  expect_shown(model[1], "one step");
  press("space");
  send(pty.master, part3, sent.size());
  press("x");
  EXPECT_EQ(exit_status(), 0) << kit::testing::read_file(folder_ / "err.txt");
  EXPECT_EQ(kit::testing::read_file(folder_ / "err.txt"), "");
  EXPECT_EQ(kit::testing::read_file(folder_ / "rec.txt"), sent);
}

TEST_F(WindowTest, LiveDeviceClosingGivesTheEndPrompt) {
  std::string sent = kit::testing::read_file(testdata + "/short.txt") + "#0099~0042";
  kit::testing::write_file(folder_ / "model.txt", sent);
  auto model = model_pictures((folder_ / "model.txt").string(), "rec.txt", {" ", "\r"});
  ASSERT_EQ(model.size(), 2u);  // paused start, then the end prompt
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  start_live(pty.port_name());
  if (HasFatalFailure()) return;
  send(pty.master, sent, sent.size());
  expect_shown(model[0], "paused after the first line");
  press("space");
  pty.close_master();  // the adapter goes away: its cut last line is drawn too
  expect_shown(model[1], "the end prompt");
  press("Return");
  EXPECT_EQ(exit_status(), 0) << kit::testing::read_file(folder_ / "err.txt");
  EXPECT_EQ(kit::testing::read_file(folder_ / "rec.txt"), sent);
}

// The recording's disk fills while the drawing is paused: the loss shows at once in row
// 29 of the window's text (pixel rows 448 to 463), the rest of the picture unchanged.
TEST_F(WindowTest, LiveRecordingLostWhilePaused) {
  std::string sine = kit::testing::read_file(testdata + "/sine.txt");
  std::string sent = sine + sine + sine;
  ASSERT_GT(sent.size(), 65536u);
  kit::testing::write_file(folder_ / "model.txt", sent);
  auto model = model_pictures((folder_ / "model.txt").string(), "rec.txt", {"x"});
  ASSERT_EQ(model.size(), 1u);
  std::filesystem::create_directory(folder_ / "disk");
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  start_live(pty.slave, "disk/rec.txt",
             {"unshare", "-rm", "/bin/sh", "-c",
              "mount -t tmpfs -o size=64k tmpfs disk || exit 99; exec \"$@\"", "sh"});
  if (HasFatalFailure()) return;
  for (std::size_t at = 0; at < sent.size();) {
    ssize_t n = ::write(pty.master, sent.data() + at, std::min<std::size_t>(997, sent.size() - at));
    ASSERT_GT(n, 0) << std::strerror(errno);
    at += std::size_t(n);
  }
  const std::size_t row_bytes = model[0].size() / picture_height;
  const std::size_t begin = 448 * row_bytes, end = 464 * row_bytes;
  bool shown = false;
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    std::string shot = png_rgb(x({"import", "-window", window_, "png:-"}));
    shown = shot.size() == model[0].size() && shot.compare(0, begin, model[0], 0, begin) == 0 &&
            shot.compare(end, std::string::npos, model[0], end) == 0 &&
            shot.compare(begin, end - begin, model[0], begin, end - begin) != 0;
    if (!shown) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(shown) << "the loss is not shown in row 29 of the paused picture";
  press("x");
  EXPECT_EQ(exit_status(), 1);
  EXPECT_NE(kit::testing::read_file(folder_ / "err.txt")
                .find("pwmscope: disk/rec.txt: cannot write: No space left on device; "),
            std::string::npos)
      << kit::testing::read_file(folder_ / "err.txt");
}

// A process's resident memory from /proc, in bytes: `field` is VmRSS (now) or VmHWM (the
// peak so far).
std::uint64_t resident_memory(pid_t pid, const std::string& field) {
  std::string status = kit::testing::read_file("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("\n" + field + ":");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + field.size() + 2)) * 1024;
}

// Paused in the window while the device sends 150 MB: the recording takes every byte,
// and the program's memory grows by at most 64 MiB whatever the backlog.
void WindowTest::paused_backlog(const std::string& pattern) {
  const std::string first = lines_of(kit::testing::read_file(testdata + "/short.txt"), 0, 2);
  kit::testing::write_file(folder_ / "model.txt", first);
  auto model = model_pictures((folder_ / "model.txt").string(), "rec.txt", {"x"});
  ASSERT_EQ(model.size(), 1u);
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  start_live(pty.slave);
  if (HasFatalFailure()) return;
  send(pty.master, first, first.size());
  expect_shown(model[0], "paused after the first line");
  const std::uint64_t before = resident_memory(tool_->pid(), "VmRSS");
  ASSERT_GT(before, 0u);
  const std::size_t total = 150'000'000;
  std::string sent = first;
  while (sent.size() < first.size() + total) sent += pattern;
  sent.resize(first.size() + total);
  for (std::size_t at = first.size(); at < sent.size();) {
    ssize_t n =
        ::write(pty.master, sent.data() + at, std::min<std::size_t>(1 << 20, sent.size() - at));
    ASSERT_GT(n, 0) << std::strerror(errno);
    at += std::size_t(n);
  }
  auto deadline = std::chrono::steady_clock::now() + 300s;
  while (std::filesystem::file_size(folder_ / "rec.txt") < sent.size()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the recording does not grow";
    std::this_thread::sleep_for(20ms);
  }
  const std::uint64_t peak = resident_memory(tool_->pid(), "VmHWM");
  EXPECT_LE(peak, before + (std::uint64_t(64) << 20))
      << "grew from " << before / 1024 << " kB to a peak of " << peak / 1024 << " kB";
  expect_shown(model[0], "still paused after the first line");
  press("x");
  EXPECT_EQ(exit_status(), 0) << kit::testing::read_file(folder_ / "err.txt");
  EXPECT_TRUE(kit::testing::read_file(folder_ / "rec.txt") == sent) << "the recording lost bytes";
}

TEST_F(WindowTest, LivePausedBacklogOfLinesKeepsMemoryBounded) {
  paused_backlog(kit::testing::read_file(testdata + "/sine.txt"));
}

TEST_F(WindowTest, LivePausedBacklogWithoutLineEndsKeepsMemoryBounded) {
  paused_backlog("#0042~0123=0456*8000+6000$0FEB ");
}

TEST_F(WindowTest, ClosingTheWindowActsAsX) {
  start("short.txt");
  if (HasFatalFailure()) return;
  x({kit::testing::tool_path("close_window"), window_});
  EXPECT_EQ(exit_status(), 0) << kit::testing::read_file(folder_ / "err.txt");
}

TEST_F(WindowTest, XErrorsDoNotEndTheProgram) {
  // SDL's wake-up message to a window that the server has already destroyed comes back as
  // BadWindow on X_SendEvent; the race itself cannot be provoked at will, so the same error
  // is brought about on a connection of the test's own, in a process with the plot window
  // open. Xlib's default handler would end that process with status 1.
  kit::testing::Command command;
  command.body = [] {
    setenv("DISPLAY", display_.c_str(), 1);
    // The messages are the plotter's, in this test's program: it starts as pwmscope does.
    char* argv[] = {const_cast<char*>("pwmscope"), nullptr};
    kit::answer_standard_option(1, argv, "pwmscope", "");
    Picture picture;
    SdlWindow window(picture);
    std::string error;
    if (!window.open(error)) return 3;
    if (!provoke_x_errors()) return 4;
    return 0;
  };
  kit::testing::ToolRun run = kit::testing::run_program(command, 10000ms);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "pwmscope: the X server reported an error: BadWindow (invalid Window parameter) "
            "(request 8)\n");
}

// A screen smaller than the picture, as on a 1366 x 768 bench laptop.
class SmallScreenTest : public WindowTest {
 protected:
  static void SetUpTestSuite() { start_server("1366x768x24"); }

  struct Geometry {
    int x = -1, y = -1, width = 0, height = 0;
  };

  // Where the window is on the screen, as the X server tells.
  Geometry geometry() {
    Geometry where;
    std::string shell = x({"xdotool", "getwindowgeometry", "--shell", window_});
    shell.insert(0, 1, '\n');
    for (auto [name, value] :
         {std::pair{"X=", &where.x}, std::pair{"Y=", &where.y}, std::pair{"WIDTH=", &where.width},
          std::pair{"HEIGHT=", &where.height}}) {
      std::string line_start(1, '\n');
      std::size_t at = shell.find(line_start.append(name));
      if (at != std::string::npos) *value = std::atoi(shell.c_str() + at + 1 + std::strlen(name));
    }
    return where;
  }

  struct Comparison {
    std::size_t invented = 0;  // screen pixels that match no model pixel of their area
    std::size_t lost = 0;      // lit model pixels found nowhere near their place on the screen
    std::size_t lit = 1;       // model pixels other than black
  };

  // The screenshot scaled back against the model, with a pixel of slack either way for
  // the rounding of the scale: each pixel shown must be one of the picture's pixels under
  // it, and each lit pixel of the picture must show near its place.
  static Comparison compare_scaled(const std::string& shot, int width, int height,
                                   const std::string& model) {
    if (shot.size() != std::size_t(width) * height * 3) {
      return {std::size_t(picture_width) * picture_height, 0, 1};
    }
    auto at = [](const std::string& rgb, int row_width, int px, int py) {
      return rgb.substr((std::size_t(py) * row_width + px) * 3, 3);
    };
    std::size_t invented = 0, lost = 0;
    for (int sy = 0; sy < height; ++sy) {
      int y0 = std::max(0, sy * picture_height / height - 1);
      int y1 = std::min(picture_height - 1, (sy + 1) * picture_height / height + 1);
      for (int sx = 0; sx < width; ++sx) {
        int x0 = std::max(0, sx * picture_width / width - 1);
        int x1 = std::min(picture_width - 1, (sx + 1) * picture_width / width + 1);
        std::string shown = at(shot, width, sx, sy);
        bool found = false;
        for (int y = y0; y <= y1 && !found; ++y) {
          for (int x = x0; x <= x1 && !found; ++x) found = at(model, picture_width, x, y) == shown;
        }
        invented += !found;
      }
    }
    const std::string black(3, '\0');
    std::size_t lit = 0;
    for (int y = 0; y < picture_height; ++y) {
      int sy0 = std::max(0, y * height / picture_height - 1);
      int sy1 = std::min(height - 1, y * height / picture_height + 1);
      for (int x = 0; x < picture_width; ++x) {
        std::string colour = at(model, picture_width, x, y);
        if (colour == black) continue;
        int sx0 = std::max(0, x * width / picture_width - 1);
        int sx1 = std::min(width - 1, x * width / picture_width + 1);
        bool found = false;
        for (int sy = sy0; sy <= sy1 && !found; ++sy) {
          for (int sx = sx0; sx <= sx1 && !found; ++sx) found = at(shot, width, sx, sy) == colour;
        }
        lost += !found;
        ++lit;
      }
    }
    return {invented, lost, lit};
  }

  // Waits until the window shows the model's picture scaled to `width` x `height`: no
  // pixel out of place, and no lit pixel lost between the window's pixels.
  // The same for a window of `width` x `height` that shows the picture in the rectangle
  // at `left`, `top` of `shown_width` x `shown_height`, black around it.
  void expect_shown_scaled(const std::string& expected, int width, int height,
                           const std::string& what, int left = 0, int top = 0, int shown_width = 0,
                           int shown_height = 0) {
    if (shown_width == 0) shown_width = width;
    if (shown_height == 0) shown_height = height;
    Comparison found;
    int shot_width = 0, shot_height = 0;
    auto matches = [&] { return found.invented == 0 && found.lost == 0; };
    auto deadline = std::chrono::steady_clock::now() + patience;
    do {
      std::string shot =
          png_rgb(x({"import", "-window", window_, "png:-"}), shot_width, shot_height);
      found = Comparison{std::size_t(picture_width) * picture_height, 0, 1};
      if (shot_width == width && shot_height == height) {
        std::string inside, black_around;
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            std::string pixel = shot.substr((std::size_t(y) * width + x) * 3, 3);
            bool in = x >= left && x < left + shown_width && y >= top && y < top + shown_height;
            (in ? inside : black_around) += pixel;
          }
        }
        found = compare_scaled(inside, shown_width, shown_height, expected);
        found.invented += black_around.find_first_not_of('\0') != std::string::npos;
      }
      if (matches()) return;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << what << ": a " << shot_width << " x " << shot_height << " screenshot against "
                  << "the model scaled to " << shown_width << " x " << shown_height << ": "
                  << found.invented << " pixels out of place, " << found.lost << " of " << found.lit
                  << " lit pixels lost";
  }
};

TEST_F(SmallScreenTest, TheWindowFitsTheScreenAndShowsThePictureScaled) {
  std::vector<std::string> model;
  start_short_with_model(model);
  if (HasFatalFailure()) return;
  // The largest size with the picture's aspect that the screen holds, all of it on it.
  Geometry where = geometry();
  EXPECT_EQ(where.width, 960);
  EXPECT_EQ(where.height, 768);
  EXPECT_GE(where.x, 0);
  EXPECT_GE(where.y, 0);
  EXPECT_LE(where.x + where.width, 1366);
  EXPECT_LE(where.y + where.height, 768);
  expect_shown_scaled(model[0], where.width, where.height, "paused after the first line");
  // Made smaller by the user, the window shows the whole picture still, and the keys act.
  x({"xdotool", "windowsize", "--sync", window_, "900", "720"});
  press("s");
  expect_shown_scaled(model[1], 900, 720, "one step, in a resized window");
  press("x");
  EXPECT_EQ(exit_status(), 0) << kit::testing::read_file(folder_ / "err.txt");
}

// The small screen with a window manager that frames its windows (openbox): the frame
// fits the screen too, and F11 makes the window full-screen and back, the picture scaled
// to it each time.
class FramedSmallScreenTest : public SmallScreenTest {
 protected:
  static void SetUpTestSuite() {
    start_server("1366x768x24");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(kit::testing::require_programs({"openbox", "xprop", "xwininfo"}));
    kit::testing::Command command = command_for({"openbox"}, {"DISPLAY=" + display_});
    command.cwd = "/";
    window_manager_ = std::make_unique<kit::testing::Process>(command);
    // Ready once it has announced itself on the root window.
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (kit::testing::Process(
               command_for({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, {"DISPLAY=" + display_}))
               .finish(patience)
               .out.find("window id") == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "openbox did not start";
      std::this_thread::sleep_for(20ms);
    }
  }

  static void TearDownTestSuite() {
    if (window_manager_) {
      window_manager_->signal(SIGTERM);
      window_manager_->finish();
      window_manager_.reset();
    }
    WindowTest::TearDownTestSuite();
  }

  struct Framed {
    Geometry inside;
    int left = 0, right = 0, top = 0, bottom = 0;  // the frame around it
  };

  // The window's inside and its frame, as the X server and the window manager tell.
  Framed framed() {
    Framed f;
    std::string info = x({"xwininfo", "-id", window_});
    for (auto [name, value] :
         {std::pair{"Absolute upper-left X:", &f.inside.x},
          std::pair{"Absolute upper-left Y:", &f.inside.y}, std::pair{"Width:", &f.inside.width},
          std::pair{"Height:", &f.inside.height}}) {
      std::size_t at = info.find(name);
      if (at != std::string::npos) *value = std::atoi(info.c_str() + at + std::strlen(name));
    }
    std::string extents = x({"xprop", "-id", window_, "_NET_FRAME_EXTENTS"});
    std::size_t at = extents.find('=');
    if (at != std::string::npos) {
      std::sscanf(extents.c_str() + at + 1, " %d, %d, %d, %d", &f.left, &f.right, &f.top,
                  &f.bottom);
    }
    return f;
  }

  // Waits until the window's inside is `width` x `height`.
  Framed wait_for_size(int width, int height) {
    Framed f = framed();
    auto deadline = std::chrono::steady_clock::now() + patience;
    while ((f.inside.width != width || f.inside.height != height) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      f = framed();
    }
    EXPECT_EQ(f.inside.width, width);
    EXPECT_EQ(f.inside.height, height);
    return f;
  }

  static inline std::unique_ptr<kit::testing::Process> window_manager_;
};

TEST_F(FramedSmallScreenTest, TheFrameFitsTooAndF11GoesFullScreenAndBack) {
  std::vector<std::string> model;
  start_short_with_model(model);
  if (HasFatalFailure()) return;
  Framed f = framed();
  ASSERT_GT(f.top, 0) << "the window manager put no frame around the window";
  EXPECT_GE(f.inside.x - f.left, 0);
  EXPECT_GE(f.inside.y - f.top, 0);
  EXPECT_LE(f.inside.x + f.inside.width + f.right, 1366);
  EXPECT_LE(f.inside.y + f.inside.height + f.bottom, 768);
  // As large as the screen holds, frame and all, with the picture's aspect.
  EXPECT_EQ(f.top + f.inside.height + f.bottom, 768);
  EXPECT_LT(std::abs(f.inside.width * picture_height - f.inside.height * picture_width),
            picture_width);
  expect_shown_scaled(model[0], f.inside.width, f.inside.height, "paused, framed");

  press("F11");
  wait_for_size(1366, 768);
  // The picture as large as the screen's height, black bars left and right.
  expect_shown_scaled(model[0], 1366, 768, "full-screen", 203, 0, 960, 768);
  press("s");
  expect_shown_scaled(model[1], 1366, 768, "one step, full-screen", 203, 0, 960, 768);
  press("F11");
  wait_for_size(f.inside.width, f.inside.height);
  expect_shown_scaled(model[1], f.inside.width, f.inside.height, "back from full-screen");
  press("x");
  EXPECT_EQ(exit_status(), 0) << kit::testing::read_file(folder_ / "err.txt");
}

}  // namespace
}  // namespace pwmscope
