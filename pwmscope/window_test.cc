// pwmscope in a real window: an X server of its own (Xvfb), keys sent with xdotool,
// screenshots taken with ImageMagick's import and compared pixel for pixel with the
// pictures the model draws for the same keys.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kit/console.h"
#include "kit/files.h"
#include "kit/test_support.h"
#include "pwmscope/picture_reading.h"
#include "pwmscope/replay.h"
#include "pwmscope/window_sdl.h"

extern char** environ;

namespace pwmscope {

// In window_test_x11.cc, apart from this file: Xlib's names clash with the kit's.
bool provoke_x_errors();

namespace {

using namespace std::chrono_literals;

using kit::testing::PtyPair;
using kit::testing::TempDir;

const std::string testdata = PWMSCOPE_TESTDATA;

// Output of a shell command, or nothing when it fails.
std::string shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  int result = pclose(pipe);
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return out;
}

// Starts a program with its output in files, or with standard input and output closed
// as a shell's <&- >&- leaves them. It dies with the test, so that a test killed on a
// timeout leaves no X server or window behind.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::filesystem::path& cwd, const std::filesystem::path& out,
            const std::filesystem::path& err, bool close_input_and_output = false) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (char** e = environ; *e; ++e) {
    std::string_view entry = *e;
    bool replaced = false;
    for (const std::string& own : env) {
      replaced =
          replaced || entry.substr(0, entry.find('=') + 1) == own.substr(0, own.find('=') + 1);
    }
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe between fork and exec.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  int input = open("/dev/null", O_RDONLY);
  int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (input < 0 || output < 0 || errors < 0 || chdir(cwd.c_str()) != 0) _exit(127);
  dup2(input, 0);
  dup2(output, 1);
  dup2(errors, 2);
  for (int fd : {input, output, errors}) {
    if (fd > 2) close(fd);
  }
  if (close_input_and_output) {
    close(0);
    close(1);
  }
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

// The exit status of a child within `limit`, or -1 after killing it.
int wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t differing_pixels(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return std::size_t(picture_width) * picture_height;
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size(); i += 3) count += a.compare(i, 3, b, i, 3) != 0;
  return count;
}

// The run loop of the model with keys given in advance; the picture is kept each time
// the loop waits for a key, which is when the window shows it and waits too.
class RecordingInput : public WindowInput {
 public:
  RecordingInput(const Picture& picture, std::deque<std::string> keys)
      : picture_(picture), keys_(std::move(keys)) {}
  std::vector<std::string> shown;  // the pictures as RGB, one per wait for a key

  // The tests type only while the tool waits for a key.
  std::string key_poll() override { return {}; }
  std::string key_wait() override {
    shown.push_back(picture_rgb(picture_));
    return keys_.empty() ? "x" : take();
  }
  bool closed() const override { return false; }
  void wait_ms(int) override {}

 private:
  std::string take() {
    if (keys_.empty()) return {};
    std::string key = keys_.front();
    keys_.pop_front();
    return key;
  }
  const Picture& picture_;
  std::deque<std::string> keys_;
};

