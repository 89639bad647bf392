// pwmscope drawing a serial port live, tried on the real program with a pty pair in the
// place of the device: the test holds the master side, hands the slave's name to --port
// and writes capture text into it in pieces cut at random points (with a fixed seed),
// then closes it as an unplugged adapter would. Against the Windows build the slave is a
// COM port of the run's wine prefix (PtyPair::port_name).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kit/test_support.h"
#include "kit/test_terminal.h"
#include "pwmscope/picture_reading.h"

namespace pwmscope {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kit::testing::PtyPair;
using kit::testing::read_file;
using kit::testing::TempDir;
using kit::testing::ToolRun;
using kit::testing::write_file;

const std::string testdata = PWMSCOPE_TESTDATA;

// Writes `bytes` in pieces of 1 to 300 bytes, paced a little as a slow line is.
void feed(int master, const std::string& bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> piece(1, 300);
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = std::min(piece(random), bytes.size() - at);
    ssize_t written = ::write(master, bytes.data() + at, n);
    ASSERT_GT(written, 0) << std::strerror(errno);
    at += std::size_t(written);
    std::this_thread::sleep_for(50us);  // pacing, not synchronisation
  }
}

std::uintmax_t size_of(const fs::path& path) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// Waits, within a generous bound, until the file at `path` holds `size` bytes.
bool wait_for_size(const fs::path& path, std::uintmax_t size) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (size_of(path) < size || (size == 0 && !fs::exists(path))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return size_of(path) == size;
}

// pwmscope with `args` in `cwd`, after the words of `prefix` (a command that runs the
// rest), given 60 s to end.
class Running {
 public:
  Running(std::vector<std::string> args, const fs::path& cwd, std::vector<std::string> prefix = {})
      : process_(command(std::move(args), cwd, std::move(prefix))) {}
  bool finished() { return !process_.running(); }
  void signal(int number) { process_.signal(number); }
  int wait_status() const { return process_.wait_status(); }
  ToolRun result() { return process_.finish(60s); }

 private:
  static kit::testing::Command command(std::vector<std::string> args, const fs::path& cwd,
                                       std::vector<std::string> prefix) {
    std::vector<std::string> words = std::move(prefix);
    words.push_back(kit::testing::tool_path("pwmscope"));
    words.insert(words.end(), args.begin(), args.end());
    kit::testing::Command command;
    command.program = words[0];
    command.argv0 = words[0];
    command.args.assign(words.begin() + 1, words.end());
    command.cwd = cwd;
    return command;
  }

  kit::testing::Process process_;
};

std::string snapshot_of_file(const fs::path& folder, const std::string& capture) {
  ToolRun run =
      kit::testing::run_tool("pwmscope", {"--snapshot", "replayed.png", capture}, "", folder);
  EXPECT_EQ(run.status, 0) << run.err;
  return read_file(folder / "replayed.png");
}

// The picture drawn live, live.png, is the one that the recording rec.txt replays to.
void expect_the_recordings_picture(const fs::path& folder) {
  std::string live = read_file(folder / "live.png");
  ASSERT_FALSE(live.empty());
  EXPECT_TRUE(live == snapshot_of_file(folder, "rec.txt"))
      << "the live picture differs from the recording's replay";
}

// All that the tool may change on the port and must give back: its settings, and whether
// it is taken exclusively (no one else may open it; the superuser still may).
struct PortState {
  struct termios mode {};
  int exclusive = -1;
};

// The device opened beside the tool, to read its state; closed when it goes.
class PortWatcher {
 public:
  PortWatcher() = default;
  explicit PortWatcher(const std::string& device) { open(device); }
  ~PortWatcher() {
    if (fd_ >= 0) ::close(fd_);
  }
  PortWatcher(const PortWatcher&) = delete;
  PortWatcher& operator=(const PortWatcher&) = delete;
  bool open(const std::string& device) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return opened();
  }
  bool opened() const { return fd_ >= 0; }
  bool settings(struct termios& mode) const { return tcgetattr(fd_, &mode) == 0; }
  bool state(PortState& state) const {
    return settings(state.mode) && ioctl(fd_, TIOCGEXCL, &state.exclusive) == 0;
  }

 private:
  int fd_ = -1;
};

