// Shared helpers for the tests: scoped temporary folders, whole-file reads and writes,
// and one way of starting a program (or a function) as a child process: with its
// arguments, folder, environment and standard input, its output kept, a bound on its
// time, and optionally on a pseudo-terminal of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kit::testing {

/// A fresh folder that is removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// The path of a built program, such as tool_path("dumpflip").
std::string tool_path(std::string_view tool);

/// The full path of a program found on PATH (or `name` itself when it holds a '/' and
/// can be run); empty when there is none.
std::string find_program(std::string_view name);

/// True when every program is found on PATH; otherwise adds a failure to the current test
/// that names the missing ones and the script that installs them (scripts/deps).
bool require_programs(const std::vector<std::string>& names);

struct ToolRun {
  std::string out;  // everything written to standard output (the screen, on a terminal)
  std::string err;  // everything written to standard error
  int status = -1;  // exit status, or 128 + signal number
};

/// How long a child may run before it is taken for hung, killed, and the test failed.
inline constexpr std::chrono::seconds default_time_limit{300};

/// What to start as a child process, and how.
struct Command {
  std::string program;            // a path, or a bare name looked up on PATH
  std::vector<std::string> args;  // the arguments after argument 0
  std::string argv0;              // argument 0; the program's file name when empty
  std::filesystem::path cwd;      // the folder it starts in; the test's own when empty
  std::vector<std::string> env;   // NAME=VALUE entries that are added or replace the test's own
  std::string input;              // standard input: these bytes, then its end (a pipe) ...
  int input_fd = -1;              // ... or this open descriptor instead (a file, say)
  std::vector<int> closed;        // standard descriptors (0, 1, 2) it starts without
  std::vector<int> inherited;     // descriptors above 2 that it keeps, at the same numbers
  bool as_nobody = false;         // as root: run as user nobody, for whom permissions count
  bool traced = false;            // held at its start for step_until(); see Process::step_until
  std::function<int()> body;      // run this in the forked child instead of a program; the
                                  // result is its exit status
};

/// The size of a pseudo-terminal.
struct TerminalSize {
  unsigned short rows = 24, columns = 80;
};

/// A child process. Its standard output and error go to files of its own (on a terminal:
/// to the terminal, whose screen is kept); it dies with the test process, and is killed
/// when the object goes away while it still runs.
class Process {
 public:
  /// Starts `command` with pipes and files for its standard descriptors. A program that
  /// cannot be found or started fails the current test; finish() then gives status 127.
  explicit Process(const Command& command);
  /// Starts `command` on a new pseudo-terminal: its controlling terminal and all three
  /// standard descriptors; the test holds the other side (terminal()).
  Process(const Command& command, TerminalSize size);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// The process id, or -1 when nothing was started.
  pid_t pid() const;
  /// False once it has ended (it is reaped then).
  bool running();
  /// Waits up to `limit` for its end; true when it ended.
  bool wait(std::chrono::milliseconds limit);
  /// Waits for the end and returns what it wrote and its status. A process still running
  /// after `limit` is killed, and the current test fails naming it.
  ToolRun finish(std::chrono::milliseconds limit = default_time_limit);
  /// What it has written so far; the status is -1 while it runs.
  ToolRun so_far() const;
  /// The status as waitpid() gave it, once it has ended.
  int wait_status() const;

  /// Sends a signal.
  void signal(int number);
  /// Stops it (SIGSTOP) and waits until it is stopped; false when it had ended.
  bool stop();
  /// Lets a stopped process go on (SIGCONT); one held by step_until() is released.
  void resume();

  /// For a command started with `traced`: lets it run one system call at a time until
  /// `condition` holds between two calls; it is then held there until resume(). Returns
  /// false when it ended first, or when `limit` passed.
  bool step_until(const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = default_time_limit);

  /// The test's side of the pseudo-terminal, or -1.
  int terminal() const;
  /// Everything the program has shown on its terminal so far.
  const std::string& screen() const;
  /// Reads what the program shows until `text` is on the screen; false when the program
  /// ended or `limit` passed first.
  bool read_until(std::string_view text,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));
  /// Writes keys to the terminal, without waiting for the program to read them.
  void send(std::string_view keys);
  /// Types keys and waits until the program has read them all and waits for more (is
  /// blocked reading its terminal), or has ended; false when `limit` passed first.
  bool type(std::string_view keys, std::chrono::milliseconds limit = std::chrono::seconds(60));
  /// Waits until the program waits for keys (see type()); false when it ended first or
  /// `limit` passed.
  bool wait_until_reading(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Starts a command and waits for its end (see Process::finish).
ToolRun run_program(const Command& command, std::chrono::milliseconds limit = default_time_limit);

/// Runs a program (a path, or a name on PATH) with the given arguments in `cwd`, with
/// `input` as its standard input, and waits for its end.
ToolRun run_program(std::string_view program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, std::string_view input = {},
                    std::chrono::milliseconds limit = default_time_limit);

/// Runs a built program in `cwd` with argv[0] set to `argv0` (the tool's bare name by
/// default), the given arguments, and `input` as its standard input (a pipe).
ToolRun run_tool(std::string_view tool, const std::vector<std::string>& args,
                 std::string_view input, const std::filesystem::path& cwd,
                 std::string_view argv0 = {});

/// How run_program sets up one standard stream of the program it starts.
struct StreamSetup {
  enum class Kind { pipe, file, closed };
  Kind kind = Kind::pipe;
  /// For `file`: opened for reading as standard input, for writing (not emptied) as an
  /// output; /dev/full gives an output that fails.
  std::filesystem::path path;
  /// For standard output through a pipe: the test closes its end once it holds this many
  /// bytes, as a reader like `head` does (0: before the program writes anything). The
  /// pipe is then made as small as the system allows (one page).
  std::size_t read_limit = std::numeric_limits<std::size_t>::max();

  static StreamSetup from_file(std::filesystem::path path) { return {Kind::file, std::move(path)}; }
  static StreamSetup closed_stream() { return {Kind::closed, {}}; }
  static StreamSetup reader_that_stops(std::size_t bytes) { return {Kind::pipe, {}, bytes}; }
};

struct ProgramStreams {
  StreamSetup in, out, err;
};

/// Runs the program `argv[0]` (a path) with `argv` in `cwd`, its standard streams set up
/// as `streams` asks: pipes feed `input` and capture what the program writes, files and
/// closed descriptors are as a shell's `<FILE`, `>FILE` and `>&-` leave them. A run that
/// has not ended after `limit_seconds` is killed and fails the current test.
ToolRun run_program(const std::vector<std::string>& argv, std::string_view input,
                    const std::filesystem::path& cwd, const ProgramStreams& streams,
                    int limit_seconds = 120);

/// A pseudo-terminal standing in for a serial port: the test holds the master side, and
/// `slave` names the device that a program opens as its port (empty when none was made).
struct PtyPair {
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  /// Closes the master side, as an adapter does that is unplugged.
  void close_master();

  int master = -1;
  std::string slave;
};

/// Checks the free-memory report that opens the output of the file tools (four lines:
/// "Free memory:", then bytes, kilobytes and megabytes with consistent figures) and
/// returns what follows it. Fails the current test when the form is wrong.
std::string after_memory_report(std::string_view out);

}  // namespace kit::testing
