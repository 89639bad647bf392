/*
 * Runs a program under test on a pseudo-terminal, optionally behind a small shell that gives it
 * job control, and turns terminal output into a screen that can be checked. TerminalLayer fits
 * into the plain process's steps: it opens the pty pair and hands the slave out as the child's
 * standard streams. With job control, the child becomes a shell that forks the job into its own
 * foreground process group and writes each wait status to the test through a pipe. The test's pump
 * reads the master into `shown` and those statuses into `changes`, which next_event, stop and
 * resume consume. Screen feeds the shown bytes to libvterm and reads rows back; TmuxConsole drives
 * a tmux server instead.
 */
#include "kit/test_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "kit/test_process_internal.h"

namespace kit::testing {

namespace {

// The status that the shell tells for a job that it let go on.
constexpr int continued_status = 0xffff;

// A change of a job as its shell saw it, in words.
std::string describe_change(int status) {
  if (WIFSTOPPED(status)) return "stopped " + std::to_string(WSTOPSIG(status));
  if (WIFCONTINUED(status)) return "continued";
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed " + std::to_string(WTERMSIG(status));
  // Any status that none of the four macros matches is shown as its raw number, so an odd report
  // still reads in a failure message.
  return "status " + std::to_string(status);
}

// A number from one "name: value" line of a /proc file; -1 when it cannot be read.
long long proc_field(pid_t pid, const char* file, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string key;
  long long value = -1;
  while (in >> key >> value) {
    // The key keeps its colon, so "rchar:" matches "rchar" but "rchar2:" does not. A line whose
    // value is not a number stops the reading, and -1 comes back.
    if (key.size() == name.size() + 1 && key.starts_with(name)) return value;
  }
  return -1;
}

// True while the process is blocked reading its standard input.
bool blocked_reading_input(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string first_argument;
  // /proc/<pid>/syscall starts with the call's number and its first argument in hex; a read from
  // descriptor 0 shows "0x0". A process that is running shows a word there instead, so the number
  // fails to parse and the answer is false.
  return in >> number >> first_argument && number == SYS_read && first_argument == "0x0";
}

// Reads a whole message from a pipe that the shell writes; false at its end.
bool read_whole(int fd, void* data, std::size_t size) {
  ssize_t got;
  do {
    got = read(fd, data, size);
  } while (got < 0 && errno == EINTR);
  // One read must deliver the whole message; the shell writes each int in one write, so a short
  // count means the pipe ended.
  return got == ssize_t(size);
}

}  // namespace

// The terminal of a child, and under job control the shell that starts it: the steps of
// the plain process that a terminal changes.
class TerminalLayer : public ProcessLayer {
 public:
  TerminalLayer(const TerminalCommand& command, TerminalSize size);
  ~TerminalLayer() override;

  std::optional<int> usual_stream(int i) override;
  void add_test_ends(std::vector<int>& ends) const override;
  void child_begins(const FailedStep& fail) override;
  void child_becomes_program(bool body, const FailedStep& fail) override;
  [[noreturn]] void child_runs(const std::function<void()>& become_program, const FailedStep& fail,
                               int report) override;
  void close_child_ends() override;
  void start_failed(ProcessState& process) override;
  bool started(ProcessState& process) override;
  void add_sources(ProcessState& process, std::vector<Source>& sources) override;
  bool tells_end() const override { return job; }
  void kill_now(ProcessState& process) override;
  bool await_stop(ProcessState& process) override;
  void resume(ProcessState& process) override;
  const std::string* screen() const override { return &shown; }
  bool screen_open() const override { return connected; }
  int input() const override { return master; }

  /// Ends a job at once: the shell goes, and the job with it (it dies with its parent).
  void kill_job(ProcessState& process);
  /// Takes a change of the job that the shell told.
  void take_change(ProcessState& process, int status);
  /// Tells the shell how a stopped job goes on: 'f' in the foreground, 'b' in the background.
  void tell_shell(ProcessState& process, char word);