// The port is whole again: every setting, the control characters and the rates as they
// were, and taken by no one.
void expect_port_given_back(const PortState& before, const PortState& after) {
  EXPECT_EQ(after.mode.c_iflag, before.mode.c_iflag);
  EXPECT_EQ(after.mode.c_oflag, before.mode.c_oflag);
  EXPECT_EQ(after.mode.c_cflag, before.mode.c_cflag);
  EXPECT_EQ(after.mode.c_lflag, before.mode.c_lflag);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(after.mode.c_cc), NCCS),
            std::string(reinterpret_cast<const char*>(before.mode.c_cc), NCCS));
  EXPECT_EQ(cfgetispeed(&after.mode), cfgetispeed(&before.mode));
  EXPECT_EQ(cfgetospeed(&after.mode), cfgetospeed(&before.mode));
  EXPECT_EQ(after.exclusive, before.exclusive) << "the port is still taken exclusively";
}

// What Windows keeps of a port, the rate, the frame and the flow control, is as it was
// before the tool took it.
void expect_com_port_settings_back(const struct termios& before, const struct termios& after) {
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  const tcflag_t line = CSIZE | PARENB | CSTOPB | CRTSCTS;
  EXPECT_EQ(after.c_cflag & line, before.c_cflag & line);
  EXPECT_EQ(after.c_iflag & (IXON | IXOFF), before.c_iflag & (IXON | IXOFF));
}

// Watches the pty's slave, the tool's port, from beside the tool; `before` gets its
// settings before the tool takes it.
void watch_port(const PtyPair& pty, PortWatcher& watcher, struct termios& before) {
  ASSERT_FALSE(pty.slave.empty());
  ASSERT_TRUE(watcher.open(pty.slave));
  ASSERT_TRUE(watcher.settings(before));
}

// Waits until the device's line discipline is raw: the tool has taken the port.
template <class Finished>
bool wait_for_raw_mode(const std::string& device, Finished finished) {
  PortWatcher watcher(device);
  if (!watcher.opened()) return false;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  struct termios mode;
  bool raw = false;
  while (!raw && !finished() && std::chrono::steady_clock::now() < deadline) {
    raw = watcher.settings(mode) && (mode.c_lflag & ICANON) == 0;
    if (!raw) std::this_thread::sleep_for(2ms);
  }
  return raw;
}

// Capture text with CR LF line ends, a comma splitting a line, quoted items and blanks.
std::string mixed_capture() {
  std::string text = read_file(fs::path(testdata) / "short.txt");
  std::string mixed;
  for (char c : text) mixed += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return mixed + "#0030~0011,=0022*8000\r\n  \"#0031~0012,=0\"  ,$1000\r\n\r";
}

TEST(Live, RecordsEveryByteAndDrawsWhatTheRecordingReplaysTo) {
  const std::string short_txt = read_file(fs::path(testdata) / "short.txt");
  const std::string sine_txt = read_file(fs::path(testdata) / "sine.txt");
  const struct {
    const char* what;
    std::string sent;
  } cases[] = {
      {"whole lines", short_txt},
      {"a last line cut off", short_txt + "#0042~0123=01"},
      {"CR LF, commas, quotes and a last CR", mixed_capture()},
      {"a long capture", sine_txt},
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    PtyPair pty;
    ASSERT_FALSE(pty.slave.empty());
    Running tool({"--port", pty.port_name(), "--record=rec.txt", "--snapshot", "live.png"},
                 folder.path());
    ASSERT_TRUE(wait_for_size(folder / "rec.txt", 0)) << "the recording was not created";
    feed(pty.master, c.sent, seed++);
    // Unread bytes go with the master; it is closed once the tool has them all.
    EXPECT_TRUE(wait_for_size(folder / "rec.txt", c.sent.size()));
    pty.close_master();
    ToolRun run = tool.result();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Recording to rec.txt\r\n"), std::string::npos) << run.out;
    EXPECT_EQ(read_file(folder / "rec.txt"), c.sent);
    expect_the_recordings_picture(folder.path());
  }
}

