// The inside of the plain process of the tests, open to the layers built on it: the steps
// a layer may change (ProcessLayer) and the state of a child. Only the sources of the
// process layer (test_process.cc) and of the layers on it (test_terminal.cc,
// test_tracing.cc) include it.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/test_files.h"
#include "kit/test_process.h"

namespace kit::testing {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

inline constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

std::string errno_text(int error);
void close_fd(int& fd);
void set_non_blocking(int fd);
/// A descriptor made for a child, moved above the standard ones: the test may run with one
/// of them closed, and the child's dup2() onto 0, 1 and 2 must not clobber its sources.
int above_standard(int fd);
/// A write with SIGPIPE held back: a reader that is gone gives EPIPE, not the end of the
/// test.
ssize_t write_without_pipe_signal(int fd, const void* data, std::size_t size);
/// Appends to `bytes` what a non-blocking descriptor holds now, up to `limit` bytes in
/// all; `at_end` is set once the other side has closed or the limit is reached. Returns
/// whether any bytes came.
bool take_available(int fd, std::string& bytes, std::size_t limit, bool& at_end);

/// A descriptor that the test watches while it waits, and what to do when it is ready;
/// `take` returns whether anything came.
struct Source {
  int fd;
  short events;
  std::function<bool(short revents)> take;
};

/// In the child: tells the test that the step of the start named by `step` ("exec",
/// "change folder"...; a text that lives as long as the program) failed with errno, and
/// ends the child with status 127. It never returns.
using FailedStep = std::function<void(const char* step)>;

/// A layer built on the plain process: what it changes of the child's start, of waiting
/// for it, stopping and ending it, and of what it shows and takes. The plain process asks
/// its layer at each of these steps; the defaults here are the plain process's own ways,
/// and a layer (the terminal, the tracer) overrides the steps it changes. The layer is made
/// before the child starts and goes after the child has been ended.
class ProcessLayer {
 public:
  virtual ~ProcessLayer() = default;

  // ---- The start, in the test

  /// A descriptor that standard stream `i` gets where the command leaves it usual, which the
  /// test closes after the start; nothing for the plain process's own way.
  virtual std::optional<int> usual_stream(int i);
  /// Adds descriptors of the layer's own that the child must not keep.
  virtual void add_test_ends(std::vector<int>& ends) const;

  // ---- The start, in the child (only what is safe in a copy of a process that may have
  // had other threads)

  /// First, before the child's standard descriptors are set up.
  virtual void child_begins(const FailedStep& fail);
  /// Last, right before the program or the body runs (`body` tells which).
  virtual void child_becomes_program(bool body, const FailedStep& fail);
  /// Runs `become_program`, or what starts it; never returns.
  [[noreturn]] virtual void child_runs(const std::function<void()>& become_program,
                                       const FailedStep& fail, int report);

  // ---- The start, in the test, after the fork

  /// After the start, whether or not the child was forked: the layer closes the
  /// descriptors of its own that only the child needed.
  virtual void close_child_ends();
  /// The child told that a step of its start failed: the layer undoes its part, before the
  /// plain process waits for its child.
  virtual void start_failed(ProcessState& process);
  /// The program has started: the layer takes it up. False when it could not (the current
  /// test has failed then, and the process has ended).
  virtual bool started(ProcessState& process);

  // ---- While it runs

  /// Adds the descriptors that the test watches for the layer while it waits.
  virtual void add_sources(ProcessState& process, std::vector<Source>& sources);
  /// Whether the layer's sources tell the end of the process, which is then no child of the
  /// test (a job, started by a shell that is): the plain process does not wait for it.
  virtual bool tells_end() const;
  /// Lets go of a process that the layer holds, before it is waited for, signalled or
  /// stopped.
  virtual void let_go(ProcessState& process);
  /// Ends the process at once, and what the layer runs beside it.
  virtual void kill_now(ProcessState& process);
  /// Waits until the process, sent SIGSTOP, is stopped; false when it ended instead.
  virtual bool await_stop(ProcessState& process);
  /// Lets a stopped process go on.
  virtual void resume(ProcessState& process);

  // ---- What it shows and takes

  /// What the program shows where it is not its standard output (on a terminal, the
  /// screen), or nullptr; and whether more may still come there.
  virtual const std::string* screen() const;
  virtual bool screen_open() const;
  /// Where send() writes, when the layer takes the input (a terminal's keys), or -1.
  virtual int input() const;
};

/// What exec needs to start a program: its path, arguments and environment, made before
/// fork (after it the child may only call what is safe in a copy of a process that may
/// have had other threads). Not copied: `argv` and `envp` point into the words.
struct ExecWords {
  std::string path;
  std::vector<std::string> words, environment;
  std::vector<char*> argv, envp;

  ExecWords() = default;
  ExecWords(const ExecWords&) = delete;
  ExecWords& operator=(const ExecWords&) = delete;
  /// For `command`'s program, found at `path`, with argument 0 `name`.
  void make(const Command& command, const std::string& found, const std::string& name);
};

/// The state of a child process.
struct ProcessState {
  std::string name;         // argument 0, for messages
  pid_t test_process = -1;  // the parent of the child
  pid_t pid = -1;           // the program (a layer that tells the end may put its own here)
  int pidfd = -1;
  int input = -1;                 // the test's end of a standard input that it holds
  int readers[3] = {-1, -1, -1};  // the test's ends of output pipes (1 and 2)
  std::size_t read_limits[3] = {no_limit, no_limit, no_limit};
  std::string piped[3];   // what came through them
  bool in_files[3] = {};  // outputs kept in `files`
  bool ended = false;
  int wstatus = 0;
  std::optional<TempDir> files;  // standard input beyond a pipe, standard output and error
  std::unique_ptr<ProcessLayer> layer;

  explicit ProcessState(std::unique_ptr<ProcessLayer> process_layer)
      : layer(std::move(process_layer)) {}
  ~ProcessState();

  // The start, step by step.
  void start(const Command& command);
  void not_started(const Command& command, const std::string& why);
  int input_from_bytes(const std::string& bytes);
  bool set_up_streams(const Command& command, int child_end[3]);
  void start_child(const Command& command, const ExecWords& exec, const int child_end[3]);
  [[noreturn]] void be_the_child(const Command& command, const ExecWords& exec,
                                 const int child_end[3], int report);
  void await_start(const Command& command, const ExecWords& exec, int report);

  /// Records the end (`status` as waitpid() gives it).
  void reap(int status);
  /// Waits up to `wait` for anything from the child, its layer or `extra`, takes everything
  /// there is (what the pipes bring, what the layer watches), and returns whether anything
  /// came.
  bool pump(milliseconds wait, pollfd* extra = nullptr);
  bool read_pipe(int stream);
  /// Waits up to `wait` for the end, taking what it shows meanwhile; true when it ended.
  bool wait_for_end(milliseconds wait);
  /// Writes all of `bytes` to a descriptor that the child reads, taking what the child
  /// shows meanwhile so that neither side can block the other.
  void write_all(int fd, std::string_view bytes);
  /// What read_until() watches: the layer's screen, or else standard output through a pipe.
  const std::string& shown() const;
  bool shown_open() const;
};

}  // namespace kit::testing