  int master = -1;
  int slave = -1;  // until the child has it
  char slave_name[128] = "";
  bool read_only_input = false;
  bool connected = false;                      // somebody still holds the other side
  std::string shown;                           // everything the program has shown on it
  bool job = false;                            // started under job control
  pid_t shell = -1;                            // the shell that started the job, until reaped
  int events = -1;                             // wait statuses from the shell
  int commands = -1;                           // 'f' or 'b' to the shell
  int shell_events = -1, shell_commands = -1;  // the shell's ends of those pipes
  // Bytes from `events` that do not yet make a whole int wait here for the rest.
  std::string event_bytes;
  std::deque<int> changes;  // statuses from the shell that next_event() has not taken
};

namespace {

TerminalLayer& terminal_of(ProcessState& process) {
  return static_cast<TerminalLayer&>(*process.layer);
}

}  // namespace

TerminalLayer::TerminalLayer(const TerminalCommand& command, TerminalSize size)
    : read_only_input(command.read_only_input), job(command.job_control) {
  master = above_standard(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, slave_name, sizeof slave_name) != 0)
    throw std::runtime_error("cannot open a pseudo-terminal");
  // winsize takes rows first and then columns.
  struct winsize window = {size.rows, size.columns, 0, 0};
  ioctl(master, TIOCSWINSZ, &window);
  slave = above_standard(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave < 0) throw std::runtime_error("cannot open the terminal's other side");
  // Non-blocking so the pump can drain the master until it is empty without hanging.
  set_non_blocking(master);
  connected = true;
  // Two pipes for job control: to_test carries wait statuses from the shell to the test, and
  // to_shell carries 'f' or 'b' from the test to the shell.
  if (job) {
    int to_test[2], to_shell[2];
    if (pipe2(to_test, O_CLOEXEC) != 0 || pipe2(to_shell, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    events = above_standard(to_test[0]);
    shell_events = above_standard(to_test[1]);
    shell_commands = above_standard(to_shell[0]);
    commands = above_standard(to_shell[1]);
  }
}

TerminalLayer::~TerminalLayer() {
  // The job dies with the shell, as it asks the kernel to at its start.
  if (shell > 0) {
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
  }
  for (int* fd : {&master, &slave, &events, &commands, &shell_events, &shell_commands})
    close_fd(*fd);
}

std::optional<int> TerminalLayer::usual_stream(int i) {
  // Read-only input reopens the slave by its path; every other stream is a copy of the slave above
  // descriptor 2, closed on exec.
  if (i == 0 && read_only_input) return ::open(slave_name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  return fcntl(slave, F_DUPFD_CLOEXEC, 3);
}

void TerminalLayer::add_test_ends(std::vector<int>& ends) const {
  ends.insert(ends.end(), {master, events, commands});
}

// setsid must come first: TIOCSCTTY gives a controlling terminal only to a session leader that has
// none.
void TerminalLayer::child_begins(const FailedStep& fail) {
  // The child leads a session of its own whose controlling terminal is the slave.
  if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) fail("set up its terminal");
}

void TerminalLayer::child_becomes_program(bool body, const FailedStep&) {
  // A body runs without exec, so the close-on-exec slave would stay open in it; closing it leaves
  // the standard streams as the only holders, so the master sees the end when they close.
  if (body && slave > 2) close(slave);
}

void TerminalLayer::child_runs(const std::function<void()>& become_program, const FailedStep& fail,
                               int report) {
  if (!job) ProcessLayer::child_runs(become_program, fail, report);
  // The shell: it leads the session, starts the job in a process group of its own in
  // the foreground, and tells the test every change of the job. While the job is stopped
  // it holds the terminal, until the test says how the job goes on.
  const int shell_ignores[] = {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT};
  // The shell ignores these so it is neither stopped nor ended by the job's keys or by terminal
  // access from outside the foreground; the old actions are kept so the job can get them back.
  struct sigaction ignore = {}, job_actions[std::size(shell_ignores)];
  ignore.sa_handler = SIG_IGN;
  for (std::size_t i = 0; i < std::size(shell_ignores); ++i)
    sigaction(shell_ignores[i], &ignore, &job_actions[i]);
  const int terminal = slave;
  const pid_t shell_pid = getpid();
  pid_t job_pid = fork();
  if (job_pid < 0) fail("start the job");
  if (job_pid == 0) {
    // setpgid is called in both the job and the shell, so the group exists whichever of them runs
    // first.
    setpgid(0, 0);
    tcsetpgrp(terminal, getpid());
    for (std::size_t i = 0; i < std::size(shell_ignores); ++i)
      sigaction(shell_ignores[i], &job_actions[i], nullptr);
    // The job asks to be killed when the shell dies; the parent check after it catches a shell
    // that died before the request was made.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != shell_pid) _exit(127);
    // Only the shell keeps these ends, so the test sees the end of `events` when the shell is
    // gone.
    close(shell_events);
    close(shell_commands);
    become_program();
    _exit(127);
  }
  setpgid(job_pid, job_pid);
  close(report);
  const int to_test = shell_events, from_test = shell_commands;
  auto tell = [to_test](int status) {
    if (write(to_test, &status, sizeof status) != ssize_t(sizeof status)) _exit(1);
  };
  // The first message is the job's pid, which started() reads; every later one is a wait status.
  tell(job_pid);
  for (;;) {
    int status = 0;
    // WUNTRACED reports stops as well as ends; continuations are told by the shell itself further
    // down.
    if (waitpid(job_pid, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      _exit(1);
    }
    // On a stop the shell takes the terminal back for its own group until the test says how the
    // job goes on.
    if (WIFSTOPPED(status)) tcsetpgrp(terminal, getpgrp());
    tell(status);
    if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
    if (WIFSTOPPED(status)) {
      char word = 0;
      // Blocks until the test writes a word; 'f' gives the job the terminal, and any other word
      // still continues it, in the background.
      if (!read_whole(from_test, &word, 1)) _exit(1);
      if (word == 'f') tcsetpgrp(terminal, job_pid);
      // The negative pid sends SIGCONT to the job's whole group.
      kill(-job_pid, SIGCONT);
      // Told here rather than taken from waitpid(): a job that stops again at once
      // (in the background, say) leaves waitpid() only the newer stop.
      tell(continued_status);
    }
  }
}

void TerminalLayer::close_child_ends() {
  // Closed in the test once the child has started, so the test holds only its own ends and an
  // ended shell shows as the end of `events`.
  for (int* fd : {&slave, &shell_events, &shell_commands}) close_fd(*fd);
}

void TerminalLayer::start_failed(ProcessState& process) {
  if (!job) return;
  kill(process.pid, SIGKILL);  // the shell, whose job could not start
  close_fd(events);
  close_fd(commands);
}

bool TerminalLayer::started(ProcessState& process) {
  if (!job) return true;
  // The job's id comes from the shell, which is the child of the test.
  pid_t job_pid = -1;
  bool told = read_whole(events, &job_pid, sizeof job_pid);
  shell = process.pid;
  // From here process.pid is the job, the test's grandchild, and the shell's pid is kept in
  // `shell`.
  process.pid = told ? job_pid : -1;
  if (!told) {
    ADD_FAILURE() << "cannot start " << process.name << ": its shell did not start it";
    kill_job(process);
    return false;
  }
  // Non-blocking only after the pid has been read in full; later reads go through the pump.
  set_non_blocking(events);
  return true;
}

void TerminalLayer::add_sources(ProcessState& process, std::vector<Source>& sources) {
  if (connected) {
    // The master reaches its end once no slave descriptor is left open; `connected` then drops,
    // and this source is no longer added.
    sources.push_back({master, POLLIN, [this](short) {
                         bool at_end = false;
                         bool came = take_available(master, shown, no_limit, at_end);
                         if (at_end) connected = false;  // nobody holds the other side any more
                         return came || at_end;
                       }});
  }
  if (events >= 0) {
    sources.push_back({events, POLLIN, [this, &process](short) {
                         bool at_end = false;
                         bool came = take_available(events, event_bytes, no_limit, at_end);
                         if (at_end) close_fd(events);
                         // Whole statuses are taken sizeof(int) bytes at a time, in order, even
                         // several from one read; a partial one stays in event_bytes for the next
                         // pump.
                         while (event_bytes.size() >= sizeof(int)) {
                           int status = 0;
                           std::memcpy(&status, event_bytes.data(), sizeof status);
                           event_bytes.erase(0, sizeof status);
                           take_change(process, status);
                         }
                         if (events < 0 && !process.ended) {
                           // The shell is gone without telling the end of the job.
                           ADD_FAILURE() << "the shell of " << process.name << " ended before it";
                           kill_job(process);
                         }
                         return came || at_end;
                       }});
  }
}

void TerminalLayer::take_change(ProcessState& process, int status) {
  changes.push_back(status);
  if (WIFEXITED(status) || WIFSIGNALED(status)) {
    // The test cannot wait for its grandchild, so the job is reaped with the status that the shell
    // told.
    process.reap(status);
    // The shell ends right after it told the end.
    if (shell > 0) waitpid(shell, nullptr, 0);
    shell = -1;
  }
}

void TerminalLayer::kill_job(ProcessState& process) {
  // The job goes first, then the shell is killed and reaped. A raw status of SIGKILL reads as
  // killed by that signal, as waitpid would report it.
  if (!process.ended && process.pid > 0) kill(process.pid, SIGKILL);
  if (shell > 0) {
    kill(shell, SIGKILL);
    waitpid(shell, nullptr, 0);
    shell = -1;
  }
  if (!process.ended) process.reap(SIGKILL);
}

void TerminalLayer::kill_now(ProcessState& process) {
  if (job) return kill_job(process);
  ProcessLayer::kill_now(process);
}

bool TerminalLayer::await_stop(ProcessState& process) {
  if (!job) return ProcessLayer::await_stop(process);
  // The shell tells the stop among the other changes; this one is taken here.
  auto deadline = Clock::now() + std::chrono::seconds(60);
  std::size_t seen = changes.size();
  while (!process.ended && Clock::now() < deadline) {
    for (std::size_t i = seen; i < changes.size(); ++i) {
      if (WIFSTOPPED(changes[i])) {
        changes.erase(changes.begin() + std::ptrdiff_t(i));
        return true;
      }
    }
    seen = changes.size();
    process.pump(milliseconds(1000));
  }
  return false;
}

void TerminalLayer::resume(ProcessState& process) {
  if (!job) return ProcessLayer::resume(process);
  // 'f' makes the shell hand the job the terminal before continuing it.
  if (!process.ended) tell_shell(process, 'f');
}

void TerminalLayer::tell_shell(ProcessState& process, char word) {
  if (commands < 0 || write_without_pipe_signal(commands, &word, 1) != 1)
    ADD_FAILURE() << "the shell of " << process.name << " is gone";
}

TerminalProcess::TerminalProcess(const TerminalCommand& command, TerminalSize size)
    : Process(command, std::make_unique<TerminalLayer>(command, size)) {}

int TerminalProcess::terminal() const { return terminal_of(*state_).master; }

struct termios TerminalProcess::terminal_mode() const {
  struct termios mode = {};
  if (terminal() < 0 || tcgetattr(terminal(), &mode) != 0)
    ADD_FAILURE() << state_->name << " has no terminal whose mode could be read";
  return mode;
}

bool TerminalProcess::type(std::string_view keys, milliseconds limit) {
  ProcessState& s = *state_;
  // rchar counts every byte the process has read so far. The keys count as taken once it has risen
  // by at least their number and the process waits on standard input again: typing "ab" needs a
  // rise of 2. If the count cannot be read, only the program's end or the deadline returns.
  long long before = proc_field(s.pid, "io", "rchar");
  send(keys);
  auto deadline = Clock::now() + limit;
  for (;;) {
    s.pump(milliseconds(2));
    // A program that has ended counts as having taken the keys.
    if (s.wait_for_end(milliseconds(0))) return true;
    long long taken = proc_field(s.pid, "io", "rchar") - before;
    if (before >= 0 && taken >= (long long)keys.size() && blocked_reading_input(s.pid)) return true;
    if (Clock::now() > deadline) {
      ADD_FAILURE() << s.name << " did not read the keys typed within "
                    << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
      return false;
    }
  }
}

bool TerminalProcess::wait_until_reading(milliseconds limit) {
  ProcessState& s = *state_;
  auto deadline = Clock::now() + limit;
  for (;;) {
    s.pump(milliseconds(2));
    // An ended program will read no more, so waiting stops with false.
    if (s.wait_for_end(milliseconds(0))) return false;
    if (blocked_reading_input(s.pid)) return true;
    if (Clock::now() > deadline) {
      ADD_FAILURE() << s.name << " did not wait for keys within "
                    << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
      return false;
    }
  }
}

void TerminalProcess::resume_in_background() {
  ProcessState& s = *state_;
  TerminalLayer& terminal = terminal_of(s);
  if (!terminal.job) {
    ADD_FAILURE() << "resume_in_background() needs a command started with `job_control`";
    return;
  }
  if (!s.ended) terminal.tell_shell(s, 'b');
}

std::string TerminalProcess::next_event(milliseconds limit) {
  ProcessState& s = *state_;
  TerminalLayer& terminal = terminal_of(s);
  if (!terminal.job) {
    ADD_FAILURE() << "next_event() needs a command started with `job_control`";
    return {};
  }
  auto deadline = Clock::now() + limit;
  // Queued changes are handed out first; with none left, it waits up to the limit in pumps of at
  // most 1 s, and gives "" when time runs out or the shell's pipe has closed.
  while (terminal.changes.empty()) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (terminal.events < 0 || left.count() <= 0) return {};
    s.pump(std::min(left, milliseconds(1000)));
  }
  int status = terminal.changes.front();
  terminal.changes.pop_front();
  return describe_change(status);
}

bool wait_for_prompt(TerminalProcess& program, std::string_view prompt, std::size_t from) {
  // Both must hold: the prompt is found at or after `from` in what was shown, and raw_mode is true
  // for the terminal's current mode.
  return program.read_until([&] {
    return program.screen().find(prompt, from) != std::string::npos &&
           raw_mode(program.terminal_mode());
  });
}

std::string key_for(const TerminalProcess& program, int signal_number) {
  struct termios mode = program.terminal_mode();
  // Any number other than SIGINT and SIGQUIT gets the suspend key.
  cc_t key = signal_number == SIGINT    ? mode.c_cc[VINTR]
             : signal_number == SIGQUIT ? mode.c_cc[VQUIT]
                                        : mode.c_cc[VSUSP];
  return std::string(1, char(key));
}

// What libvterm tells the screen: the bell, the rows that scroll away, and what it does
// not know.
struct ScreenCallbacks {
  static Screen& of(void* screen) { return *static_cast<Screen*>(screen); }

  // The text of cells: up to the last one written (a cell never written or erased holds
  // no character), each character of Latin-1 as its byte, any other in UTF-8.
  static std::string text(const VTermScreenCell* cells, int count) {
    // Trailing cells with no character are dropped, so a blank row gives ""; a gap inside the text
    // becomes a space.
    int used = count;
    while (used > 0 && cells[used - 1].chars[0] == 0) --used;
    std::string text;
    for (int i = 0; i < used; ++i) {
      std::uint32_t c = cells[i].chars[0];
      if (c == 0) {
        text += ' ';
      } else if (c < 0x100) {
        text += char(c);
      } else {
        char bytes[4];
        // UTF-8 from the code point: for 0x20AC, n is 3, the loop fills bytes[2] = 0xAC and
        // bytes[1] = 0x82 from the low six bits each time, and bytes[0] = 0xE0 | 0x2 = 0xE2.
        std::size_t n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        for (std::size_t k = n - 1; k > 0; --k, c >>= 6) bytes[k] = char(0x80 | (c & 0x3F));
        bytes[0] = char((n == 2 ? 0xC0 : n == 3 ? 0xE0 : 0xF0) | c);
        text.append(bytes, n);
      }
    }
    return text;
  }

  static int bell(void* screen) {
    ++of(screen).beeps_;
    // Returning 1 tells libvterm the event was handled.
    return 1;
  }
  static int scroll_out(int columns, const VTermScreenCell* cells, void* screen) {
    // Rows that scroll off the top are kept in order, so row() can still reach them ahead of the
    // visible ones.
    of(screen).scrolled_.push_back(text(cells, columns));
    return 1;
  }
  static int control(unsigned char control, void* screen) {
    of(screen).unknown_ += "control " + std::to_string(control) + "; ";
    return 1;
  }
  static int escape(const char* bytes, std::size_t length, void* screen) {
    of(screen).unknown_ += "ESC " + std::string(bytes, length) + "; ";
    return 1;
  }
  static int sequence(const char* leader, const long args[], int count, const char* intermediates,
                      char command, void* screen) {
    std::string text = "CSI ";
    if (leader) text += leader;
    for (int i = 0; i < count; ++i) {
      if (i) text += ';';
      // A missing argument is left empty: a sequence with no first argument, 5 as the second and
      // command H is written as "CSI ;5H; ".
      if (!CSI_ARG_IS_MISSING(args[i])) text += std::to_string(CSI_ARG(args[i]));
    }
    if (intermediates) text += intermediates;
    of(screen).unknown_ += text + command + "; ";
    return 1;
  }
  static int string(const char* command, std::size_t length, void* screen) {
    of(screen).unknown_ += "string " + std::string(command, length) + "; ";
    return 1;
  }
};

namespace {

const VTermScreenCallbacks screen_callbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = nullptr,
    .bell = ScreenCallbacks::bell,
    .resize = nullptr,
    .sb_pushline = ScreenCallbacks::scroll_out,
    .sb_popline = nullptr,
};

// Sequences that libvterm does not recognise are written into unknown_, which dump() shows.
const VTermParserCallbacks unknown_callbacks = {
    .text = nullptr,
    .control = ScreenCallbacks::control,
    .escape = ScreenCallbacks::escape,
    .csi = ScreenCallbacks::sequence,
    .osc = ScreenCallbacks::string,
    .dcs = ScreenCallbacks::string,
    .resize = nullptr,
};

}  // namespace

Screen::Screen(std::size_t width, std::size_t height)
    : width_(width), height_(height), terminal_(vterm_new(int(height), int(width))) {
  // UTF-8 input, matching what feed() produces.
  vterm_set_utf8(terminal_, 1);
  // What the terminal would answer (to a request for the cursor position, say) is not
  // sent anywhere: the screen only watches.
  vterm_output_set_callback(
      terminal_, [](const char*, std::size_t, void*) {}, nullptr);
  screen_ = vterm_obtain_screen(terminal_);
  vterm_screen_set_callbacks(screen_, &screen_callbacks, this);
  vterm_screen_set_unrecognised_fallbacks(screen_, &unknown_callbacks, this);
  // A hard reset before any bytes arrive.
  vterm_screen_reset(screen_, 1);
}

Screen::~Screen() { vterm_free(terminal_); }

void Screen::feed(std::string_view bytes) {
  // Latin-1 to the UTF-8 that the terminal reads.
  std::string text;
  text.reserve(bytes.size());
  // Each byte is taken as a Latin-1 character: 0xE9 becomes 0xC3 0xA9. text() turns such
  // characters back into single bytes, so row() gives the program's bytes unchanged, while a UTF-8
  // character from the program is shown as several Latin-1 ones.
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += char(0xC0 | (byte >> 6));
      text += char(0x80 | (byte & 0x3F));
    }
  }
  vterm_input_write(terminal_, text.data(), text.size());
}