// A byte 26 ends the text, as it ends a capture file: the drawing stops there while the
// device stays open, and the recording still holds the byte itself.
TEST(Live, AByte26EndsTheDrawing) {
  TempDir folder;
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  Running tool({"--port=" + pty.port_name(), "--record", "rec.txt", "--snapshot=live.png"},
               folder.path());
  ASSERT_TRUE(wait_for_size(folder / "rec.txt", 0));
  std::string sent = read_file(fs::path(testdata) / "short.txt") + "\x1a";
  feed(pty.master, sent, 7);
  ToolRun run = tool.result();  // ends with the master still open
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(folder / "rec.txt"), sent);
  EXPECT_TRUE(read_file(folder / "live.png") == snapshot_of_file(folder.path(), "rec.txt"));
  // The byte 26 ended the drawing: no line after it was drawn.
  write_file(folder / "rec.txt", read_file(fs::path(testdata) / "short.txt") + "#0042=0123\n");
  EXPECT_FALSE(read_file(folder / "live.png") == snapshot_of_file(folder.path(), "rec.txt"));
}

// Every byte value passes from the device into the recording as it came: NUL, CR, the
// terminals' control characters (XON 0x11 and XOFF 0x13, Ctrl-C, Ctrl-D, Ctrl-V, DEL)
// and the bytes above 127, each inside a capture line; and the picture is the one the
// recording replays to. A byte 26, last, ends the drawing as it ends a file. The
// Windows build opens the port by its device name here (\\.\COM12).
TEST(Live, EveryByteValuePassesIntoTheRecording) {
  TempDir folder;
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  Running tool({"--port", pty.port_name(12, true), "--record", "rec.txt", "--snapshot", "live.png"},
               folder.path());
  ASSERT_TRUE(wait_for_size(folder / "rec.txt", 0)) << "the recording was not created";
  std::string sent = "%0800\n";
  for (int value = 0; value < 256; ++value) {
    if (value == 26) continue;
    char line[32];
    std::snprintf(line, sizeof line, "#%04X~%04X=0%c%c0*8000\n", value, value * 3, value, value);
    sent += line;
  }
  sent += "\x1a";
  feed(pty.master, sent, 13);
  ToolRun run = tool.result();  // ends at the byte 26, with the device still open
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string recorded = read_file(folder / "rec.txt");
  EXPECT_EQ(recorded.size(), sent.size());
  for (std::size_t i = 0; i < std::min(recorded.size(), sent.size()); ++i) {
    if (recorded[i] != sent[i]) {
      ADD_FAILURE() << "byte " << i << " was sent as " << int(static_cast<unsigned char>(sent[i]))
                    << " and recorded as " << int(static_cast<unsigned char>(recorded[i]));
      break;
    }
  }
  expect_the_recordings_picture(folder.path());
}

// Without --record the recording is named after the local date and time, and the
// console tells the name.
TEST(Live, TheRecordingsDefaultName) {
  TempDir folder;
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  Running tool({"--port", pty.port_name(), "--snapshot", "live.png"}, folder.path());
  ASSERT_TRUE(wait_for_raw_mode(pty.slave, [&] { return tool.finished(); }));
  std::string sent = read_file(fs::path(testdata) / "short.txt") + "\x1a";
  feed(pty.master, sent, 9);
  ToolRun run = tool.result();
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> recordings;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
    std::string name = entry.path().filename().string();
    if (name != "live.png") recordings.push_back(name);
  }
  ASSERT_EQ(recordings.size(), 1u);
  const std::string& name = recordings[0];
  EXPECT_EQ(name.size(), std::string("pwmscope-YYYYMMDD-HHMMSS.txt").size()) << name;
  EXPECT_TRUE(name.starts_with("pwmscope-") && name.ends_with(".txt") && name[17] == '-') << name;
  for (std::size_t i : {9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23}) {
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(name[i]))) << name;
  }
  EXPECT_NE(run.out.find("Recording to " + name + "\r\n"), std::string::npos) << run.out;
  EXPECT_EQ(read_file(folder / name), sent);
}