// The model's pictures at every wait for a key when `keys` are typed while replaying
// `capture`; at the end of the capture, the end prompt after `name`, and the typed line.
std::vector<std::string> model_pictures(const std::string& capture, const std::string& name,
                                        std::deque<std::string> keys) {
  Replay replay;
  RecordingInput input(replay.picture, std::move(keys));
  replay.set_up(&input);
  EXPECT_EQ(kit::file_open(capture, kit::FileMode::input, 1), kit::status_ok);
  bool ended_by_x = !replay.run(1, &input);
  kit::file_close(1);
  if (!ended_by_x) {
    kit::print_text(kit::console, name, kit::Ending::none);
    kit::closing_wait(" File Printed, Press Enter", false);
  }
  return input.shown;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(kit::testing::require_programs({"Xvfb", "xdotool", "import"}));
    // Xvfb picks a free display itself and tells its number through a pipe. Without key
    // repeat (-r): on a busy machine xdotool's release of a key may come late enough for
    // the server to repeat it, and the tool would take the repeats as keys of their own.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::string fd = std::to_string(pipe_fds[1]);
    server_ =
        spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "1600x1200x24", "-nolisten", "tcp", "-r"},
              {}, "/", "/dev/null", "/dev/null");
    close(pipe_fds[1]);
    ASSERT_GT(server_, 0);
    std::string number;
    char c;
    while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipe_fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display_ = ":" + number;
  }

  static void TearDownTestSuite() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
      server_ = -1;
    }
  }

  void TearDown() override {
    if (tool_ > 0) wait_for_exit(tool_, 0ms);  // kills what a failed test left running
  }

  std::string x(const std::string& command, int* status = nullptr) {
    return shell("DISPLAY=" + display_ + " timeout 10 " + command, status);
  }

  // Starts pwmscope on a copy of a fixture and finds its window.
  void start(const std::string& capture, bool close_input_and_output = false) {
    std::filesystem::copy_file(testdata + "/" + capture, folder_ / capture);
    // In the sanitizer build the leak check stays off for the window's process: the
    // D-Bus and X libraries under SDL2 keep memory to the end. The model's own memory is
    // checked by the tests that run it in-process and headless.
    tool_ = spawn({kit::testing::tool_path("pwmscope"), capture},
                  {"DISPLAY=" + display_, "ASAN_OPTIONS=detect_leaks=0"}, folder_.path(),
                  folder_ / "out.txt", folder_ / "err.txt", close_input_and_output);
    ASSERT_GT(tool_, 0);
    std::string found = x("xdotool search --sync --onlyvisible --name '^pwmscope$'");
    window_ = found.substr(0, found.find('\n'));
    ASSERT_FALSE(window_.empty()) << "no window; stderr: "
                                  << kit::testing::read_file(folder_ / "err.txt");
    // Without a window manager the keyboard follows the pointer.
    x("xdotool mousemove --window " + window_ + " 640 100");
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
    tool_ = spawn(args, {"DISPLAY=" + display_, "ASAN_OPTIONS=detect_leaks=0"}, folder_.path(),
                  folder_ / "out.txt", folder_ / "err.txt");
    ASSERT_GT(tool_, 0);
    std::string found = x("xdotool search --sync --onlyvisible --name '^pwmscope$'");
    window_ = found.substr(0, found.find('\n'));
    ASSERT_FALSE(window_.empty()) << "no window; stderr: "
                                  << kit::testing::read_file(folder_ / "err.txt");
    x("xdotool mousemove --window " + window_ + " 640 100");
  }

  // Sends bytes to the device and waits until the recording holds `total` bytes.
  void send(int master, const std::string& bytes, std::size_t total) {
    for (std::size_t at = 0; at < bytes.size();) {
      ssize_t n = ::write(master, bytes.data() + at, std::min<std::size_t>(97, bytes.size() - at));
      ASSERT_GT(n, 0) << std::strerror(errno);
      at += std::size_t(n);
    }
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::filesystem::file_size(folder_ / "rec.txt") < total) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the recording holds " << std::filesystem::file_size(folder_ / "rec.txt")
          << " bytes of " << total;
      std::this_thread::sleep_for(5ms);
    }
  }

  void press(const std::string& key) { x("xdotool key " + key); }

  // Waits until the window shows `expected`; fails with the count of differing pixels.
  void expect_shown(const std::string& expected, const std::string& what) {
    std::size_t differing = 0;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
      std::string shot = png_rgb(x("import -window " + window_ + " png:-"));
      differing = differing_pixels(shot, expected);
      if (differing == 0) return;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << what << ": " << differing << " pixels differ from the model";
  }

  int exit_status() {
    int status = wait_for_exit(tool_, 5000ms);
    tool_ = -1;
    return status;
  }

  static inline pid_t server_ = -1;
  static inline std::string display_;
  TempDir folder_;
  pid_t tool_ = -1;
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
  auto model = model_pictures(testdata + "/short.txt", "short.txt", {"s", "x"});
  ASSERT_EQ(model.size(), 2u);
  start("short.txt", true);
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
  start_live(pty.slave);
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
  start_live(pty.slave);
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
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    std::string shot = png_rgb(x("import -window " + window_ + " png:-"));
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

TEST_F(WindowTest, ClosingTheWindowActsAsX) {
  start("short.txt");
  if (HasFatalFailure()) return;
  x(kit::testing::tool_path("close_window") + " " + window_);
  EXPECT_EQ(exit_status(), 0) << kit::testing::read_file(folder_ / "err.txt");
}

TEST_F(WindowTest, XErrorsDoNotEndTheProgram) {
  // SDL's wake-up message to a window that the server has already destroyed comes back as
  // BadWindow on X_SendEvent; the race itself cannot be provoked at will, so the same error
  // is brought about on a connection of the test's own, in a process with the plot window
  // open. Xlib's default handler would end that process with status 1.
  std::filesystem::path err = folder_ / "err.txt";
  pid_t parent = getpid();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errors < 0 || dup2(errors, 2) < 0) _exit(127);
    setenv("DISPLAY", display_.c_str(), 1);
    Picture picture;
    {
      SdlWindow window(picture);
      std::string error;
      if (!window.open(error)) _exit(3);
      if (!provoke_x_errors()) _exit(4);
    }
    _exit(0);
  }
  EXPECT_EQ(wait_for_exit(child, 10000ms), 0) << kit::testing::read_file(err);
  EXPECT_EQ(kit::testing::read_file(err),
            "pwmscope: the X server reported an error: BadWindow (invalid Window parameter) "
            "(request 8)\n");
}

}  // namespace
}  // namespace pwmscope
