// Shared helpers for the tests: scoped temporary folders, whole-file reads and writes,
// what a folder holds, a pty pair in the place of a serial port, and the one way of starting a
// program (or a function) as a child process: with its arguments, folder, environment and standard
// streams as the test sets them up, its output kept and a bound on its time. A program on a
// pseudo-terminal of its own, under job control, is kit/test_terminal.h's TerminalProcess; holding
// a program between its system calls is kit/test_faults.h's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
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

/// The path of a built program, such as tool_path("dumpflip"); the Windows build's
/// "dumpflip.exe" when KIT_WINDOWS_BIN_DIR names its folder and it has the program.
std::string tool_path(std::string_view tool);

/// True when the tools under test are the Windows build's (KIT_WINDOWS_BIN_DIR is set):
/// each runs under wine (scripts/wine-tool), with drive C: as the folder it starts in.
bool testing_windows_programs();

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

/// How one standard descriptor of a child is set up where the usual is not wanted. The
/// usual: standard input is the command's `input`, then its end; standard output and error
/// go to files of the test's own, read back into the run; on a terminal all three are the
/// terminal.
struct Stream {
  enum class Kind { usual, file, descriptor, pipe, closed, terminal_read_only };
  Kind kind = Kind::usual;
  std::filesystem::path path;                                        // for `file`
  int fd = -1;                                                       // for `descriptor`
  std::size_t read_limit = std::numeric_limits<std::size_t>::max();  // for an output `pipe`

  /// Standard input read from this file; an output written to it, created or emptied as a
  /// shell's `>FILE` leaves it (/dev/full: an output on which every write fails).
  static Stream file(std::filesystem::path path);
  /// An open descriptor of the test's, shared with the program, offset and all.
  static Stream descriptor(int fd);
  /// Standard input: a pipe that the test holds open: the command's `input` first, then
  /// what send() writes, until close_input() or finish(). An output: a pipe that the test
  /// reads while the program runs; read_until() waits on standard output then.
  static Stream pipe();
  /// An output through a pipe as small as the system allows (one page) whose reader closes
  /// its end once it holds `bytes` (0: before the program writes anything), as `| head -c`
  /// does.
  static Stream reader_that_stops(std::size_t bytes);
  /// Not open at all, as a shell's `<&-` or `>&-` leaves it.
  static Stream closed();
  /// On a terminal: the terminal opened once more, for reading only, as some shells leave
  /// standard input.
  static Stream terminal_read_only();
};

/// What to start as a child process, and how.
struct Command {
  std::string program;               // a path, or a bare name looked up on PATH
  std::vector<std::string> args;     // the arguments after argument 0
  std::string argv0;                 // argument 0; the program's file name when empty
  std::filesystem::path cwd;         // the folder it starts in; the test's own when empty
  std::vector<std::string> env;      // NAME=VALUE entries that are added or replace the test's own
  std::string input;                 // the bytes of standard input (the usual one, or a pipe)
  Stream in, out, err;               // standard input, output and error where not the usual
  std::vector<int> inherited;        // descriptors above 2 that it keeps, at the same numbers
  std::vector<int> ignored_signals;  // ignored at its start, as a parent may leave them;
                                     // every other signal of a program starts at its
                                     // default
  bool as_nobody = false;            // as root: run as user nobody, for whom permissions count
  bool traced = false;               // held at its start by the test as its tracer; see
                                     // step_until() in kit/test_faults.h
  bool job_control = false;          // on a terminal: started as a shell with job control starts a
                                     // job; see TerminalProcess
  std::function<int()> body;         // run this in the forked child instead of a program; the
                                     // result is its exit status. It keeps the signal
                                     // handlers and ignored signals of the test process
};

struct TerminalSize;

/// A child process. Its standard output and error go to files of its own unless the
/// command sets them up otherwise; it dies with the test process, is killed when the object
/// goes away while it still runs, and never leaves a core file.
class Process {
 public:
  /// Starts `command` with pipes and files for its standard descriptors. A program that
  /// cannot be found or started, or a stream that cannot be set up, fails the current
  /// test; finish() then gives status 127.
  explicit Process(const Command& command);
  virtual ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// The process id, or -1 when nothing was started.
  pid_t pid() const;
  /// Its argument 0, by which failures name it.
  const std::string& name() const;
  /// False once it has ended (it is reaped then).
  bool running();
  /// Waits up to `limit` for its end; true when it ended.
  bool wait(std::chrono::milliseconds limit);
  /// Gives a held standard input its end, waits for the end of the process and returns
  /// what it wrote and its status. A process still running after `limit` is killed, and
  /// the current test fails naming it.
  ToolRun finish(std::chrono::milliseconds limit = default_time_limit);
  /// What it has written so far; the status is -1 while it runs.
  ToolRun so_far() const;
  /// The status as waitpid() gave it, once it has ended.
  int wait_status() const;

  /// Sends a signal.
  void signal(int number);
  /// Stops it (SIGSTOP) and waits until it is stopped; false when it had ended.
  bool stop();
  /// Lets a stopped process go on (SIGCONT); one held by its tracer is released.
  void resume();

  /// What it has written to standard output so far when that is a pipe (on a terminal:
  /// everything the program has shown on it).
  const std::string& screen() const;
  /// Reads what the program shows (see screen()) until `text` is there; false when the
  /// pipe closed or `limit` passed first.
  bool read_until(std::string_view text,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));
  /// Reads what the program shows until `done` holds; false when `limit` passed first, or
  /// when the pipe closed without it.
  bool read_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));
  /// Writes bytes to a standard input that the test holds (see Stream::pipe; on a
  /// terminal: keys to the terminal), taking what the program shows meanwhile; does not
  /// wait for the program to read them.
  void send(std::string_view keys);
  /// Gives a standard input that the test holds its end.
  void close_input();

  /// True while a command started with `traced` is held by the test as its tracer.
  bool held() const;
  /// Records the end of a held process as its tracer saw it (`wait_status` as waitpid()
  /// gave it); it is no longer held.
  void ended_while_held(int wait_status);

 protected:
  /// Starts `command` on a new pseudo-terminal of `size` (see TerminalProcess).
  Process(const Command& command, const TerminalSize& size);

  struct State;
  std::unique_ptr<State> state_;
};

/// The state letter of a process from /proc (R running, S sleeping, T stopped, t held by
/// a tracer, Z ended...), or '?'.
char process_state(pid_t pid);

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

/// The names in a folder (not below it).
std::set<std::string> names_in(const std::filesystem::path& folder);

/// Every file of a folder (not below it), name and bytes.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder);

/// A pseudo-terminal standing in for a serial port: the test holds the master side, and
/// `slave` names the device that a program opens as its port (empty when none was made).
struct PtyPair {
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  /// Closes the master side, as an adapter does that is unplugged.
  void close_master();
  /// The name by which a program under test opens the slave as its serial port: the
  /// slave's own path for the Linux build's programs; for the Windows build's, COM
  /// `com_number` (as "COMn", or as "\\.\COMn" with `device_form`), which
  /// scripts/wine-tool makes the slave for the runs that follow (KIT_WINE_PORTS, set here),
  /// with no other COM port beside it.
  std::string port_name(int com_number = 7, bool device_form = false);

  int master = -1;
  std::string slave;
};

/// Checks the free-memory report that opens the output of the file tools (four lines:
/// "Free memory:", then bytes, kilobytes and megabytes with consistent figures) and
/// returns what follows it. Fails the current test when the form is wrong.
std::string after_memory_report(std::string_view out);

}  // namespace kit::testing