TEST(Live, RefusedDevicesAndRatesCreateNothing) {
  TempDir folder;
  write_file(folder / "plain.txt", "not a device\n");
  write_file(folder / "данные.txt", "not a device either\n");
  write_file(folder / "old.txt", "an older recording\n");
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  const std::string rates =
      "1200 1800 2400 4800 9600 19200 38400 57600 115200 230400 460800 500000 576000 921600 "
      "1000000 1152000 1500000 2000000 2500000 3000000 3500000 4000000";
  const std::string port = pty.port_name();
  // A port that is not there, and a file that is no port, as each system names them.
  const bool windows = kit::testing::testing_windows_programs();
  const std::string missing = windows ? "COM9" : "/dev/no-such-tty";
  const std::string not_a_port =
      windows ? "is not a serial port (a COM port such as COM3 is needed)"
              : "is not a terminal device (a serial port such as /dev/ttyUSB0 is needed)";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;  // the first line of standard error
  } cases[] = {
      {{"--port", missing, "--record", "rec.txt"},
       1,
       "pwmscope: " + missing + ": cannot open: No such file or directory"},
      // A name that Windows does not allow is told as for a file: no missing port.
      {{"--port", "COM<9", "--record", "rec.txt"},
       1,
       std::string("pwmscope: COM<9: cannot open: ") +
           (windows ? "Invalid argument" : "No such file or directory")},
      {{"--port", "plain.txt", "--record", "rec.txt"}, 1, "pwmscope: plain.txt: " + not_a_port},
      // A name in any script reaches its file, whatever the system's code page.
      {{"--port", "данные.txt", "--record", "rec.txt"}, 1, "pwmscope: данные.txt: " + not_a_port},
      {{"--port", port, "--baud", "12345", "--record", "rec.txt"},
       2,
       "pwmscope: --baud 12345: not a rate the port takes; one of " + rates},
      {{"--port", port, "--baud=9600x", "--record", "rec.txt"},
       2,
       "pwmscope: --baud 9600x: not a rate the port takes; one of " + rates},
      {{"--port", port, "--record", "old.txt"},
       1,
       "pwmscope: old.txt: exists already; the recording needs a new file (--record)"},
      {{"--port", port, "--record", "no-such-folder/rec.txt"},
       1,
       "pwmscope: no-such-folder/rec.txt: cannot create: No such file or directory"},
      {{"--port", port, "--record"}, 2, "pwmscope: --record needs a value"},
      {{"--port", port, "extra"}, 2, "pwmscope: unexpected argument 'extra' with --port"},
      {{"--port", port, "--record", "./out.png", "--snapshot", "out.png"},
       2,
       "pwmscope: out.png: cannot create: it would overwrite a file this run needs"},
      {{"--port", port, "--snapshot", "out.txt"},
       2,
       "pwmscope: out.txt: the picture's name must end in .png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    std::vector<std::string> args = c.args;
    if (c.args[c.args.size() - 2] != "--snapshot") {
      args.insert(args.begin(), "--snapshot=out.png");
    }
    ToolRun run = kit::testing::run_tool("pwmscope", args, "", folder.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.err);
    EXPECT_FALSE(fs::exists(folder / "rec.txt"));
    EXPECT_FALSE(fs::exists(folder / "out.png"));
    EXPECT_EQ(read_file(folder / "old.txt"), "an older recording\n");
  }
}

TEST(Live, ASecondPwmscopeOnTheSamePortIsRefused) {
  TempDir folder;
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  Running first({"--port", pty.slave, "--record", "first.txt", "--snapshot", "first.png"},
                folder.path());
  ASSERT_TRUE(wait_for_size(folder / "first.txt", 0));
  ToolRun second = kit::testing::run_tool(
      "pwmscope", {"--port", pty.slave, "--record", "second.txt", "--snapshot", "second.png"}, "",
      folder.path());
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err.substr(0, second.err.find('\n')),
            "pwmscope: " + pty.slave + ": is busy: another program is reading it");
  EXPECT_FALSE(fs::exists(folder / "second.txt"));
  // The first one goes on undisturbed.
  std::string sent = read_file(fs::path(testdata) / "short.txt");
  feed(pty.master, sent, 3);
  EXPECT_TRUE(wait_for_size(folder / "first.txt", sent.size()));
  pty.close_master();
  EXPECT_EQ(first.result().status, 0);
  EXPECT_EQ(read_file(folder / "first.txt"), sent);
}

