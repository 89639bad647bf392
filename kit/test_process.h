// The inside of a child process of the tests, shared by the two layers that start one:
// the plain process (test_support.cc: arguments, environment, folder, streams, the time
// bound) and the terminal (test_terminal.cc: the pseudo-terminal, the job-control shell,
// typing and waiting until a program reads). Only those two sources include it.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kit/test_support.h"
#include "kit/test_terminal.h"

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

/// The steps of a start that can fail in the child, reported to the test with errno.
enum StartStep {
  exec_step,
  terminal_step,
  descriptors_step,
  folder_step,
  nobody_step,
  trace_step,
  job_step
};

/// A descriptor that the test watches while it waits, and what to do when it is ready;
/// `take` returns whether anything came.
struct Source {
  int fd;
  short events;
  std::function<bool(short revents)> take;
};

/// The pseudo-terminal of a child, and under job control the shell that started it.
struct Terminal {
  int master = -1;
  int slave = -1;  // until the child has it
  char slave_name[128] = "";
  bool open = false;                           // somebody still holds the other side
  std::string screen;                          // everything the program has shown on it
  bool job = false;                            // started under job control
  pid_t shell = -1;                            // the shell that started the job, until reaped
  int events = -1;                             // wait statuses from the shell
  int commands = -1;                           // 'f' or 'b' to the shell
  int shell_events = -1, shell_commands = -1;  // the shell's ends of those pipes
  std::string event_bytes;
  std::deque<int> changes;  // statuses from the shell that next_event() has not taken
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

struct Process::State {
  std::string name;         // argument 0, for messages
  pid_t test_process = -1;  // the parent of the child
  pid_t pid = -1;           // the program; under job control the job
  int pidfd = -1;
  int input = -1;                 // the test's end of a standard input that it holds
  int readers[3] = {-1, -1, -1};  // the test's ends of output pipes (1 and 2)
  std::size_t read_limits[3] = {no_limit, no_limit, no_limit};
  std::string piped[3];   // what came through them
  bool in_files[3] = {};  // outputs kept in `files`
  bool ended = false;
  bool held = false;  // stopped under ptrace, at its start or between system calls
  int wstatus = 0;
  std::optional<TempDir> files;  // standard input beyond a pipe, standard output and error
  std::optional<Terminal> tty;   // on a terminal

  ~State();

  // The start, step by step (test_support.cc).
  void start(const Command& command, const TerminalSize* size);
  void not_started(const Command& command, const std::string& why);
  int input_from_bytes(const std::string& bytes);
  bool set_up_streams(const Command& command, int child_end[3]);
  void start_child(const Command& command, const ExecWords& exec, const int child_end[3]);
  [[noreturn]] void be_the_child(const Command& command, const ExecWords& exec,
                                 const int child_end[3], int report);
  void await_start(const Command& command, const ExecWords& exec, int report);

  void release();
  void reap(int status);
  /// Ends it at once, and its shell under job control.
  void kill_now();
  /// Waits up to `wait` for anything from the child or `extra`, takes everything there is
  /// (what the terminal shows, what the pipes bring, what the shell tells), and returns
  /// whether anything came.
  bool pump(milliseconds wait, pollfd* extra = nullptr);
  bool read_pipe(int stream);
  /// Waits up to `wait` for the end, taking what it shows meanwhile; true when it ended.
  bool wait_for_end(milliseconds wait);
  /// Writes all of `bytes` to the terminal or a held standard input, taking what the child
  /// shows meanwhile so that neither side can block the other.
  void write_all(int fd, std::string_view bytes);
  /// What read_until() watches: the terminal, or else standard output through a pipe.
  const std::string& shown() const { return tty ? tty->screen : piped[1]; }
  bool shown_open() const { return tty ? tty->open : readers[1] >= 0; }

  // The terminal and the job-control shell (test_terminal.cc).
  void open_terminal(TerminalSize size);
  /// The descriptor that standard stream `i` gets on the terminal where the command leaves
  /// it usual, or the terminal opened for reading only; -1 when it cannot be opened.
  int terminal_stream(const Stream& stream);
  bool make_job_pipes();
  /// The test's ends of the terminal's descriptors, which the child does not keep.
  void terminal_test_ends(std::vector<int>& ends) const;
  /// In the child: leads a session of its own whose controlling terminal is the slave.
  bool take_the_terminal() const;
  /// In the child: starts `become_program` as a job, as a shell with job control does,
  /// and tells the test every change of the job until it ends.
  [[noreturn]] void run_job_shell(const std::function<void()>& become_program,
                                  const std::function<void(int)>& fail, int report);
  /// After the start: the test closes the child's ends; under job control the job's id
  /// comes from the shell. False when the job did not start.
  void close_terminal_child_ends();
  bool take_job_start();
  void terminal_sources(std::vector<Source>& sources);
  void take_change(int status);
  /// Ends a job at once: the shell goes, and the job with it (it dies with its parent).
  void kill_job();
  bool stop_job();
  void tell_shell(char word);
};

}  // namespace kit::testing
