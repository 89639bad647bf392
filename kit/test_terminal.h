// Helpers for tests on a real pseudo-terminal. Screen is a small model of a terminal that
// interprets what a program sent: printable bytes, CR, LF, BS, BEL, the cursor moves and
// erases of the line editor, and the margin at which a terminal holds the cursor until
// the next character wraps. TerminalJob starts a program on a new terminal the way a
// shell with job control does (in its own process group, in the foreground, under a
// parent that reports each stop, continue and end), so that Ctrl-Z really stops it and
// `fg` continues it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kit::testing {

class Screen {
 public:
  Screen(std::size_t width, std::size_t height) : width_(width), height_(height) {}

  void feed(std::string_view bytes) {
    for (char c : bytes) take(static_cast<unsigned char>(c));
  }

  /// The cells written in a row, counted from the first row the program wrote on (rows
  /// that scrolled away stay), without what was erased.
  std::string row(std::size_t index) const { return index < rows_.size() ? rows_[index] : ""; }
  /// One more than the last row that holds anything.
  std::size_t used_rows() const {
    std::size_t used = rows_.size();
    while (used > 0 && rows_[used - 1].empty()) --used;
    return used;
  }
  std::size_t cursor_row() const { return row_; }
  std::size_t cursor_column() const { return column_; }
  int beeps() const { return beeps_; }
  /// Control bytes and sequences that the model does not know, as sent.
  const std::string& unknown() const { return unknown_; }

  /// True when `line` (a prompt and its text) fills the rows from `first_row` on, wrapped
  /// at the width, nothing follows it, and the cursor is on cell `cursor` of it.
  bool shows(std::size_t first_row, std::string_view line, std::size_t cursor) const {
    std::size_t row_count = std::max<std::size_t>(1, (line.size() + width_ - 1) / width_);
    for (std::size_t i = 0; i < row_count; ++i) {
      std::string_view part = line.substr(std::min(line.size(), i * width_), width_);
      if (row(first_row + i) != part) return false;
    }
    if (used_rows() > first_row + row_count) return false;
    return row_ == first_row + cursor / width_ && column_ == cursor % width_;
  }

  /// The rows from `first_row` on, one a line, with the cursor, for failure messages.
  std::string dump(std::size_t first_row = 0) const {
    std::string out;
    for (std::size_t i = first_row; i < std::max(rows_.size(), row_ + 1); ++i) {
      out += '|';
      out += row(i);
      out += "|\n";
    }
    out += "cursor at row " + std::to_string(row_) + ", column " + std::to_string(column_);
    if (!unknown_.empty()) out += "; unknown: " + ::testing::PrintToString(unknown_);
    return out;
  }

 private:
  void take(unsigned char c) {
    if (!sequence_.empty()) return take_sequence(c);
    if (c == 27) {
      sequence_ = "\x1b";
    } else if (c == '\r') {
      column_ = 0;
      held_ = false;
    } else if (c == '\n') {
      line_feed();
    } else if (c == '\b') {
      if (column_ > 0) --column_;
      held_ = false;
    } else if (c == '\a') {
      ++beeps_;
    } else if (c < 32 || c == 127) {
      unknown_ += char(c);
    } else {
      put(char(c));
    }
  }

  void take_sequence(unsigned char c) {
    sequence_ += char(c);
    if (sequence_.size() == 2) {
      if (c != '[') {
        unknown_ += sequence_;
        sequence_.clear();
      }
      return;
    }
    if ((c >= '0' && c <= '9') || c == ';') return;
    std::string params = sequence_.substr(2, sequence_.size() - 3);
    std::size_t count = params.empty() ? 1 : std::stoul(params);
    held_ = false;
    switch (c) {
      case 'A':
        row_ = row_ >= top() + count ? row_ - count : top();
        break;
      case 'B':
        row_ = std::min(row_ + count, bottom());
        break;
      case 'C':
        column_ = std::min(column_ + count, width_ - 1);
        break;
      case 'D':
        column_ = column_ >= count ? column_ - count : 0;
        break;
      case 'J':
      case 'K':
        if (params.empty() || params == "0") {
          if (row_ < rows_.size() && rows_[row_].size() > column_) rows_[row_].resize(column_);
          if (c == 'J' && rows_.size() > row_ + 1) rows_.resize(row_ + 1);
          break;
        }
        [[fallthrough]];
      default:
        unknown_ += sequence_;
        break;
    }
    sequence_.clear();
  }

  void put(char c) {
    if (held_) {
      column_ = 0;
      line_feed();
    }
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    std::string& line = rows_[row_];
    if (line.size() <= column_) line.resize(column_ + 1, ' ');
    line[column_] = c;
    if (column_ + 1 == width_) {
      held_ = true;  // the next character wraps first
    } else {
      ++column_;
    }
  }

