// steptab2 and steptab3 run as real programs: answers on standard input (a pipe, so no
// prompt is shown), console text and include files compared byte for byte with the
// files in testdata/, and one dialogue on a real terminal.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "kit/test_support.h"
#include "kit/test_terminal.h"

namespace {

using kit::testing::read_file;
using kit::testing::run_tool;
using kit::testing::TempDir;

std::string fixture(const std::string& name) {
  std::filesystem::path path = std::filesystem::path(STEPTAB_TESTDATA) / name;
  EXPECT_TRUE(std::filesystem::exists(path)) << path;
  return read_file(path);
}

std::set<std::string> files_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

const std::vector<std::string> steptab3_files = {"s3.inc", "S_100.inc", "S_200.inc", "S_400.inc",
                                                 "S_800.inc"};

std::vector<std::string> files_of(const std::string& tool) {
  return tool == "steptab2" ? std::vector<std::string>{"s2.inc"} : steptab3_files;
}

// The warning of a file that lost steps, as the tool names the file.
std::string left_out(const std::string& tool, const std::string& file, int count,
                     const std::string& why) {
  return tool + ": c:\\" + file + ": " + std::to_string(count) + " of 256 steps left out: " + why +
         "\n";
}

const std::string past_short_list = "their values pass 48611, the largest prime in the list";
const std::string past_long_list = "their values pass 1020379, the largest prime in the list";
const std::string not_finite = "the delta step is not a finite number";

int table_lines(const std::string& file) {
  int lines = 0;
  std::size_t at = 0;
  while ((at = file.find("\r\n\tdb ", at)) != std::string::npos) ++lines, ++at;
  return lines;
}

TEST(StepTabRun, ConsoleAndFilesAsExpected) {
  struct Case {
    std::string tool;
    std::string input;
    std::string expected;  // prefix of the fixtures: PREFIX.console, PREFIX.s2.inc, ...
    std::string warnings;  // standard error: one line for each file that lost steps
  };
  const std::string worked3_warning = left_out("steptab3", "S_800.inc", 62, past_long_list);
  std::string freq0_warnings;
  for (const char* file : {"s3.inc", "S_100.inc", "S_200.inc", "S_400.inc", "S_800.inc"})
    freq0_warnings += left_out("steptab3", file, 256, not_finite);
  const std::string both0_warning = left_out("steptab2", "s2.inc", 256, not_finite);
  const Case cases[] = {
      {"steptab2", "10000\n3000\n\n", "worked2", ""},
      // S_800.inc has 194 lines by design; still, 62 steps are missing from it.
      {"steptab3", "10000\n3000\n\n", "worked3", worked3_warning},
      // The same answers typed in other ways.
      {"steptab2", "&H2710\n3000\n\n", "worked2", ""},
      {"steptab2", "1d4\n3000\n\n", "worked2", ""},
      {"steptab2", "  10000  \n3e3\n", "worked2", ""},
      {"steptab2", "10000,3000\n", "worked2", ""},
      {"steptab3", "&h2710\r\n3000\r\nanything\r\n", "worked3", worked3_warning},
      // A maximum speed of 0 (typed, or not a number): every step gets the prime 0.
      {"steptab2", "10000\n0\n\n", "rpm0", ""},
      {"steptab2", "10000\nfast\n\n", "rpm0", ""},
      // A frequency of 0: infinite figures and no table lines at all.
      {"steptab3", "0\n3000\n\n", "freq0", freq0_warnings},
      {"steptab3", "\n3000\n", "freq0", freq0_warnings},
      // A sign before what is not a number: still 0, not -0 in the header.
      {"steptab3", "-.\n3000\n\n", "freq0", freq0_warnings},
      {"steptab3", "-e5\n3000\n\n", "freq0", freq0_warnings},
      {"steptab2", "0\n0\n\n", "both0", both0_warning},
      {"steptab2", "", "both0", both0_warning},
      // A fractional frequency, where only 64-bit arithmetic gets max delta's last digit.
      {"steptab2", "3333.3\n3000\n\n", "fraction", ""},
      // Step targets beyond the last kept prime of steptab2 but not of steptab3.
      {"steptab2", "10000\n500000\n\n", "fast2",
       left_out("steptab2", "s2.inc", 30, past_short_list)},
      {"steptab3", "10000\n500000\n\n", "fast3", worked3_warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " with input \"" + c.input + "\"");
    TempDir dir;
    kit::testing::ToolRun run = run_tool(c.tool, {}, c.input, dir.path());
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(c.warnings, run.err);
    EXPECT_EQ(fixture(c.expected + ".console"), run.out);
    std::vector<std::string> names = files_of(c.tool);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), files_in(dir.path()));
    for (const std::string& name : names) {
      std::string expected = fixture(c.expected + "." + name);
      EXPECT_EQ(expected, read_file(dir / name)) << name;
      // The expected files, made apart from the programs, agree with the warnings.
      int missing = 256 - table_lines(expected);
      bool warned = c.warnings.find("c:\\" + name + ": " + std::to_string(missing) + " of 256") !=
                    std::string::npos;
      EXPECT_EQ(missing > 0, warned) << name << " lacks " << missing << " table lines";
    }
  }
}

// Both programs write the same table file for the same answers, as long as no step needs
// a prime beyond the short list.
TEST(StepTabRun, TableFilesOfBothProgramsAgree) {
  TempDir dir;
  ASSERT_EQ(0, run_tool("steptab2", {}, "12345\n2000\n", dir.path()).status);
  ASSERT_EQ(0, run_tool("steptab3", {}, "12345\n2000\n", dir.path()).status);
  std::string s2 = read_file(dir / "s2.inc");
  EXPECT_EQ(1 + 256 + 1 + 256, std::count(s2.begin(), s2.end(), '\n'));
  EXPECT_EQ(s2, read_file(dir / "s3.inc"));
}