// The port's settings while pwmscope has it, and after: raw 8N1 at the rate asked for,
// then as they were.
TEST(Live, ThePortIsSetRawAndGivenBack) {
  TempDir folder;
  PtyPair pty;
  PortWatcher watcher;
  struct termios before;
  ASSERT_NO_FATAL_FAILURE(watch_port(pty, watcher, before));
  Running tool({"--port", pty.port_name(), "--baud", "9600", "--record", "rec.txt", "--snapshot",
                "live.png"},
               folder.path());
  ASSERT_TRUE(wait_for_size(folder / "rec.txt", 0));
  struct termios during;
  ASSERT_TRUE(watcher.settings(during));
  EXPECT_EQ(cfgetispeed(&during), speed_t(B9600));
  EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(during.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  // The settings are given back when the tool ends, here by a byte 26.
  std::string sent = "%0800\n\x1a";
  feed(pty.master, sent, 5);
  EXPECT_EQ(tool.result().status, 0);
  struct termios after;
  ASSERT_TRUE(watcher.settings(after));
  expect_com_port_settings_back(before, after);
  // A COM port's settings are what Windows keeps of a port (the rate, the frame, the
  // flow control); wine makes the rest of the pty's mode its own way.
  if (kit::testing::testing_windows_programs()) return;
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
}

// A recording on a 64 KiB disk of its own fills it: the drawing goes on to the end, the
// recording keeps what fitted, and the loss is told with status 1.
TEST(Live, ARecordingOnAFullDisk) {
  TempDir folder;
  fs::create_directory(folder / "disk");
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  std::string sine = read_file(fs::path(testdata) / "sine.txt");
  std::string capture = sine + sine + sine + sine;
  ASSERT_GT(capture.size(), 65536u);
  std::string unshare = kit::testing::find_program("unshare");
  ASSERT_FALSE(unshare.empty()) << "unshare is missing (util-linux, installed by scripts/deps)";
  // A mount namespace of its own, in which the test may mount a small tmpfs; the
  // recording is copied out before the namespace goes.
  Running tool({"--port", pty.slave, "--record", "disk/rec.txt", "--snapshot", "live.png"},
               folder.path(),
               {unshare, "-rm", "/bin/sh", "-c",
                "mount -t tmpfs -o size=64k tmpfs disk || exit 99; \"$@\"; status=$?; "
                "cp disk/rec.txt kept.txt; exit $status",
                "sh"});
  if (!wait_for_raw_mode(pty.slave, [&] { return tool.finished(); })) {
    ToolRun run = tool.result();
    FAIL() << "the port was not taken; status " << run.status << ": " << run.err;
  }
  // The end comes from the byte 26, so no byte can be lost with the master.
  std::string sent = capture + "\x1a";
  feed(pty.master, sent, 11);
  ToolRun run = tool.result();
  ASSERT_NE(run.status, 99) << "unshare or mount failed (util-linux is in scripts/deps): "
                            << run.err;
  EXPECT_EQ(run.status, 1);
  std::string kept = read_file(folder / "kept.txt");
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LE(kept.size(), 65536u);
  EXPECT_EQ(kept, sent.substr(0, kept.size()));
  EXPECT_EQ(run.err, "pwmscope: disk/rec.txt: cannot write: No space left on device; " +
                         std::to_string(sent.size() - kept.size()) +
                         " bytes received are not in the recording\n");
  // The same name as in the live end prompt, outside the namespace's disk. The pictures
  // differ only by the notice of the loss in text row 29 (pixel rows 448 to 463).
  write_file(folder / "disk" / "rec.txt", capture);
  std::string live = png_rgb(read_file(folder / "live.png"));
  std::string replayed = png_rgb(snapshot_of_file(folder.path(), "disk/rec.txt"));
  ASSERT_FALSE(live.empty());
  ASSERT_EQ(live.size(), replayed.size());
  const std::size_t row_bytes = live.size() / 1024;
  const std::size_t notice_begin = 448 * row_bytes, notice_end = 464 * row_bytes;
  EXPECT_TRUE(live.compare(0, notice_begin, replayed, 0, notice_begin) == 0 &&
              live.compare(notice_end, std::string::npos, replayed, notice_end) == 0)
      << "the drawing did not go on after the disk was full";
  EXPECT_FALSE(live.compare(notice_begin, notice_end - notice_begin, replayed, notice_begin,
                            notice_end - notice_begin) == 0)
      << "the loss is not shown in the window's text";
}

// A fatal signal gives the port back whole before the program ends by it: its settings,
// and its exclusive mode ended, so that others may open it again.
TEST(Live, AFatalSignalGivesThePortBack) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir folder;
    PtyPair pty;
    PortWatcher watcher;
    struct termios before;
    ASSERT_NO_FATAL_FAILURE(watch_port(pty, watcher, before));
    PortState whole;
    ASSERT_TRUE(watcher.state(whole));
    Running tool({"--port", pty.slave, "--record", "rec.txt", "--snapshot", "live.png"},
                 folder.path());
    bool taken = wait_for_raw_mode(pty.slave, [&] { return tool.finished(); });
    PortState during;
    ASSERT_TRUE(watcher.state(during));
    tool.signal(signal_number);
    ToolRun run = tool.result();
    ASSERT_TRUE(taken) << run.out << run.err;
    EXPECT_EQ(during.exclusive, 1) << "the port was not taken exclusively";
    int status = tool.wait_status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << run.status;
    PortState after;
    ASSERT_TRUE(watcher.state(after));
    expect_port_given_back(whole, after);
  }
}