  void line_feed() {
    held_ = false;
    if (row_ == bottom()) ++bottom_;
    ++row_;
  }

  std::size_t bottom() const { return std::max(bottom_, height_ - 1); }
  std::size_t top() const { return bottom() + 1 - height_; }

  std::size_t width_, height_;
  std::vector<std::string> rows_;
  std::size_t row_ = 0, column_ = 0, bottom_ = 0;
  bool held_ = false;
  int beeps_ = 0;
  std::string sequence_;
  std::string unknown_;
};

struct JobOptions {
  unsigned short columns = 80;
  unsigned short rows = 24;
  std::filesystem::path cwd;              // empty: the test's own folder
  std::filesystem::path standard_output;  // empty: the terminal
  std::vector<int> ignored_signals;       // ignored when the program starts

  JobOptions& width(unsigned short value) {
    columns = value;
    return *this;
  }
  JobOptions& in(const std::filesystem::path& folder) {
    cwd = folder;
    return *this;
  }
  JobOptions& output_to(const std::filesystem::path& file) {
    standard_output = file;
    return *this;
  }
  JobOptions& ignoring(const std::vector<int>& signals) {
    ignored_signals = signals;
    return *this;
  }
};

// A program on a new pseudo-terminal under a job-control parent. The program's own body
// runs in the job's process: `run` either execs a built tool or calls kit code directly
// and then ends the process.
class TerminalJob {
 public:
  TerminalJob(const std::function<void()>& run, const JobOptions& options = {})
      : screen(options.columns, options.rows) {
    int events[2], commands[2];
    if (pipe2(events, O_CLOEXEC) != 0 || pipe2(commands, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    struct winsize size = {options.rows, options.columns, 0, 0};
    parent_ = forkpty(&master_, nullptr, nullptr, &size);
    if (parent_ < 0) {
      ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
      return;
    }
    if (parent_ == 0) {
      close(events[0]);
      close(commands[1]);
      act_as_shell(run, options, events[1], commands[0]);
    }
    close(events[1]);
    close(commands[0]);
    events_ = events[0];
    commands_ = commands[1];
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::string first = next_event();
    if (first.rfind("pid ", 0) == 0) {
      job_ = pid_t(std::stol(first.substr(4)));
    } else {
      ADD_FAILURE() << "the job did not start: " << first;
    }
  }

  ~TerminalJob() {
    if (job_ > 0 && !ended_) kill(job_, SIGKILL);
    if (parent_ > 0) {
      kill(parent_, SIGKILL);
      waitpid(parent_, nullptr, 0);
    }
    for (int fd : {master_, events_, commands_})
      if (fd >= 0) close(fd);
  }
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;

  pid_t pid() const { return job_; }

  /// Types keys on the terminal, taking what the program shows meanwhile, so that
  /// neither side can block the other however much is typed.
  void type(std::string_view keys) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!keys.empty()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the program took no more keys; " << keys.size() << " left";
        return;
      }
      pollfd fd{master_, POLLIN | POLLOUT, 0};
      if (poll(&fd, 1, 1000) <= 0) continue;
      if (fd.revents & POLLIN) take_output();
      if (fd.revents & POLLOUT) {
        ssize_t n = write(master_, keys.data(), std::min<std::size_t>(keys.size(), 1024));
        if (n > 0) keys.remove_prefix(std::size_t(n));
      }
      if (fd.revents & (POLLHUP | POLLERR) && !(fd.revents & POLLIN)) {
        ADD_FAILURE() << "the terminal closed with " << keys.size() << " bytes untyped";
        return;
      }
    }
  }

  /// Takes what the program shows until `done()` holds; false when `bound` passes first
  /// or the terminal closes without it.
  bool wait_for(const std::function<bool()>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // A short wait: `done` may look at more than the output, such as the mode.
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, int(std::min<long long>(left.count(), 10))) <= 0) continue;
      if (!take_output()) return done();
    }
    return true;
  }

  /// Waits until the program has shown `prompt` and its editor waits for keys, the
  /// terminal raw: keys typed earlier would be echoed by the terminal itself.
  bool wait_for_prompt(std::string_view prompt, std::size_t from = 0) {
    return wait_for([&] { return sent.find(prompt, from) != std::string::npos && raw(); });
  }

  /// Takes what the program shows until the terminal closes, when the program and its
  /// parent have ended.
  bool read_to_end() {
    return wait_for([&] { return closed_; });
  }

  /// Waits until the program has sent `text` since the sent-byte count `from`.
  bool wait_for_text(std::string_view text, std::size_t from = 0) {
    return wait_for([&] { return sent.find(text, from) != std::string::npos; });
  }

  /// The next change of the job seen by its parent: "stopped N", "continued", "exited N"
  /// or "killed N"; empty when nothing came within `bound`.
  std::string next_event(std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      std::size_t end = event_bytes_.find('\n');
      if (end != std::string::npos) {
        std::string event = event_bytes_.substr(0, end);
        event_bytes_.erase(0, end + 1);
        if (event.rfind("exited", 0) == 0 || event.rfind("killed", 0) == 0) ended_ = true;
        return event;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd fds[2] = {{events_, POLLIN, 0}, {master_, POLLIN, 0}};
      if (poll(fds, 2, int(std::min<long long>(left.count(), 1000))) <= 0) continue;
      if (fds[1].revents & POLLIN) take_output();
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        char chunk[256];
        ssize_t n = read(events_, chunk, sizeof chunk);
        if (n <= 0) return {};
        event_bytes_.append(chunk, std::size_t(n));
      }
    }
  }

  /// Does what `fg` does for a stopped job: gives it the terminal and continues it.
  void continue_in_foreground() {
    if (write(commands_, "f", 1) != 1) ADD_FAILURE() << "the job's parent is gone";
  }

  /// Does what `bg` does: continues the stopped job, the terminal staying with the shell.
  void continue_in_background() {
    if (write(commands_, "b", 1) != 1) ADD_FAILURE() << "the job's parent is gone";
  }

  /// The terminal's mode as the program left it.
  struct termios mode() const {
    struct termios now = {};
    if (tcgetattr(master_, &now) != 0) ADD_FAILURE() << "tcgetattr: " << std::strerror(errno);
    return now;
  }
  bool cooked() const {
    struct termios now = mode();
    return (now.c_lflag & ICANON) && (now.c_lflag & ECHO);
  }
  bool raw() const {
    struct termios now = mode();
    return !(now.c_lflag & ICANON) && !(now.c_lflag & ECHO);
  }

  /// The job's state letter from /proc (R running, S sleeping, T stopped, ...).
  char state() const {
    std::ifstream stat("/proc/" + std::to_string(job_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
  }

  Screen screen;
  std::string sent;  // every byte the program sent to the terminal

 private:
  // Returns false when the terminal has closed.
  bool take_output() {
    char chunk[65536];
    for (;;) {
      ssize_t n = read(master_, chunk, sizeof chunk);
      if (n > 0) {
        sent.append(chunk, std::size_t(n));
        screen.feed(std::string_view(chunk, std::size_t(n)));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
      closed_ = true;
      return false;
    }
  }

  // The job's parent, session leader of the new terminal: it starts the job in a process
  // group of its own in the foreground, reports what becomes of it, takes the terminal
  // back while it is stopped, and continues it on "f" with the terminal, on "b" without.
  [[noreturn]] static void act_as_shell(const std::function<void()>& run, const JobOptions& options,
                                        int events, int commands) {
    for (int s : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT}) signal(s, SIG_IGN);
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      tcsetpgrp(0, getpid());
      for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
      for (int s : options.ignored_signals) signal(s, SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);  // Ctrl-\ ends a program with a core dump
      if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
      if (!options.standard_output.empty()) {
        int out = open(options.standard_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, 1) < 0) _exit(126);
        close(out);
      }
      run();
      _exit(0);
    }
    setpgid(job, job);
    auto report = [&](const std::string& event) {
      std::string line = event + "\n";
      if (write(events, line.data(), line.size()) < 0) _exit(1);
    };
    report("pid " + std::to_string(job));
    for (;;) {
      int status = 0;
      pid_t changed = waitpid(job, &status, WUNTRACED | WCONTINUED);
      if (changed < 0 && errno == EINTR) continue;
      if (changed < 0) _exit(1);
      if (WIFSTOPPED(status)) {
        tcsetpgrp(0, getpgrp());
        report("stopped " + std::to_string(WSTOPSIG(status)));
        char command = 0;
        if (read(commands, &command, 1) != 1) _exit(1);
        if (command == 'f') tcsetpgrp(0, job);
        kill(-job, SIGCONT);
      } else if (WIFCONTINUED(status)) {
        report("continued");
      } else if (WIFEXITED(status)) {
        report("exited " + std::to_string(WEXITSTATUS(status)));
        _exit(0);
      } else if (WIFSIGNALED(status)) {
        report("killed " + std::to_string(WTERMSIG(status)));
        _exit(0);
      }
    }
  }

  pid_t parent_ = -1, job_ = -1;
  int master_ = -1, events_ = -1, commands_ = -1;
  std::string event_bytes_;
  bool ended_ = false;
  bool closed_ = false;
};

/// A body for TerminalJob that runs a built tool with the given arguments.
inline std::function<void()> exec_tool(const std::string& path, std::vector<std::string> args) {
  return [path, args]() mutable {
    std::vector<std::string> words = {std::filesystem::path(path).filename().string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  };
}

}  // namespace kit::testing
