// pwmscope in a real window: an X server of its own (Xvfb), keys sent with xdotool,
// screenshots taken with ImageMagick's import and compared pixel for pixel with the
// pictures the model draws for the same keys.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/console.h"
#include "kit/files.h"
#include "kit/test_support.h"
#include "pwmscope/picture_reading.h"
#include "pwmscope/scope.h"

namespace pwmscope {
namespace {

using namespace std::chrono_literals;
using kit::testing::TempDir;

const std::string testdata = PWMSCOPE_TESTDATA;

std::string png_rgb(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGB;
  std::string rgb(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  if (image.width != picture_width || image.height != picture_height) return {};
  return rgb;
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
  Picture picture;
  TextScreen screen(picture);
  RecordingInput input(picture, std::move(keys));
  ScreenConsole device(screen, &input);
  ConsoleRedirect redirect(device);
  Scope scope(picture, screen);
  scope.window_setup();
  EXPECT_EQ(kit::file_open(capture, kit::FileMode::input, 1), kit::status_ok);
  bool ended_by_x = false;
  while (!kit::at_end(1) && !ended_by_x) ended_by_x = !scope.run_step(kit::read_item(1), &input);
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
    ASSERT_TRUE(kit::testing::require_programs({"Xvfb", "xdotool", "import"}))
        << "Xvfb, xdotool and ImageMagick's import are needed";
    // Xvfb picks a free display itself and tells its number through a pipe.
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    kit::testing::Command command;
    command.program = "Xvfb";
    command.args = {
        "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1600x1200x24", "-nolisten",
        "tcp"};
    command.cwd = "/";
    command.inherited = {pipe_fds[1]};
    server_ = std::make_unique<kit::testing::Process>(command);
    close(pipe_fds[1]);
    std::string number;
    pollfd told{pipe_fds[0], POLLIN, 0};
    char c;
    while (poll(&told, 1, 60000) > 0 && read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipe_fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << server_->so_far().err;
    display_ = ":" + number;
  }

  static void TearDownTestSuite() {
    if (server_) {
      server_->signal(SIGTERM);
      server_->wait(60s);
      server_.reset();
    }
  }

  void TearDown() override {
    tool_.reset();  // kills what a failed test left running
  }

  // Runs an X client on the test's display and returns its output.
  std::string x(const std::string& program, const std::vector<std::string>& args) {
    kit::testing::Command command;
    command.program = program;
    command.args = args;
    command.env = {"DISPLAY=" + display_};
    return kit::testing::run_program(command, 60s).out;
  }

  // Starts pwmscope on a copy of a fixture and finds its window.
  void start(const std::string& capture) {
    std::filesystem::copy_file(testdata + "/" + capture, folder_ / capture);
    // In the sanitizer build the leak check stays off for the window's process: the
    // D-Bus and X libraries under SDL2 keep memory to the end. The model's own memory is
    // checked by the tests that run it in-process and headless.
    kit::testing::Command command;
    command.program = kit::testing::tool_path("pwmscope");
    command.args = {capture};
    command.env = {"DISPLAY=" + display_, "ASAN_OPTIONS=detect_leaks=0"};
    command.cwd = folder_.path();
    tool_ = std::make_unique<kit::testing::Process>(command);
    std::string found = x("xdotool", {"search", "--sync", "--onlyvisible", "--name", "^pwmscope$"});
    window_ = found.substr(0, found.find('\n'));
    ASSERT_FALSE(window_.empty()) << "no window; stderr: " << tool_->so_far().err;
    // Without a window manager the keyboard follows the pointer.
    x("xdotool", {"mousemove", "--window", window_, "640", "100"});
  }

  void press(const std::string& key) { x("xdotool", {"key", key}); }

  // Waits until the window shows `expected`; fails with the count of differing pixels.
  void expect_shown(const std::string& expected, const std::string& what) {
    std::size_t differing = 0;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
      std::string shot = png_rgb(x("import", {"-window", window_, "png:-"}));
      differing = differing_pixels(shot, expected);
      if (differing == 0) return;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << what << ": " << differing << " pixels differ from the model";
  }

  // The tool's exit status once it has ended; its standard error is kept in `errors_`.
  int exit_status() {
    kit::testing::ToolRun run = tool_->finish(60s);
    errors_ = run.err;
    return run.status;
  }

  static inline std::unique_ptr<kit::testing::Process> server_;
  static inline std::string display_;
  TempDir folder_;
  std::unique_ptr<kit::testing::Process> tool_;
  std::string window_, errors_;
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
  EXPECT_EQ(exit_status(), 0) << errors_;
  EXPECT_EQ(errors_, "");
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
  EXPECT_EQ(exit_status(), 0) << errors_;
}

TEST_F(WindowTest, ClosingTheWindowActsAsX) {
  start("short.txt");
  if (HasFatalFailure()) return;
  x(kit::testing::tool_path("close_window"), {window_});
  EXPECT_EQ(exit_status(), 0) << errors_;
}

}  // namespace
}  // namespace pwmscope
