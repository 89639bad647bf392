#include "kit/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace kit::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kit-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests make folders unwritable on purpose; give the rights back before removing.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string tool_path(std::string_view tool) {
  const char* dir = std::getenv("KIT_BIN_DIR");
  return std::string(dir && *dir ? dir : KIT_BIN_DIR) + "/" + std::string(tool);
}

std::string find_program(std::string_view name) {
  if (name.find('/') != std::string_view::npos)
    return access(std::string(name).c_str(), X_OK) == 0 ? std::string(name) : std::string();
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!folders.empty()) {
    std::size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + std::string(name);
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

bool require_programs(const std::vector<std::string>& names) {
  std::string missing;
  for (const std::string& name : names) {
    if (find_program(name).empty()) missing += (missing.empty() ? "" : ", ") + name;
  }
  if (missing.empty()) return true;
  ADD_FAILURE() << "not installed: " << missing << " (bash scripts/deps installs what is missing)";
  return false;
}

namespace {

// What the child reports through the start pipe when a step before the program fails.
struct StartFailure {
  int step;
  int error;
};
const char* const start_steps[] = {"exec",          "set up its terminal", "redirect",
                                   "change folder", "become nobody",       "trace"};

std::string errno_text(int error) { return std::strerror(error); }

int wait_code(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A number from one "name: value" line of a /proc file; -1 when it cannot be read.
long long proc_field(pid_t pid, const char* file, std::string_view name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string key;
  long long value = -1;
  while (in >> key >> value) {
    if (key.size() == name.size() + 1 && key.starts_with(name)) return value;
  }
  return -1;
}

}  // namespace

struct Process::State {
  std::string name;  // argument 0, for messages
  pid_t pid = -1;
  int pidfd = -1;
  int master = -1;
  bool ended = false;
  bool held = false;  // stopped under ptrace, at its start or by step_until()
  int wstatus = 0;
  std::optional<TempDir> files;  // standard output and error, when not on a terminal
  std::string screen;

  ~State() {
    if (pid > 0 && !ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    close_fd(pidfd);
    close_fd(master);
  }

  void start(const Command& command, const TerminalSize* size);
  void release() {
    if (!held) return;
    held = false;
    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
  }
  void reap(int status) {
    ended = true;
    wstatus = status;
    close_fd(pidfd);
  }
  // Reads what the terminal has now, waiting up to `wait` for the first bytes; false once
  // the other side is gone.
  bool drain(milliseconds wait) {
    if (master < 0) return false;
    pollfd fd{master, POLLIN, 0};
    int timeout = int(wait.count());
    while (poll(&fd, 1, timeout) > 0) {
      char chunk[4096];
      ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) return false;
      screen.append(chunk, std::size_t(n));
      timeout = 0;
    }
    return true;
  }
  // Waits up to `wait` for the end, reading the terminal meanwhile; true when it ended.
  bool wait_for_end(milliseconds wait) {
    release();
    if (ended) return true;
    auto deadline = Clock::now() + wait;
    for (;;) {
      int status = 0;
      pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid) {
        reap(status);
        break;
      }
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{pidfd, POLLIN, 0}, {master, POLLIN, 0}};
      int timeout = int(std::min<long long>(left.count() + 1, pidfd >= 0 ? 1000 : 5));
      if (poll(fds, 2, timeout) > 0 && (fds[1].revents & (POLLIN | POLLHUP)))
        drain(milliseconds(0));
    }
    // The last words on the terminal: the kernel keeps them until they are read.
    while (master >= 0 && drain(milliseconds(200))) {
      pollfd fd{master, POLLIN, 0};
      if (poll(&fd, 1, 0) <= 0) break;
    }
    return true;
  }
};