// Every other way out gives the port back whole too: the end of the text, and the
// refusals that come once the port is taken. (AFatalSignalGivesThePortBack has the
// signals.)
TEST(Live, EveryWayOutGivesThePortBackWhole) {
  const struct {
    std::string what;
    std::vector<std::string> args;  // after --port DEVICE
    std::string sent;               // into the device once it is taken
    int status;
  } cases[] = {
      {"the text ends with a byte 26",
       {"--record", "rec.txt", "--snapshot", "live.png"},
       "%0800\n#0001~0011\n\x1a",
       0},
      {"the recording exists already", {"--record", "old.txt", "--snapshot", "live.png"}, "", 1},
      {"the picture would be the recording",
       {"--record", "rec.png", "--snapshot", "rec.png"},
       "",
       2},
  };
  const bool windows = kit::testing::testing_windows_programs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    write_file(folder / "old.txt", "an older recording\n");
    PtyPair pty;
    PortWatcher watcher;
    struct termios before;
    ASSERT_NO_FATAL_FAILURE(watch_port(pty, watcher, before));
    PortState whole;
    ASSERT_TRUE(watcher.state(whole));
    std::vector<std::string> args = {"--port", pty.port_name()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Running tool(args, folder.path());
    if (!c.sent.empty()) {
      ASSERT_TRUE(wait_for_size(folder / "rec.txt", 0));
      feed(pty.master, c.sent, 21);
    }
    ToolRun run = tool.result();
    EXPECT_EQ(run.status, c.status) << run.err;
    PortState after;
    ASSERT_TRUE(watcher.state(after));
    // What Windows keeps of a COM port; wine makes the rest of the pty's mode its own way.
    if (windows) {
      expect_com_port_settings_back(whole.mode, after.mode);
    } else {
      expect_port_given_back(whole, after);
    }
  }
}

// Ctrl-C in the console ends the Windows build's pwmscope.exe, and its console handler
// gives the COM port its settings back first: the rate, the frame and the flow control,
// as wine makes them into the pty's mode. The console is wine's, in a tmux window of the
// test's own; keys go in with `tmux send-keys`, the screen comes back by capture-pane.
TEST(Live, CtrlCInTheConsoleGivesTheComPortBack) {
  if (!kit::testing::testing_windows_programs()) {
    GTEST_SKIP() << "a test of the Windows build; Linux's is AFatalSignalGivesThePortBack";
  }
  ASSERT_TRUE(kit::testing::require_programs({"tmux"}));
  TempDir folder;
  PtyPair pty;
  PortWatcher watcher;
  struct termios before;
  ASSERT_NO_FATAL_FAILURE(watch_port(pty, watcher, before));
  // The tmux server takes the environment of this process, with the COM port's mapping.
  kit::testing::TmuxConsole console(
      folder.path(),
      {KIT_SOURCE_ROOT "/scripts/wine-tool", kit::testing::tool_path("pwmscope"), "pwmscope",
       "--port", pty.port_name(), "--record", "rec.txt", "--snapshot", "live.png"});
  // The recording is made once the port is set up.
  ASSERT_TRUE(wait_for_size(folder / "rec.txt", 0)) << console.screen();
  std::string sent = "%0800\n#0001~0010=0020\n";
  feed(pty.master, sent, 17);
  ASSERT_TRUE(wait_for_size(folder / "rec.txt", sent.size())) << console.screen();
  struct termios during;
  ASSERT_TRUE(watcher.settings(during));
  EXPECT_EQ(during.c_iflag & (IXON | IXOFF), 0u);
  console.keys({"C-c"});
  ASSERT_TRUE(console.wait_for("[ended", 30s)) << "Ctrl-C did not end pwmscope.exe";
  struct termios after;
  ASSERT_TRUE(watcher.settings(after));
  expect_com_port_settings_back(before, after);
  // Ended from outside: the recording keeps what came, and no picture is written.
  EXPECT_EQ(read_file(folder / "rec.txt"), sent);
  EXPECT_FALSE(fs::exists(folder / "live.png"));
}

