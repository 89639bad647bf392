// The pwmscope program run as a process: its console start-up, its failures, and the
// headless snapshot compared pixel for pixel with the model.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/console.h"
#include "kit/test_support.h"
#include "pwmscope/file_source.h"
#include "pwmscope/picture_reading.h"
#include "pwmscope/png_snapshot.h"
#include "pwmscope/replay.h"

namespace pwmscope {
namespace {

using kit::testing::read_file;
using kit::testing::run_tool;
using kit::testing::TempDir;

const std::string testdata = PWMSCOPE_TESTDATA;

constexpr const char* sign_on =
    "PWM capture plotter, freeware by the PIC18 kit authors, use at your own risk\r\n";

std::string help_lines() {
  return "                    \r\n"
         "          Usage:\r\n"
         "Space = Toggle Pause\r\n"
         "Key x = Exit\r\n"
         "Key s = Step\r\n"
         "Key q = Increment Delay\r\n"
         "Key w = Decrement Delay\r\n"
         "Key z = Zero Output Column\r\n"
         "Key l = Sinus Zero Sinchro Column\r\n"
         "Yellow = Data from Sinus Table for reference\r\n"
         "Cyan = Sinus Table * Amplitude normalized to screen\r\n"
         "Red = Sinus Table * Amplitude truncated and normalized to screen\r\n"
         "Green = PDC data  normalized to screen\r\n"
         "                    \r\n"
         " ==== Press Space to Un Pause ==== \r\n";
}

// Whether the pwmscope tried here has its window: the Windows build always has one.
bool window_built() { return PWMSCOPE_WINDOW_BUILT || kit::testing::testing_windows_programs(); }

constexpr const char* without_window_reason =
    "this pwmscope was built without a window; ABuildWithoutAWindowRefusesOneBeforeShowingIt "
    "tries it";

// The picture that the replay of `capture` leaves at its end prompt, made in this process.
Picture model_picture(const std::string& capture, const std::string& shown_name) {
  Replay replay;
  replay.set_up(nullptr);
  FileSource source(capture, false);
  EXPECT_FALSE(source.open(""));
  replay.run(source, nullptr);
  source.close();
  kit::print_text(kit::console, shown_name, kit::Ending::none);
  kit::print_text(kit::console, " File Printed, Press Enter", kit::Ending::none);
  return replay.picture;
}

TEST(PwmscopeRun, NameTooShort) {
  TempDir folder;
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""}, {{"ab"}, "ab"}, {{"x", "more"}, "x"}};
  // Where a name's characters are what the user reads (Windows), two of them are too short
  // however many bytes of UTF-8 they take.
  if (kit::testing::testing_windows_programs()) cases.push_back({{"数据"}, "数据"});
  for (const auto& [args, name] : cases) {
    kit::testing::ToolRun run = run_tool("pwmscope", args, "\n", folder.path());
    EXPECT_EQ(run.out, std::string(sign_on) + "exe name= pwmscope\r\nInput FileName= " + name +
                           "\r\nInput File Name is too short\r\n          Usage:\r\n"
                           "pwmscope.exe UsartOutFileName.bin\r\n")
        << name;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

TEST(PwmscopeRun, CaptureThatCannotBeOpenedIsToldBeforeAnyWindow) {
  if (!window_built()) GTEST_SKIP() << without_window_reason;
  TempDir folder;
  kit::testing::ToolRun run = run_tool("pwmscope", {"missing.bin"}, "\n", folder.path());
  EXPECT_EQ(run.out, std::string(sign_on) +
                         "exe name= pwmscope\r\nInput FileName= missing.bin\r\n" + help_lines());
  EXPECT_NE(run.err.find("pwmscope: missing.bin: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("No such file or directory"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("window"), std::string::npos) << run.err;
  EXPECT_EQ(run.status, 1);
}

TEST(PwmscopeRun, NoDisplay) {
  if (!window_built()) GTEST_SKIP() << without_window_reason;
  TempDir folder;
  std::filesystem::copy_file(testdata + "/short.txt", folder / "short.txt");
  // Without a display to talk to, no window can open.
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  kit::testing::ToolRun run = run_tool("pwmscope", {"short.txt"}, "\n", folder.path());
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(run.out, std::string(sign_on) + "exe name= pwmscope\r\nInput FileName= short.txt\r\n" +
                         help_lines());
  EXPECT_NE(run.err.find("pwmscope: cannot open the plot window"), std::string::npos) << run.err;
  EXPECT_EQ(run.status, 1);
}

// A pwmscope built without a window refuses one after its start-up lines and before
// anything of the window's (the key help), before the capture or the port is opened: no
// recording is made and nothing is read from the port. It still draws with --snapshot.
TEST(PwmscopeRun, ABuildWithoutAWindowRefusesOneBeforeShowingIt) {
  if (window_built()) GTEST_SKIP() << "this pwmscope has its window";
  TempDir folder;
  std::filesystem::copy_file(testdata + "/short.txt", folder / "short.txt");
  kit::testing::PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  const std::string waiting = "#0001~0011\n";
  ASSERT_EQ(::write(pty.master, waiting.data(), waiting.size()), ssize_t(waiting.size()));
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"short.txt"}, "short.txt"},
      {{"missing.bin"}, "missing.bin"},
      {{"--port", pty.slave, "--record", "rec.txt"}, pty.slave},
  };
  for (const auto& [args, name] : cases) {
    SCOPED_TRACE(name);
    kit::testing::ToolRun run = run_tool("pwmscope", args, "\n", folder.path());
    EXPECT_EQ(run.out,
              std::string(sign_on) + "exe name= pwmscope\r\nInput FileName= " + name + "\r\n");
    EXPECT_EQ(run.err,
              "pwmscope: cannot open the plot window: this pwmscope was built without a window "
              "(no SDL2); --snapshot OUT.png draws a picture\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(kit::testing::names_in(folder.path()), std::set<std::string>{"short.txt"});
  }
  EXPECT_EQ(pty.unread(), waiting) << "the program read from the port";
  kit::testing::ToolRun drawn =
      run_tool("pwmscope", {"--snapshot", "out.png", "short.txt"}, "", folder.path());
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_FALSE(read_file(folder / "out.png").empty());
}

TEST(PwmscopeRun, SnapshotIsTheModelsPicture) {
  TempDir folder;
  for (std::string capture : {"sine.txt", "short.txt"}) {
    std::filesystem::copy_file(testdata + "/" + capture, folder / capture);
    kit::testing::ToolRun run =
        run_tool("pwmscope", {"--snapshot", "out.png", capture}, "", folder.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out,
              std::string(sign_on) + "exe name= pwmscope\r\nInput FileName= " + capture + "\r\n");
    std::string rgb = png_rgb(read_file(folder / "out.png"));
    ASSERT_FALSE(rgb.empty()) << capture;
    Picture model = model_picture((folder / capture).string(), capture);
    EXPECT_TRUE(rgb == picture_rgb(model)) << capture << ": the PNG differs from the model";
    // The file is the encoding of this build's library, byte for byte: the Windows
    // build's pwmscope.exe writes the very file that the Linux build writes.
    EXPECT_TRUE(read_file(folder / "out.png") == pwmscope::encode_png(model)) << capture;
    // The end prompt follows the panel, on row 36.
    std::string prompt = capture + " File Printed, Press Enter";
    EXPECT_EQ(cell_text(model, 36, 1, int(prompt.size())), prompt);
  }
}

TEST(PwmscopeRun, CommaSplitsACaptureLine) {
  // The part after a comma is the next capture line, with a run step of its own.
  TempDir folder;
  kit::testing::write_file(folder / "comma.txt", "%0800#0001=0100*9000,#0002=0200\r\n#0003\r\n");
  kit::testing::write_file(folder / "lines.txt", "%0800#0001=0100*9000\r\n#0002=0200\r\n#0003\r\n");
  for (std::string capture : {"comma.txt", "lines.txt"}) {
    kit::testing::ToolRun run =
        run_tool("pwmscope", {"--snapshot", capture + ".png", capture}, "", folder.path());
    EXPECT_EQ(run.status, 0) << run.err;
  }
  std::string comma = png_rgb(read_file(folder / "comma.txt.png"));
  std::string lines = png_rgb(read_file(folder / "lines.txt.png"));
  ASSERT_FALSE(comma.empty());
  // Only the name in the end prompt differs: compare the rows above it.
  std::size_t above_prompt = std::size_t(35) * 16 * picture_width * 3;
  EXPECT_TRUE(comma.compare(0, above_prompt, lines, 0, above_prompt) == 0);
  Picture model = model_picture((folder / "comma.txt").string(), "comma.txt");
  EXPECT_EQ(cell_text(model, 32, 17, 14), "Row#Number= 3 ");
  EXPECT_EQ(model.pixel(1, 512 + 128), yellow);  // the second line's point, in column 1
}

TEST(PwmscopeRun, SnapshotFailures) {
  TempDir folder;
  std::filesystem::copy_file(testdata + "/short.txt", folder / "short.txt");

  kit::testing::ToolRun run =
      run_tool("pwmscope", {"--snapshot", "out.png", "missing.txt"}, "", folder.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("pwmscope: missing.txt: "), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(folder / "out.png"));

  run = run_tool("pwmscope", {"--snapshot", "no/such/folder/out.png", "short.txt"}, "",
                 folder.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("pwmscope: no/such/folder/out.png: "), std::string::npos) << run.err;

  run = run_tool("pwmscope", {"--snapshot", "out.png"}, "", folder.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--snapshot"), std::string::npos);
}

TEST(PwmscopeRun, Help) {
  TempDir folder;
  kit::testing::ToolRun run = run_tool("pwmscope", {"--help"}, "", folder.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("Usage: pwmscope CAPTURE\n", 0), 0u) << run.out;
}

}  // namespace
}  // namespace pwmscope
