// The terminal layer of the tests' helpers, built on the plain process
// (kit/test_process.h): a program on a terminal, for the tests of the line editor and the
// signals: a child process on a pseudo-terminal of its own, optionally started as a job by
// a small shell with job control; keys typed and the wait until the program reads them; the
// screen that the program draws, as libvterm (a terminal that nobody here wrote) shows it;
// and a tmux console for programs that make a console of their own.
#pragma once

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/test_process.h"

struct VTerm;
struct VTermScreen;

namespace kit::testing {

/// The size of a pseudo-terminal.
struct TerminalSize {
  unsigned short rows = 24, columns = 80;
};

/// What to start on a terminal: a plain command, and how it sits on its terminal.
struct TerminalCommand : Command {
  TerminalCommand() = default;
  /// A plain command on a terminal, as it is.
  TerminalCommand(Command command) : Command(std::move(command)) {}

  bool job_control = false;      // started as a shell with job control starts a job; see
                                 // TerminalProcess
  bool read_only_input = false;  // standard input, where `in` leaves it usual: the terminal
                                 // opened once more, for reading only, as some shells leave it
};

/// A child process on a new pseudo-terminal: its controlling terminal and the standard
/// descriptors that the command does not set up otherwise; the test holds the other side
/// (terminal()), and screen() keeps everything the program shows on it.
///
/// With `job_control`, a small shell of the test's own leads the terminal's session and
/// starts the program (or the body) as a job in a process group of its own, in the
/// foreground, as an interactive shell does: Ctrl-Z really stops it (a process group
/// without such a parent would not stop), the shell takes the terminal back while it is
/// stopped, and resume() and resume_in_background() go on as `fg` and `bg` do.
/// next_event() tells each change the shell sees; pid() is the job's.
class TerminalProcess : public Process {
 public:
  explicit TerminalProcess(const TerminalCommand& command, TerminalSize size = {});

  /// The test's side of the pseudo-terminal.
  int terminal() const;
  /// The terminal's mode as the program has set it.
  struct termios terminal_mode() const;

  /// Types keys and waits until the program has read them all and waits for more (is
  /// blocked reading its terminal), or has ended; false when `limit` passed first.
  bool type(std::string_view keys, std::chrono::milliseconds limit = std::chrono::seconds(60));
  /// Waits until the program waits for keys (see type()); false when it ended first or
  /// `limit` passed.
  bool wait_until_reading(std::chrono::milliseconds limit = std::chrono::seconds(60));

  /// A stopped job goes on in the background, as after `bg`: the terminal stays with the
  /// shell.
  void resume_in_background();
  /// The next change of a job that its shell saw: "stopped N", "continued", "exited N" or
  /// "killed N" (N the signal or the status); empty when none came within `limit`.
  std::string next_event(std::chrono::milliseconds limit = std::chrono::seconds(60));
};

/// A terminal's screen, as libvterm interprets what a program sent it. Its character set
/// is Latin-1, as a console of 8-bit code pages: each byte from 0xA0 on is one character.
class Screen {
 public:
  Screen(std::size_t width, std::size_t height);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void feed(std::string_view bytes);

  /// Feeds what it has not taken yet of `shown`, everything a program has sent so far.
  /// Returns itself, so that a check can read `screen.follow(job.screen()).row(0)`.
  const Screen& follow(std::string_view shown);

  /// The cells written in a row, counted from the first row of the screen (rows that
  /// scrolled away stay), up to the last one written and not erased since.
  std::string row(std::size_t index) const;
  /// One more than the last row that holds anything.
  std::size_t used_rows() const;
  std::size_t cursor_row() const;
  std::size_t cursor_column() const;
  int beeps() const { return beeps_; }
  /// Control characters and sequences that the terminal does not know, as it saw them.
  const std::string& unknown() const { return unknown_; }

  /// True when `line` (a prompt and its text) fills the rows from `first_row` on, wrapped
  /// at the width, nothing follows it, and the cursor is on cell `cursor` of it.
  bool shows(std::size_t first_row, std::string_view line, std::size_t cursor) const;

  /// The rows from `first_row` on, one a line, with the cursor, for failure messages.
  std::string dump(std::size_t first_row = 0) const;

 private:
  friend struct ScreenCallbacks;  // libvterm's, which tell the screen what it keeps

  std::size_t width_, height_;
  ::VTerm* terminal_;
  ::VTermScreen* screen_;
  std::vector<std::string> scrolled_;  // rows that scrolled away, the oldest first
  int beeps_ = 0;
  std::size_t taken_ = 0;
  std::string unknown_;
};

/// The line editor's mode: keys come one by one, and the terminal does not echo them.
inline bool raw_mode(const struct termios& mode) {
  return !(mode.c_lflag & ICANON) && !(mode.c_lflag & ECHO);
}

/// The mode a shell leaves: lines, echoed by the terminal.
inline bool cooked_mode(const struct termios& mode) {
  return (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO);
}

/// Reads what `program` shows until `prompt` is there (from byte `from` on) and its
/// terminal is raw: the line editor waits for keys, and keys typed now are not echoed by
/// the terminal itself.
bool wait_for_prompt(TerminalProcess& program, std::string_view prompt, std::size_t from = 0);

/// The key that the terminal turns into `signal_number` (SIGINT, SIGQUIT or SIGTSTP).
std::string key_for(const TerminalProcess& program, int signal_number);

/// A tmux server of the test's own, with one window of 80 x 24 running `program` in
/// `folder`: for programs that must draw on a console of their own making, as wine's
/// console does. Keys go in by `tmux send-keys`, the screen comes back by capture-pane.
/// A shell around the program shows "[ended STATUS]" when it ends, and then waits: tmux
/// itself may be slow to notice the end of a pane's program. The shell outlives a
/// Ctrl-C, which the terminal sends to it as well. The server goes with this object.
class TmuxConsole {
 public:
  TmuxConsole(const std::filesystem::path& folder, const std::vector<std::string>& program);
  ~TmuxConsole();
  TmuxConsole(const TmuxConsole&) = delete;
  TmuxConsole& operator=(const TmuxConsole&) = delete;

  /// The screen as text, a row a line, without the blanks that end a row.
  std::string screen();

  /// Waits until the screen shows `text`; fails the test naming it and showing the
  /// screen otherwise.
  bool wait_for(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));

  /// Keys by tmux's names ("Enter", "Left", "BSpace", "C-c") or as text.
  void keys(const std::vector<std::string>& names);
  /// Bytes as they come from a terminal, for keys that tmux spells another way.
  void bytes(const std::string& raw);

 private:
  ToolRun tmux(std::vector<std::string> args);

  std::string socket_;
};

}  // namespace kit::testing