// A picture that would be the recording, by another spelling, through a folder link, or
// through a link to the recording made before it: refused with status 2 once the
// recording exists, before a byte is read from the port, and the recording goes again.
TEST(Live, APictureThatWouldBeTheRecordingIsRefused) {
  TempDir folder;
  fs::create_directory(folder / "runs");
  fs::create_directory_symlink("runs", folder / "runs-link");
  fs::create_symlink("runs/rec.png", folder / "latest.png");  // leads nowhere yet
  const struct {
    std::string record, snapshot;
  } cases[] = {
      {(folder / "runs" / "rec.png").string(), "runs/rec.png"},
      {"runs/rec.png", "runs-link/rec.png"},
      {"runs/rec.png", "./runs/../runs/rec.png"},
      {"runs/rec.png", "latest.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record + " " + c.snapshot);
    PtyPair pty;
    ASSERT_FALSE(pty.slave.empty());
    // Waiting in the device before the program starts: it must still be there after.
    const std::string waiting = "#0001~0011\n";
    ASSERT_EQ(::write(pty.master, waiting.data(), waiting.size()), ssize_t(waiting.size()));
    ToolRun run = kit::testing::run_tool(
        "pwmscope", {"--port", pty.slave, "--record", c.record, "--snapshot", c.snapshot}, "",
        folder.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "pwmscope: " + c.snapshot +
                           ": cannot create: it would overwrite a file this run needs\n");
    EXPECT_FALSE(fs::exists(folder / "runs" / "rec.png"));
    EXPECT_TRUE(fs::is_symlink(folder / "latest.png"));
    EXPECT_EQ(pty.unread(), waiting) << "the program read from the port";
  }
}

// Runs started in the same second get recordings of their own: a counter follows the
// time. The names a run could take in the next few seconds are taken already.
TEST(Live, RunsInTheSameSecondGetRecordingsOfTheirOwn) {
  TempDir folder;
  std::time_t now = std::time(nullptr);
  std::vector<std::string> taken;
  for (int ahead = 0; ahead < 30; ++ahead) {
    std::time_t then = now + ahead;
    std::tm local{};
    localtime_r(&then, &local);
    char name[64];
    std::strftime(name, sizeof name, "pwmscope-%Y%m%d-%H%M%S", &local);
    taken.push_back(name);
    write_file(folder / (taken.back() + ".txt"), "an earlier run\n");
  }
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  Running tool({"--port", pty.slave, "--snapshot", "live.png"}, folder.path());
  ASSERT_TRUE(wait_for_raw_mode(pty.slave, [&] { return tool.finished(); }));
  std::string sent = read_file(fs::path(testdata) / "short.txt") + "\x1a";
  feed(pty.master, sent, 13);
  ToolRun run = tool.result();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> made;
  for (const std::string& name : taken) {
    EXPECT_EQ(read_file(folder / (name + ".txt")), "an earlier run\n");
    if (fs::exists(folder / (name + "-2.txt"))) made.push_back(name + "-2.txt");
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(run.out.find("Recording to " + made[0] + "\r\n"), std::string::npos) << run.out;
  EXPECT_EQ(read_file(folder / made[0]), sent);
}

}  // namespace
}  // namespace pwmscope