void Process::State::start(const Command& command, const TerminalSize* size) {
  std::string path = command.body ? std::string() : find_program(command.program);
  name = command.argv0.empty() ? fs::path(command.program).filename().string() : command.argv0;
  if (name.empty()) name = "child";
  if (path.empty() && !command.body) {
    ADD_FAILURE() << "cannot start " << command.program
                  << ": not found (bash scripts/deps installs what is missing)";
    ended = true;
    wstatus = 127 << 8;
    return;
  }

  // Everything the child needs is made here: after fork it may only call what is safe
  // in a copy of a process that may have had other threads.
  // What exec needs, made only for a program: a body runs in the forked copy of this
  // process as it is, and whatever is made here for nothing would look lost there.
  std::vector<std::string> words, environment;
  std::vector<char*> argv, envp;
  if (!command.body) {
    words.push_back(name);
    words.insert(words.end(), command.args.begin(), command.args.end());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    for (char** entry = environ; *entry; ++entry) {
      std::string_view text = *entry;
      bool replaced =
          std::any_of(command.env.begin(), command.env.end(), [&](const std::string& own) {
            return text.substr(0, text.find('=') + 1) == own.substr(0, own.find('=') + 1);
          });
      if (!replaced) environment.emplace_back(text);
    }
    environment.insert(environment.end(), command.env.begin(), command.env.end());
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  const char* cwd = command.cwd.c_str();

  // Standard input: the bytes through a pipe that holds them all (or a file when they
  // are more than a pipe can hold), or the descriptor given.
  int input = -1;
  if (command.input_fd >= 0) {
    input = fcntl(command.input_fd, F_DUPFD_CLOEXEC, 3);
  } else {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (command.input.size() > 65536)
      fcntl(fds[1], F_SETPIPE_SZ, int(std::min<std::size_t>(command.input.size(), 1 << 20)));
    if (std::size_t(std::max(0, fcntl(fds[1], F_GETPIPE_SZ))) >= command.input.size()) {
      for (std::size_t done = 0; done < command.input.size();) {
        ssize_t n = write(fds[1], command.input.data() + done, command.input.size() - done);
        if (n <= 0) throw std::runtime_error("cannot fill the input pipe");
        done += std::size_t(n);
      }
      close(fds[1]);
      input = fds[0];
    } else {
      close(fds[0]);
      close(fds[1]);
      if (!files) files.emplace();
      write_file(*files / "in", command.input);
      input = open((*files / "in").c_str(), O_RDONLY | O_CLOEXEC);
    }
  }

  int output = -1, errors = -1, slave = -1;
  if (size) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slave_name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slave_name, sizeof slave_name) != 0)
      throw std::runtime_error("cannot open a pseudo-terminal");
    struct winsize window = {size->rows, size->columns, 0, 0};
    ioctl(master, TIOCSWINSZ, &window);
    slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("cannot open the terminal's other side");
  } else {
    if (!files) files.emplace();
    output = open((*files / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    errors = open((*files / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  long open_max = sysconf(_SC_OPEN_MAX);
  std::vector<int> inherited = command.inherited;
  std::sort(inherited.begin(), inherited.end());
  const pid_t parent = getpid();
  const bool as_nobody = command.as_nobody && geteuid() == 0;
  const bool traced = command.traced && !command.body;

  pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    auto fail = [&](int step) {
      StartFailure failure{step, errno};
      ssize_t ignored = write(report[1], &failure, sizeof failure);
      (void)ignored;
      _exit(127);
    };
    // Ignored signals and the blocked ones would outlive exec: the program starts with
    // the defaults, as from a shell.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number = 1; number < NSIG; ++number) {
      struct sigaction action;
      if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
        action.sa_handler = SIG_DFL;
        sigaction(number, &action, nullptr);
      }
    }
    if (slave >= 0) {
      if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) fail(1);
      input = output = errors = slave;
    }
    if (dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(errors, 2) < 0) fail(2);
    for (int fd : command.closed) close(fd);
    // Only the standard descriptors and the ones asked for reach the program.
    int from = 3;
    for (int keep : inherited) {
      if (keep >= from) {
        if (keep > from) close_range(unsigned(from), unsigned(keep - 1), CLOSE_RANGE_CLOEXEC);
        fcntl(keep, F_SETFD, 0);
        from = keep + 1;
      }
    }
    if (open_max > from) close_range(unsigned(from), unsigned(open_max - 1), CLOSE_RANGE_CLOEXEC);
    if (*cwd && chdir(cwd) != 0) fail(3);
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      fail(4);
    // It dies with the test (set after any change of user, which clears it).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) fail(5);
    if (command.body) {
      close(report[1]);
      _exit(command.body());
    }
    execve(path.c_str(), argv.data(), envp.data());
    fail(0);
  }

  close(report[1]);
  close_fd(input);
  close_fd(output);
  close_fd(errors);
  close_fd(slave);
  StartFailure failure{};
  ssize_t got;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (got == ssize_t(sizeof failure)) {
    waitpid(pid, &wstatus, 0);
    reap(wstatus);
    ADD_FAILURE() << "cannot start " << path << ": cannot " << start_steps[failure.step] << ": "
                  << errno_text(failure.error);
    return;
  }
  if (traced) {
    // Stopped by its exec: held there until step_until() or whatever comes next.
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
      held = true;
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    } else {
      reap(status);
    }
  }
}