const Screen& Screen::follow(std::string_view shown) {
  // Only the part past taken_ is fed, so `shown` must only grow; calling again with the same text
  // feeds nothing.
  if (shown.size() > taken_) feed(shown.substr(taken_));
  taken_ = shown.size();
  return *this;
}

std::string Screen::row(std::size_t index) const {
  // Rows are numbered through the scrolled-off lines first and then the visible ones; past the
  // screen a row is "".
  if (index < scrolled_.size()) return scrolled_[index];
  index -= scrolled_.size();
  if (index >= height_) return "";
  std::vector<VTermScreenCell> cells(width_);
  for (std::size_t column = 0; column < width_; ++column)
    vterm_screen_get_cell(screen_, VTermPos{int(index), int(column)}, &cells[column]);
  return ScreenCallbacks::text(cells.data(), int(width_));
}

std::size_t Screen::used_rows() const {
  // Trailing empty rows, scrolled or visible, are not counted; an empty screen gives 0.
  std::size_t used = scrolled_.size() + height_;
  while (used > 0 && row(used - 1).empty()) --used;
  return used;
}

std::size_t Screen::cursor_row() const {
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &cursor);
  // Counted in the same numbering as row(), past the scrolled-off lines.
  return scrolled_.size() + std::size_t(cursor.row);
}

