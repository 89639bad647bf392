// The Windows build's files as Windows shows them: the tools' .exe programs under wine,
// and their outputs looked at with wine's own `attrib` and `dir`, not only from Linux,
// where a file's Windows attributes do not show. Outputs are ordinary visible files, a
// derived output name that Windows keeps for a device is refused with nothing sent to the
// device (COM1 is a pty here, standing in for a serial port), and names outside any ANSI
// code page reach their files and give their outputs the right names.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/test_support.h"

namespace kit {
namespace {

namespace fs = std::filesystem;
using testing::Command;
using testing::PtyPair;
using testing::read_file;
using testing::run_program;
using testing::run_tool;
using testing::TempDir;
using testing::ToolRun;
using testing::write_file;
using Names = std::set<std::string>;

const std::string capture_sample = KIT_SOURCE_ROOT "/pwmscope/testdata/short.txt";

// A program of wine's own (cmd, attrib) run as the tools are: drive C: is `folder`.
ToolRun windows_command(const fs::path& folder, const std::vector<std::string>& words,
                        const std::vector<std::string>& env = {}) {
  Command command;
  command.program = KIT_SOURCE_ROOT "/scripts/wine-tool";
  command.args = {"C:\\windows\\system32\\" + words.front() + ".exe"};
  command.args.insert(command.args.end(), words.begin(), words.end());
  command.cwd = folder;
  command.env = env;
  return run_program(command);
}

// UTF-16 (little-endian) text as UTF-8.
std::string utf8_of_utf16(const std::string& wide) {
  iconv_t convert = iconv_open("UTF-8", "UTF-16LE");
  std::string out(wide.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(wide.data());
  std::size_t in_left = wide.size(), out_left = out.size();
  char* at = out.data();
  std::size_t done = iconv(convert, &in, &in_left, &at, &out_left);
  iconv_close(convert);
  EXPECT_NE(done, std::size_t(-1)) << "not UTF-16: " << wide;
  out.resize(out.size() - out_left);
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The names that `dir /b` lists in drive C: (with `options` such as /a:h), as cmd writes
// them in UTF-16 (/u), less the folders of wine's own that wine-tool lends to the drive.
Names windows_listing(const fs::path& folder, const std::string& options = "") {
  std::vector<std::string> words = {"cmd", "/u", "/c", "dir", "/b"};
  if (!options.empty()) words.push_back(options);
  ToolRun run = windows_command(folder, words);
  EXPECT_EQ(run.status, options.empty() ? 0 : run.status) << run.err;
  Names names;
  for (const std::string& line : lines_of(utf8_of_utf16(run.out))) {
    if (!line.empty() && line != "windows" && line != "users" && line != "ProgramData")
      names.insert(line);
  }
  return names;
}

// What `attrib` shows for each file of drive C:: its letters (A for archive, H for hidden,
// R, S...), by name.
std::map<std::string, std::string> windows_attributes(const fs::path& folder) {
  ToolRun run = windows_command(folder, {"attrib"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> letters;
  for (const std::string& line : lines_of(run.out)) {
    std::size_t name = line.find("C:\\");
    if (name == std::string::npos) continue;
    std::string flags;
    for (char c : line.substr(0, name))
      if (c != ' ') flags += c;
    letters[line.substr(name + 3)] = flags;
  }
  return letters;
}

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::require_programs({"wine"})) GTEST_SKIP();
    ASSERT_TRUE(testing::testing_windows_programs()) << "KIT_WINDOWS_BIN_DIR is not set";
  }
};

// Each tool that writes a file, with what it reads and the output it writes.
struct Writer {
  std::string tool;
  std::vector<std::string> args;
  std::string answers;  // standard input
  std::string input;    // a file of the folder that it reads, when any
  std::string output;   // as the file is named in the folder
};

const Writer writers[] = {
    {"dumpflip", {"data.bin"}, "", "data.bin", "data.bi_"},
    {"capsheet", {"cap.bin"}, "", "cap.bin", "cap.Txt"},
    {"pwmscope", {"--snapshot", "pic.png", "short.txt"}, "", "short.txt", "pic.png"},
    {"steptab2", {}, "10000\n3000\n\n", "", "s2.inc"},
};

TEST_F(WindowsFiles, OutputsAreOrdinaryVisibleFiles) {
  // With no older output, with a visible one and with a hidden one: every output ends as
  // an ordinary new file of the folder, listed by a plain `dir`, never hidden.
  for (const std::string older : {"none", "visible", "hidden"}) {
    SCOPED_TRACE("older output: " + older);
    TempDir dir;
    write_file(dir / "data.bin", "AB");
    write_file(dir / "cap.bin", "\x34\x12\x3B");
    fs::copy_file(capture_sample, dir / "short.txt");
    Names outputs;
    for (const Writer& writer : writers) {
      outputs.insert(writer.output);
      if (older != "none") write_file(dir / writer.output, "older");
    }
    // An ordinary new file, made by Windows' own command interpreter.
    ASSERT_EQ(windows_command(dir.path(), {"cmd", "/c", "echo new>c:\\plain.txt"}).status, 0);
    if (older == "hidden") {
      for (const std::string& output : outputs)
        ASSERT_EQ(windows_command(dir.path(), {"attrib", "+h", "c:\\" + output}).status, 0);
      ASSERT_EQ(windows_listing(dir.path(), "/a:h"), outputs);
    }

    for (const Writer& writer : writers) {
      SCOPED_TRACE(writer.tool);
      ToolRun run = run_tool(writer.tool, writer.args, writer.answers, dir.path());
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      std::string bytes = read_file(dir / writer.output);
      EXPECT_NE(bytes, "older");
      EXPECT_FALSE(bytes.empty());
    }
    EXPECT_EQ(read_file(dir / "data.bi_"), "4142");
    EXPECT_EQ(read_file(dir / "cap.Txt"), " 4660;\r\n");

    std::map<std::string, std::string> letters = windows_attributes(dir.path());
    ASSERT_TRUE(letters.count("plain.txt")) << "attrib does not list plain.txt";
    EXPECT_EQ(letters["plain.txt"].find('H'), std::string::npos);
    for (const std::string& output : outputs)
      EXPECT_EQ(letters[output], letters["plain.txt"]) << output;
    Names listed = windows_listing(dir.path());
    for (const std::string& output : outputs) EXPECT_TRUE(listed.count(output)) << output;
    // No hidden file at all: neither an output nor a temporary one left behind.
    EXPECT_EQ(windows_listing(dir.path(), "/a:h"), Names{});
    Names expected = outputs;
    expected.insert({"data.bin", "cap.bin", "short.txt", "plain.txt"});
    EXPECT_EQ(testing::names_in(dir.path()), expected);
  }
}

TEST_F(WindowsFiles, DerivedDeviceNamesAreRefused) {
  PtyPair port;
  ASSERT_FALSE(port.slave.empty()) << "no pty";
  ASSERT_EQ(fcntl(port.master, F_SETFL, fcntl(port.master, F_GETFL) | O_NONBLOCK), 0);
  const std::string com1 = "KIT_WINE_PORTS=COM1=" + port.slave;
  // Whatever reached the port so far.
  auto port_received = [&] {
    std::string bytes;
    char chunk[256];
    for (ssize_t n; (n = read(port.master, chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
    return bytes;
  };
  {
    // The port is COM1 indeed: what Windows writes to COM1 arrives there.
    TempDir dir;
    ASSERT_EQ(windows_command(dir.path(), {"cmd", "/c", "echo seen>COM1"}, {com1}).status, 0);
    ASSERT_NE(port_received().find("seen"), std::string::npos);
  }

  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string input, bytes;  // the file it reads
    std::string refused;       // the output it would write
  } cases[] = {
      // Hex text restores into the name with its last character made "1".
      {"dumpflip", {"COM_"}, "COM_", "4142", "COM1"},
      {"dumpflip", {"c:\\com_"}, "com_", "4142", "c:\\com1"},
      {"dumpflip", {"Lpt_"}, "Lpt_", "4142", "Lpt1"},
      // A picture named after a device, whatever its extension.
      {"pwmscope", {"--snapshot", "Com1.png", "short.txt"}, "short.txt", "", "Com1.png"},
      {"pwmscope", {"--snapshot", "NUL.png", "short.txt"}, "short.txt", "", "NUL.png"},
      {"pwmscope", {"--snapshot", "c:\\aux .png", "short.txt"}, "short.txt", "", "c:\\aux .png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    TempDir dir;
    std::string bytes = c.bytes;
    if (c.tool == "pwmscope") bytes = read_file(capture_sample);
    write_file(dir / c.input, bytes);
    Command command;
    command.program = testing::tool_path(c.tool);
    command.argv0 = c.tool;
    command.args = c.args;
    command.cwd = dir.path();
    command.env = {com1};
    ToolRun run = run_program(command);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.tool + ": " + c.refused +
                           ": cannot create: it is a device name that Windows reserves\n");
    EXPECT_EQ(port_received(), "");
    EXPECT_EQ(testing::names_in(dir.path()), Names{c.input});
    EXPECT_EQ(read_file(dir / c.input), bytes);
  }
}

// pwmscope's recording goes through the same rule as every output: a name that Windows
// keeps for a device, in any case and with any extension, is refused before anything
// opens it, and before a byte is read from the port (a pty that is COM7 here). Without
// the rule, NUL took the recording and kept nothing, with status 0.
TEST_F(WindowsFiles, ADeviceNameAsTheRecordingIsRefused) {
  for (std::string name : {"NUL", "NUL.txt", "nul", "c:\\Com1.txt", "Aux .log", "CONOUT$"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    PtyPair port;
    ASSERT_FALSE(port.slave.empty()) << "no pty";
    // Waiting in the device before the program starts: it must still be there after.
    const std::string waiting = "#0001~0011\n";
    ASSERT_EQ(write(port.master, waiting.data(), waiting.size()), ssize_t(waiting.size()));
    ToolRun run =
        run_tool("pwmscope", {"--port", port.port_name(), "--record", name}, "\n", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "pwmscope: " + name + ": cannot create: it is a device name that Windows reserves\n");
    EXPECT_EQ(windows_listing(dir.path()), Names{});
    EXPECT_EQ(testing::names_in(dir.path()), Names{});
    EXPECT_EQ(port.unread(), waiting) << "the program read from the port";
  }
}

TEST_F(WindowsFiles, NamesOutsideTheCodePageKeepThem) {
  TempDir dir;
  write_file(dir / "данные.bin", "AB");
  write_file(dir / "数据.bin", "\x01\x02");
  write_file(dir / "\U0001F600.bin", "\xFF");
  write_file(dir / "données.bin", "\x34\x12\x3B");
  struct Case {
    std::string tool, input, output, bytes;
  } cases[] = {
      {"dumpflip", "данные.bin", "данные.bi_", "4142"},
      {"dumpflip", "数据.bin", "数据.bi_", "0102"},
      {"dumpflip", "\U0001F600.bin", "\U0001F600.bi_", "FF"},
      // Back from the hex text that the last run wrote.
      {"dumpflip", "\U0001F600.bi_", "\U0001F600.bi1", "\xFF"},
      {"capsheet", "données.bin", "données.Txt", " 4660;\r\n"},
  };
  Names expected = {"данные.bin", "数据.bin", "\U0001F600.bin", "données.bin"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ToolRun run = run_tool(c.tool, {c.input}, "", dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The name goes back to the console as the program took it, in UTF-8.
    EXPECT_NE(run.out.find("FileName= " + c.input + "\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(dir / c.output), c.bytes);
    expected.insert(c.output);
  }
  EXPECT_EQ(testing::names_in(dir.path()), expected);
  EXPECT_EQ(windows_listing(dir.path()), expected);

  // A failure names the file as it was given.
  ToolRun missing = run_tool("dumpflip", {"нет.bin"}, "", dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "dumpflip: нет.bin: cannot open: No such file or directory\n");
  EXPECT_EQ(testing::names_in(dir.path()), expected);
}

TEST_F(WindowsFiles, OutputNamesReplaceWholeCharacters) {
  // The last one or three characters of the name are replaced as a Windows user reads
  // them, however many bytes of UTF-8 or units of UTF-16 they take.
  TempDir dir;
  struct Case {
    std::string tool, input, bytes, answers, output, converted;
  } cases[] = {
      {"dumpflip", "数据集", "AB", "", "数据_", "4142"},
      {"capsheet", "захват", "\x34\x12\x3B", "", "захTxt", " 4660;\r\n"},
      {"unlister", "листинг", "Program listing\r\n", "\n\n", "листASM",
       "\tLIST P=18F4550\t;directive to define processor\r\n"
       "\t#include <P18F4550.INC> ;processor specific variable definitions\r\n"
       "; Program listing\r\n"},
      {"branchscan", "отчёт", "", "\n\n", "отWar", "Strings= 0, Warnings= 0\r\n"},
      // A character beyond the basic plane, two units of UTF-16.
      {"dumpflip", "ab\U0001F600", "\xFF", "", "ab_", "FF"},
  };
  Names expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.input);
    write_file(dir / c.input, c.bytes);
    expected.insert(c.input);
    ToolRun run = run_tool(c.tool, {c.input}, c.answers, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir / c.output), c.converted);
    expected.insert(c.output);
  }
  EXPECT_EQ(testing::names_in(dir.path()), expected);
  EXPECT_EQ(windows_listing(dir.path()), expected);

  // A failure names the output in whole characters too.
  ASSERT_EQ(windows_command(dir.path(), {"attrib", "+r", "c:\\数据_"}).status, 0);
  ToolRun refused = run_tool("dumpflip", {"数据集"}, "", dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "dumpflip: 数据_: cannot create: Permission denied\n");
  EXPECT_EQ(read_file(dir / "数据_"), "4142");
  EXPECT_EQ(windows_listing(dir.path()), expected);
}

}  // namespace
}  // namespace kit