TEST(StepTabRun, OldFilesAreReplacedAndArgumentsIgnored) {
  TempDir dir;
  kit::testing::write_file(dir / "s2.inc", std::string(100000, 'x'));
  kit::testing::ToolRun run = run_tool("steptab2", {"other.inc"}, "10000\n3000\n", dir.path());
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(fixture("worked2.console"), run.out);
  EXPECT_EQ(fixture("worked2.s2.inc"), read_file(dir / "s2.inc"));
  EXPECT_FALSE(std::filesystem::exists(dir / "other.inc"));
}

// A file that cannot be created and one whose writes fail are both reported with the
// system's reason; the other files are still written, the console text is unchanged, and
// the program ends with status 1.
TEST(StepTabRun, OutputFailuresAreReportedAndTheRunGoesOn) {
  TempDir dir;
  std::filesystem::create_symlink("/dev/full", dir / "s3.inc");
  std::filesystem::create_directory(dir / "S_200.inc");
  kit::testing::ToolRun run = run_tool("steptab3", {}, "10000\n3000\n\n", dir.path());
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(fixture("worked3.console"), run.out);
  EXPECT_EQ(std::string("steptab3: c:\\s3.inc: cannot write: ") + std::strerror(ENOSPC) +
                "\nsteptab3: c:\\S_200.inc: cannot create: " + std::strerror(EISDIR) + "\n" +
                left_out("steptab3", "S_800.inc", 62, past_long_list),
            run.err);
  for (const char* name : {"S_100.inc", "S_400.inc", "S_800.inc"}) {
    EXPECT_EQ(fixture(std::string("worked3.") + name), read_file(dir / name)) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "S_200.inc"));
}

// Under a file-size limit (ulimit -f) every file grows past it: each is reported, the
// older files of those names stay as they were, and no cut file is left behind.
TEST(StepTabRun, AFileSizeLimitKeepsTheOlderFiles) {
  if (kit::testing::testing_windows_programs()) GTEST_SKIP() << "a file-size limit is Linux's";
  TempDir dir;
  std::string err;
  for (const std::string& name : steptab3_files) {
    kit::testing::write_file(dir / name, "older " + name);
    err += "steptab3: c:\\" + name + ": cannot write: " + std::strerror(EFBIG) + "\n";
  }
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limit = saved;
  limit.rlim_cur = 12000;  // every file is longer; the console and the pipes are not files
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  kit::testing::ToolRun run = run_tool("steptab3", {}, "10000\n3000\n\n", dir.path());
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(fixture("worked3.console"), run.out);
  EXPECT_EQ(err, run.err);
  for (const std::string& name : steptab3_files) EXPECT_EQ("older " + name, read_file(dir / name));
  EXPECT_EQ(std::set<std::string>(steptab3_files.begin(), steptab3_files.end()),
            files_in(dir.path()));
}

TEST(StepTabRun, HelpAndVersionWriteNoFiles) {
  for (const char* tool : {"steptab2", "steptab3"}) {
    TempDir dir;
    kit::testing::ToolRun help = run_tool(tool, {"--help"}, "", dir.path());
    EXPECT_EQ(0, help.status) << help.err;
    EXPECT_EQ(0u, help.out.find(std::string("Usage: ") + tool + "\n")) << help.out;
    kit::testing::ToolRun version = run_tool(tool, {"--version"}, "", dir.path());
    EXPECT_EQ(0, version.status) << version.err;
    EXPECT_EQ(0u, version.out.find(std::string(tool) + " ")) << version.out;
    EXPECT_TRUE(files_in(dir.path()).empty());
  }
}

// On a terminal the prompts and the closing message are shown and the answers are typed
// with the line editor.
TEST(StepTabRun, DialogueOnATerminal) {
  if (kit::testing::testing_windows_programs())
    GTEST_SKIP() << "the Windows console's dialogue is tried in tmux (WindowsConsole tests)";
  TempDir dir;
  kit::testing::Command command;
  command.program = kit::testing::tool_path("steptab2");
  command.cwd = dir.path();
  kit::testing::TerminalProcess child(command, kit::testing::TerminalSize{24, 80});
  EXPECT_TRUE(child.read_until("Interrupt Freq, Hz:? "));
  child.send("1d4");
  child.send("\r");
  EXPECT_TRUE(child.read_until("Maximum RPM:? "));
  child.send("3000\r");
  EXPECT_TRUE(child.read_until("Output data in c:\\s2.inc, End Prog, Any Key 2 Exit"));
  child.send("\r");
  // The program ends after the closing wait.
  kit::testing::ToolRun run = child.finish(std::chrono::seconds(60));
  EXPECT_EQ(0, run.status);
  std::string screen = run.out;

  // The typed answers follow their prompts (the line editor redraws as it goes, with
  // cursor moves in between); each answer ends its line.
  std::string shown;
  for (char c : screen) {
    if (c != '\r') shown += c;
  }
  std::size_t at = 0;
  for (const char* part :
       {"Interrupt Freq, Hz:? ", "1d4\n", "Maximum RPM:? ", "3000\n", " 1677.7216     10000\n",
        " 328.9650196078431           1.285019607843137\n", " 5001\n",
        "Output data in c:\\s2.inc, End Prog, Any Key 2 Exit"}) {
    std::size_t found = shown.find(part, at);
    EXPECT_NE(std::string::npos, found) << "missing in order: " << part << "\nin:\n" << shown;
    if (found != std::string::npos) at = found + std::strlen(part);
  }
  EXPECT_EQ(fixture("worked2.s2.inc"), read_file(dir / "s2.inc"));
}

}  // namespace