Process::Process(const Command& command) : state_(std::make_unique<State>()) {
  state_->start(command, nullptr);
}

Process::Process(const Command& command, TerminalSize size) : state_(std::make_unique<State>()) {
  state_->start(command, &size);
}

Process::~Process() = default;

pid_t Process::pid() const { return state_->pid; }

bool Process::running() {
  state_->release();
  return !state_->wait_for_end(milliseconds(0));
}

bool Process::wait(milliseconds limit) { return state_->wait_for_end(limit); }

ToolRun Process::finish(milliseconds limit) {
  State& s = *state_;
  if (!s.wait_for_end(limit)) {
    kill(s.pid, SIGKILL);
    int status = 0;
    waitpid(s.pid, &status, 0);
    s.reap(status);
    ADD_FAILURE() << s.name << " did not end within "
                  << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
                  << " s and was killed";
  }
  return so_far();
}

ToolRun Process::so_far() const {
  const State& s = *state_;
  ToolRun run;
  run.status = s.ended ? wait_code(s.wstatus) : -1;
  if (s.master >= 0) {
    run.out = s.screen;
  } else if (s.files) {
    run.out = read_file(*s.files / "out");
    run.err = read_file(*s.files / "err");
  }
  return run;
}

int Process::wait_status() const { return state_->wstatus; }

void Process::signal(int number) {
  state_->release();
  if (!state_->ended) kill(state_->pid, number);
}

bool Process::stop() {
  State& s = *state_;
  s.release();
  if (s.ended) return false;
  kill(s.pid, SIGSTOP);
  int status = 0;
  if (waitpid(s.pid, &status, WUNTRACED) != s.pid) return false;
  if (WIFSTOPPED(status)) return true;
  s.reap(status);
  return false;
}

void Process::resume() {
  State& s = *state_;
  if (s.held) {
    s.release();
  } else if (!s.ended) {
    kill(s.pid, SIGCONT);
  }
}

bool Process::step_until(const std::function<bool()>& condition, milliseconds limit) {
  State& s = *state_;
  if (!s.held) {
    ADD_FAILURE() << "step_until() needs a command started with `traced`";
    return false;
  }
  // Each stop of the traced child is told by SIGCHLD, taken here with a time bound.
  sigset_t child_signal, before;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &child_signal, &before);
  auto deadline = Clock::now() + limit;
  bool reached = false;
  int pass_on = 0;  // a signal the child was sent, handed on when it goes on
  for (;;) {
    if (condition()) {
      reached = true;
      break;
    }
    if (ptrace(PTRACE_SYSCALL, s.pid, nullptr, reinterpret_cast<void*>(long(pass_on))) != 0) break;
    pass_on = 0;
    int status = 0;
    pid_t got = 0;
    while ((got = waitpid(s.pid, &status, WNOHANG)) == 0) {
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) break;
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
      timespec timeout{seconds.count(), long(nanoseconds.count())};
      sigtimedwait(&child_signal, nullptr, &timeout);
    }
    if (got != s.pid) {
      ADD_FAILURE() << s.name << " did not reach the awaited point within "
                    << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
                    << " s and was killed";
      kill(s.pid, SIGKILL);
      while (waitpid(s.pid, &status, 0) == s.pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
      }
      s.held = false;
      s.reap(status);
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      s.held = false;
      s.reap(status);
      break;
    }
    if (WIFSTOPPED(status) && WSTOPSIG(status) != (SIGTRAP | 0x80)) pass_on = WSTOPSIG(status);
  }
  // SIGCHLD of this child may still be pending; taking it keeps the mask as it was.
  timespec none{0, 0};
  while (sigtimedwait(&child_signal, nullptr, &none) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return reached;
}

