// The terminal's mode and the signals that end or stop a program. The line editor puts
// the terminal in raw mode; whatever happens next (a normal end, a fatal signal, Ctrl-Z)
// the user gets the terminal back as it was, and a program continued after a stop takes
// up its raw mode again. The handlers are installed when the program starts, so they are
// in place before the first prompt, while files are opened and after the last prompt.

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "kit/console_internal.h"
#include "kit/files.h"

namespace kit {
namespace {

// Written by the editor, read by the handlers: the mode to give back and the one to set
// again after a stop. `raw_active` is set only after both modes are complete.
struct termios saved_mode;
struct termios raw_mode;
volatile sig_atomic_t mode_fd = -1;
volatile sig_atomic_t raw_active = 0;  // raw mode is set and must be undone
volatile sig_atomic_t editing = 0;     // the editor wants raw mode, again after a stop
volatile sig_atomic_t resumed = 0;     // continued while editing: raw mode and a redraw are due
int wake_pipe[2] = {-1, -1};           // made readable by a continue, for the editor's wait

// The signals whose default action ends the program: each gets the terminal back and the
// unfinished outputs removed before the program ends by the same signal. Two are left to
// others: SIGPIPE is ignored from the start (a console nobody reads is a failed write,
// see print.cc), and SIGXFSZ by the file table (a write past `ulimit -f` fails and is
// reported like a full disk).
constexpr int fatal_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM,
                                 SIGUSR1, SIGUSR2, SIGXCPU, SIGABRT};

void set_mode(int fd, const struct termios& mode, int when) {
  while (tcsetattr(fd, when, &mode) != 0 && errno == EINTR) {
  }
}

// Safe in a signal handler: tcsetattr is.
void give_mode_back() {
  if (!raw_active) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  set_mode(mode_fd, saved_mode, TCSANOW);
  raw_active = 0;
}

void set_disposition(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // A handler runs alone: a fatal signal during a stop, or a second fatal signal, waits.
  for (int other : fatal_signals) sigaddset(&action.sa_mask, other);
  sigaddset(&action.sa_mask, SIGTSTP);
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}

void unblock(int signal_number) {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

void on_fatal_signal(int signal_number) {
  give_mode_back();
  remove_unfinished_outputs();
  set_disposition(signal_number, SIG_DFL, 0);
  raise(signal_number);    // pending: the signal is blocked while its handler runs
  unblock(signal_number);  // the default action ends the program here
}

void request_resume() {
  if (!editing) return;
  resumed = 1;
  char byte = 0;
  if (wake_pipe[1] >= 0 && write(wake_pipe[1], &byte, 1) < 0) {
    // The pipe is full: the editor has a wake-up waiting already.
  }
}

// Ctrl-Z: the terminal goes back to its mode, then the program stops as any program
// does, by the default action of the same signal. That signal must not be raised while
// this handler is still its handler: it would come straight back here, forever.
void on_stop(int) {
  int saved_errno = errno;
  give_mode_back();
  set_disposition(SIGTSTP, SIG_DFL, 0);
  raise(SIGTSTP);  // pending while blocked in this handler
  unblock(SIGTSTP);
  // Stopped until continued; in an orphaned process group the stop is dropped and the
  // program goes straight on. Either way the editor takes its mode back.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigprocmask(SIG_BLOCK, &only, nullptr);
  set_disposition(SIGTSTP, on_stop, SA_RESTART);
  request_resume();
  errno = saved_errno;
}

// Continued, after Ctrl-Z or a stop that could not be caught: the editor sets raw mode
// again (the shell may have changed the mode meanwhile) and redraws its line.
void on_continue(int) {
  int saved_errno = errno;
  request_resume();
  errno = saved_errno;
}

// Replaces only the default action: a signal that the parent ignored stays ignored (a
// program started in the background by a shell without job control ignores Ctrl-C).
void handle_unless_ignored(int signal_number, void (*handler)(int), int flags) {
  struct sigaction current;
  if (sigaction(signal_number, nullptr, &current) != 0) return;
  if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) return;
  set_disposition(signal_number, handler, flags);
}

// Installed before main runs, in every program that links the kit's input statements.
// Not in fuzzing builds: libFuzzer leaves a handler that it finds in place, and its own
// handling of SIGALRM (the -timeout of one input), SIGINT and SIGUSR1/2 must win there.
#ifndef KIT_FUZZING
[[maybe_unused]] const bool installed_at_start = (install_signal_handlers(), true);
#endif

}  // namespace

void install_signal_handlers() {
  for (int signal_number : fatal_signals) handle_unless_ignored(signal_number, on_fatal_signal, 0);
  // SA_RESTART: a read, a write or an open that waits when the program is stopped goes
  // on after the continue instead of failing with EINTR.
  handle_unless_ignored(SIGTSTP, on_stop, SA_RESTART);
  handle_unless_ignored(SIGCONT, on_continue, SA_RESTART);
  static bool at_exit_registered = false;
  if (!at_exit_registered) {
    at_exit_registered = true;
    std::atexit(give_mode_back);
  }
}

bool enter_raw_mode(int fd) {
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) return false;
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = -1;
  char drained[64];
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], drained, sizeof drained) > 0) {
  }
  saved_mode = mode;
  // Keys arrive one by one and unechoed; Ctrl-C, Ctrl-\ and Ctrl-Z keep their meaning.
  raw_mode = mode;
  raw_mode.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  raw_mode.c_lflag &= ~tcflag_t(ICANON | ECHO | IEXTEN);
  raw_mode.c_cc[VMIN] = 1;
  raw_mode.c_cc[VTIME] = 0;
  mode_fd = fd;
  resumed = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  editing = 1;
  // Marked before it is set: a signal in between gives back a mode that was not yet
  // changed, which does no harm, while the other order could leave raw mode behind.
  raw_active = 1;
  // TCSADRAIN, not TCSAFLUSH: keys typed ahead, or answers pasted at once, are kept.
  set_mode(fd, raw_mode, TCSADRAIN);
  return true;
}

void leave_raw_mode() {
  editing = 0;
  resumed = 0;
  if (!raw_active) return;
  set_mode(mode_fd, saved_mode, TCSADRAIN);
  raw_active = 0;
}

int resume_descriptor() { return wake_pipe[0]; }

bool take_resume() {
  if (!resumed) return false;
  resumed = 0;
  char drained[64];
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], drained, sizeof drained) > 0) {
  }
  if (!editing) return false;
  raw_active = 1;
  set_mode(mode_fd, raw_mode, TCSADRAIN);
  return true;
}

}  // namespace kit
