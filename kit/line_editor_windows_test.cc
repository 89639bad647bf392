// The line editor of the Windows build in a console: steptab2.exe under wine, in a tmux
// window of its own. Keys go in with `tmux send-keys`, the screen comes back with
// `tmux capture-pane`, and the table the answers give is compared with the one they give
// on Linux. Wine's console reads Home and End in the form ESC [ H and ESC [ F. An Enter
// is sent only once the editor shows the line's text: wine's console may take an Enter
// typed before the editor sets its mode as the end of a line read in its own line mode.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/test_support.h"
#include "kit/test_terminal.h"

namespace kit {
namespace {

using testing::TempDir;
using testing::TmuxConsole;

const std::string home = "\x1b[H", end = "\x1b[F";

// steptab2.exe in a console of its own, in a fresh folder, at its first prompt.
class WindowsConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::require_programs({"tmux", "wine"})) GTEST_SKIP();
    ASSERT_TRUE(testing::testing_windows_programs()) << "KIT_WINDOWS_BIN_DIR is not set";
    console_.emplace(dir_.path(),
                     std::vector<std::string>{KIT_SOURCE_ROOT "/scripts/wine-tool",
                                              testing::tool_path("steptab2"), "steptab2"});
    ASSERT_TRUE(console_->wait_for("Interrupt Freq, Hz:?"));
  }

  // The closing prompt answered; the table must be the one of 10000 Hz and 3000 RPM.
  void finish_with_the_worked_table() {
    ASSERT_TRUE(console_->wait_for("Output data in c:\\s2.inc, End Prog, Any Key 2 Exit"));
    console_->keys({"x"});
    ASSERT_TRUE(console_->wait_for("Any Key 2 Exitx"));
    console_->keys({"Enter"});
    ASSERT_TRUE(console_->wait_for("[ended 0]"));
    EXPECT_EQ(testing::read_file(dir_ / "s2.inc"),
              testing::read_file(std::filesystem::path(KIT_SOURCE_ROOT) /
                                 "steptab/testdata/worked2.s2.inc"));
  }

  TempDir dir_;
  std::optional<TmuxConsole> console_;
};

TEST_F(WindowsConsole, TypedAndEditedAnswersGiveTheTable) {
  TmuxConsole& console = *console_;
  // "100", two to the left, "0": 1000; End, "0": 10000.
  console.keys({"100", "Left", "Left", "0"});
  console.bytes(end);
  console.keys({"0"});
  ASSERT_TRUE(console.wait_for("Interrupt Freq, Hz:? 10000"));
  console.keys({"Enter"});
  ASSERT_TRUE(console.wait_for("Maximum RPM:?"));
  // "x" taken back, "0000", Home, Delete, "3": 3000; Delete at the end changes nothing.
  console.keys({"x", "BSpace", "0000"});
  console.bytes(home);
  console.keys({"DC", "3"});
  console.bytes(end);
  console.keys({"DC"});
  ASSERT_TRUE(console.wait_for("Maximum RPM:? 3000"));
  console.keys({"Enter"});
  finish_with_the_worked_table();
}

TEST_F(WindowsConsole, EscapeEmptiesTheLineAndTabsAlign) {
  TmuxConsole& console = *console_;
  console.keys({"777"});
  ASSERT_TRUE(console.wait_for("Hz:? 777"));
  // A lone Escape empties the line; a Tab moves to the next multiple of eight.
  console.keys({"Escape"});
  console.keys({"Tab", "10000"});
  ASSERT_TRUE(console.wait_for("Interrupt Freq, Hz:?         10000"));
  console.keys({"Enter"});
  ASSERT_TRUE(console.wait_for("Maximum RPM:?"));
  console.keys({"3000"});
  ASSERT_TRUE(console.wait_for("Maximum RPM:? 3000"));
  console.keys({"Enter"});
  finish_with_the_worked_table();
}

TEST_F(WindowsConsole, CtrlCEndsTheProgramAtItsPrompt) {
  TmuxConsole& console = *console_;
  console.keys({"123"});
  ASSERT_TRUE(console.wait_for("Interrupt Freq, Hz:? 123"));
  // The editor keeps Ctrl-C a signal: the program ends there, with nothing written.
  // (Under wine the status that a Ctrl-C leaves is not the one Windows gives.)
  console.keys({"C-c"});
  ASSERT_TRUE(console.wait_for("[ended "));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "s2.inc"));
}

}  // namespace
}  // namespace kit