int Process::terminal() const { return state_->master; }

const std::string& Process::screen() const { return state_->screen; }

bool Process::read_until(std::string_view text, milliseconds limit) {
  State& s = *state_;
  auto deadline = Clock::now() + limit;
  while (s.screen.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (!s.drain(std::min(left, milliseconds(100))))
      return s.screen.find(text) != std::string::npos;
  }
  return true;
}

void Process::send(std::string_view keys) {
  State& s = *state_;
  for (std::size_t done = 0; done < keys.size();) {
    ssize_t n = write(s.master, keys.data() + done, keys.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "cannot type to " << s.name << ": " << errno_text(errno);
      return;
    }
    done += std::size_t(n);
  }
}

namespace {

// True while the process is blocked reading its standard input.
bool blocked_reading_input(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string first_argument;
  return in >> number >> first_argument && number == SYS_read && first_argument == "0x0";
}

}  // namespace

bool Process::type(std::string_view keys, milliseconds limit) {
  State& s = *state_;
  long long before = proc_field(s.pid, "io", "rchar");
  send(keys);
  auto deadline = Clock::now() + limit;
  for (;;) {
    s.drain(milliseconds(2));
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

bool Process::wait_until_reading(milliseconds limit) {
  State& s = *state_;
  auto deadline = Clock::now() + limit;
  for (;;) {
    s.drain(milliseconds(2));
    if (s.wait_for_end(milliseconds(0))) return false;
    if (blocked_reading_input(s.pid)) return true;
    if (Clock::now() > deadline) {
      ADD_FAILURE() << s.name << " did not wait for keys within "
                    << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
      return false;
    }
  }
}

ToolRun run_program(const Command& command, milliseconds limit) {
  return Process(command).finish(limit);
}

ToolRun run_program(std::string_view program, const std::vector<std::string>& args,
                    const fs::path& cwd, std::string_view input, milliseconds limit) {
  Command command;
  command.program = std::string(program);
  command.args = args;
  command.cwd = cwd;
  command.input = std::string(input);
  return run_program(command, limit);
}

ToolRun run_tool(std::string_view tool, const std::vector<std::string>& args,
                 std::string_view input, const fs::path& cwd, std::string_view argv0) {
  Command command;
  command.program = tool_path(tool);
  command.argv0 = argv0.empty() ? std::string(tool) : std::string(argv0);
  command.args = args;
  command.input = std::string(input);
  command.cwd = cwd;
  return run_program(command);
}

namespace {

// A descriptor of the test process, moved above 2 and closed at exec: the test may run
// with a standard stream closed, and only what the child sets up may reach the program.
int high_descriptor(int fd) {
  if (fd < 0) throw std::runtime_error("cannot set up a stream: " + std::string(strerror(errno)));
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

}  // namespace

ToolRun run_program(const std::vector<std::string>& argv, std::string_view input,
                    const std::filesystem::path& cwd, const ProgramStreams& streams,
                    int limit_seconds) {
  // A program that ends without reading all its input must not end the test with it.
  static const bool pipe_signal_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipe_signal_ignored;
  const StreamSetup* setups[3] = {&streams.in, &streams.out, &streams.err};
  int child_end[3] = {-1, -1, -1};   // what becomes descriptor 0, 1 or 2 in the program
  int parent_end[3] = {-1, -1, -1};  // the test's end of each pipe
  for (int i = 0; i < 3; ++i) {
    const StreamSetup& setup = *setups[i];
    if (setup.kind == StreamSetup::Kind::file) {
      int flags = i == 0 ? O_RDONLY : O_WRONLY | O_CREAT;
      child_end[i] = high_descriptor(open(setup.path.c_str(), flags | O_CLOEXEC, 0644));
    } else if (setup.kind == StreamSetup::Kind::pipe) {
      int fds[2];
      if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
      int read_end = high_descriptor(fds[0]), write_end = high_descriptor(fds[1]);
      child_end[i] = i == 0 ? read_end : write_end;
      // A reader that stops: the pipe holds as little as the system allows, so that a
      // program with more to say than that must meet the closed end.
      if (setup.read_limit != std::numeric_limits<std::size_t>::max())
        fcntl(write_end, F_SETPIPE_SZ, 4096);
      parent_end[i] = i == 0 ? write_end : read_end;
    }
  }

  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec. The descriptors set up above close
    // at exec; dup2 gives the program its own copies.
    for (int i = 0; i < 3; ++i) {
      if (child_end[i] >= 0 ? dup2(child_end[i], i) < 0 : close(i) < 0 && errno != EBADF)
        _exit(126);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // The program starts as from a shell, whatever the test runner ignores.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, nullptr);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  for (int fd : child_end) {
    if (fd >= 0) close(fd);
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  // The end of the process shows on this descriptor; the outputs may be files or closed.
  int exited = int(syscall(SYS_pidfd_open, pid, 0));

  ToolRun run;
  std::string* captured[3] = {nullptr, &run.out, &run.err};
  std::size_t limits[3] = {0, streams.out.read_limit, std::numeric_limits<std::size_t>::max()};
  if (parent_end[1] >= 0 && limits[1] == 0) {
    close(parent_end[1]);
    parent_end[1] = -1;
  }
  std::size_t written = 0;
  if (parent_end[0] >= 0) {
    fcntl(parent_end[0], F_SETFL, O_NONBLOCK);
    if (input.empty()) {
      close(parent_end[0]);
      parent_end[0] = -1;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  bool ended = false;
  int wstatus = 0;
  while (!ended || parent_end[1] >= 0 || parent_end[2] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << argv[0] << " did not end within " << limit_seconds << " s";
      break;
    }
    pollfd fds[4] = {{parent_end[0], POLLOUT, 0},
                     {parent_end[1], POLLIN, 0},
                     {parent_end[2], POLLIN, 0},
                     {ended ? -1 : exited, POLLIN, 0}};
    // Without pidfd (an old kernel) the end is looked for every 10 ms instead.
    int wait_ms = exited < 0 && !ended ? 10 : int(std::min<long long>(left.count(), 1000));
    if (poll(fds, 4, wait_ms) < 0) continue;
    for (int i = 1; i <= 2; ++i) {
      if (parent_end[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[65536];
      ssize_t n = read(parent_end[i], chunk, sizeof chunk);
      if (n > 0) captured[i]->append(chunk, std::size_t(n));
      if (n <= 0 || captured[i]->size() >= limits[i]) {
        close(parent_end[i]);
        parent_end[i] = -1;
      }
    }
    if (parent_end[0] >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(parent_end[0], input.data() + written, input.size() - written);
      if (n > 0) written += std::size_t(n);
      if (n < 0 || written == input.size()) {
        close(parent_end[0]);
        parent_end[0] = -1;
      }
    }
    if (!ended && waitpid(pid, &wstatus, WNOHANG) == pid) ended = true;
  }
  for (int fd : parent_end) {
    if (fd >= 0) close(fd);
  }
  if (!ended) waitpid(pid, &wstatus, 0);
  if (exited >= 0) close(exited);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

PtyPair::PtyPair() {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 &&
      ptsname_r(master, name, sizeof name) == 0)
    slave = name;
}

PtyPair::~PtyPair() { close_master(); }

void PtyPair::close_master() { close_fd(master); }

std::string after_memory_report(std::string_view out) {
  static const std::regex report(
      "^Free memory:\r\n([0-9]+) bytes\r\n([0-9]+) kilobytes\r\n([0-9]+) megabytes\r\n");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(out.begin(), out.end(), match, report)) {
    ADD_FAILURE() << "no free-memory report at the start of:\n" << out;
    return std::string(out);
  }
  unsigned long long bytes = std::stoull(match[1].str());
  EXPECT_LE(bytes, 4294967295ull);
  EXPECT_EQ(std::stoull(match[2].str()), bytes >> 10);
  EXPECT_EQ(std::stoull(match[3].str()), bytes >> 20);
  return std::string(out.substr(std::size_t(match.length(0))));
}

}  // namespace kit::testing