std::size_t Screen::cursor_column() const {
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &cursor);
  return std::size_t(cursor.col);
}

bool Screen::shows(std::size_t first_row, std::string_view line, std::size_t cursor) const {
  // A line takes ceil(size / width) rows, at least one. With width 80, a 100-character line fills
  // rows first_row and first_row + 1, with characters 80 to 99 on the second, and cursor 85 must
  // sit at row first_row + 1, column 5. Every row after the line must be empty.
  std::size_t row_count = std::max<std::size_t>(1, (line.size() + width_ - 1) / width_);
  for (std::size_t i = 0; i < row_count; ++i) {
    std::string_view part = line.substr(std::min(line.size(), i * width_), width_);
    if (row(first_row + i) != part) return false;
  }
  if (used_rows() > first_row + row_count) return false;
  return cursor_row() == first_row + cursor / width_ && cursor_column() == cursor % width_;
}

std::string Screen::dump(std::size_t first_row) const {
  std::string out;
  // Goes on to the cursor's row even when that is below the last used row.
  for (std::size_t i = first_row; i < std::max(used_rows(), cursor_row() + 1); ++i) {
    out += '|';
    out += row(i);
    out += "|\n";
  }
  out += "cursor at row " + std::to_string(cursor_row()) + ", column " +
         std::to_string(cursor_column());
  if (!unknown_.empty()) out += "; unknown: " + unknown_;
  return out;
}

