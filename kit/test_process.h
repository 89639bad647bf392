// The plain process of the tests: the one way of starting a program (or a function) as a
// child process, with its arguments, folder, environment and standard streams as the test
// sets them up, its output kept and a bound on its time. It knows nothing of terminals or
// tracers: those are layers built on it (kit/test_terminal.h, kit/test_tracing.h), which
// change its steps through the ProcessLayer of kit/test_process_internal.h.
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

struct ToolRun {
  std::string out;  // everything written to standard output (the screen, on a terminal)
  std::string err;  // everything written to standard error
  int status = -1;  // exit status, or 128 + signal number
};

/// How long a child may run before it is taken for hung, killed, and the test failed.
inline constexpr std::chrono::seconds default_time_limit{300};

/// How one standard descriptor of a child is set up where the usual is not wanted. The
/// usual: standard input is the command's `input`, then its end; standard output and error
/// go to files of the test's own, read back into the run; a layer may give the usual
/// streams another place (on a terminal, all three are the terminal).
struct Stream {
  enum class Kind { usual, file, descriptor, pipe, closed };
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
  std::function<int()> body;         // run this in the forked child instead of a program; the
                                     // result is its exit status. It keeps the signal
                                     // handlers and ignored signals of the test process
};

class ProcessLayer;
struct ProcessState;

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
  /// Lets a stopped process go on (SIGCONT, or as its layer lets it go on).
  void resume();

  /// What it has written to standard output so far when that is a pipe (or what its layer
  /// shows instead: on a terminal, everything the program has shown on it).
  const std::string& screen() const;
  /// Reads what the program shows (see screen()) until `text` is there; false when the
  /// pipe closed or `limit` passed first.
  bool read_until(std::string_view text,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));
  /// Reads what the program shows until `done` holds; false when `limit` passed first, or
  /// when the pipe closed without it.
  bool read_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));
  /// Writes bytes to a standard input that the test holds (see Stream::pipe; or where its
  /// layer takes input instead: on a terminal, keys to the terminal), taking what the
  /// program shows meanwhile; does not wait for the program to read them.
  void send(std::string_view keys);
  /// Gives a standard input that the test holds its end.
  void close_input();

 protected:
  /// Starts `command` with `layer` changing the steps it changes (see ProcessLayer).
  Process(const Command& command, std::unique_ptr<ProcessLayer> layer);

  std::unique_ptr<ProcessState> state_;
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

}  // namespace kit::testing