TmuxConsole::TmuxConsole(const std::filesystem::path& folder,
                         const std::vector<std::string>& program) {
  static std::atomic<int> count{0};
  // A name unique to this process and this console, so tests running at once each talk to their
  // own tmux server.
  socket_ = "kit-test-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  // The program runs as the script's $0 and $@. The trap keeps the shell alive through a Ctrl-C
  // meant for the program, so it prints how the program ended; sleep 600 then keeps the pane open
  // for capture.
  std::vector<std::string> args = {
      "new-session",
      "-d",
      "-x",
      "80",
      "-y",
      "24",
      "-c",
      folder.string(),
      "sh",
      "-c",
      "trap true INT; \"$0\" \"$@\"; echo \"[ended $?]\"; exec sleep 600"};
  args.insert(args.end(), program.begin(), program.end());
  ToolRun started = tmux(args);
  EXPECT_EQ(started.status, 0) << started.err;
}

// kill-server ends only the server on this console's socket.
TmuxConsole::~TmuxConsole() { tmux({"kill-server"}); }

// -p prints the pane to standard output, which is what comes back.
std::string TmuxConsole::screen() { return tmux({"capture-pane", "-p", "-t", "0"}).out; }

bool TmuxConsole::wait_for(const std::string& text, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls every 50 ms until the limit; the last capture goes into the failure message.
  while (std::chrono::steady_clock::now() < deadline) {
    if (screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the console never showed \"" << text << "\"; it shows:\n" << screen();
  return false;
}

void TmuxConsole::keys(const std::vector<std::string>& names) {
  std::vector<std::string> args = {"send-keys", "-t", "0"};
  args.insert(args.end(), names.begin(), names.end());
  tmux(args);
}

void TmuxConsole::bytes(const std::string& raw) {
  // -H sends each argument as a byte written in hex, so any byte reaches the program: "\x03" goes
  // as "03".
  std::vector<std::string> args = {"send-keys", "-t", "0", "-H"};
  for (unsigned char c : raw) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", c);
    args.push_back(hex);
  }
  tmux(args);
}

ToolRun TmuxConsole::tmux(std::vector<std::string> args) {
  Command command;
  command.program = "tmux";
  // -L picks this console's socket; -f /dev/null keeps any user configuration out.
  command.args = {"-L", socket_, "-f", "/dev/null"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  return run_program(command, std::chrono::seconds(60));
}

}  // namespace kit::testing
