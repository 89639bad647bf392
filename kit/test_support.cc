#include "kit/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

#include "kit/test_process.h"

extern char** environ;

namespace kit::testing {

namespace fs = std::filesystem;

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
  if (testing_windows_programs()) {
    std::string program =
        std::string(std::getenv("KIT_WINDOWS_BIN_DIR")) + "/" + std::string(tool) + ".exe";
    // The tests' own helpers, such as close_window, are the Linux build's.
    if (fs::exists(program)) return program;
  }
  const char* dir = std::getenv("KIT_BIN_DIR");
  return std::string(dir && *dir ? dir : KIT_BIN_DIR) + "/" + std::string(tool);
}

bool testing_windows_programs() {
  const char* dir = std::getenv("KIT_WINDOWS_BIN_DIR");
  return dir && *dir;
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

std::string errno_text(int error) { return std::strerror(error); }

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int above_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

void set_non_blocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

ssize_t write_without_pipe_signal(int fd, const void* data, std::size_t size) {
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  ssize_t n = write(fd, data, size);
  int error = errno;
  if (n < 0 && error == EPIPE && !sigismember(&before, SIGPIPE)) {
    timespec none{0, 0};
    sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return n;
}

bool take_available(int fd, std::string& bytes, std::size_t limit, bool& at_end) {
  bool came = false;
  char chunk[16384];
  for (;;) {
    std::size_t room = std::min(sizeof chunk, limit - bytes.size());
    ssize_t n = room == 0 ? 0 : read(fd, chunk, room);
    if (n > 0) {
      bytes.append(chunk, std::size_t(n));
      came = true;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      at_end = !(n < 0 && errno == EAGAIN);
      return came;
    }
  }
}

namespace {

// What the child reports through the start pipe when a step before the program fails.
struct StartFailure {
  int step;
  int error;
};
const char* const start_steps[] = {"exec",          "set up its terminal", "set up its descriptors",
                                   "change folder", "become nobody",       "trace",
                                   "start the job"};

int wait_code(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

Stream stream_of(Stream::Kind kind) {
  Stream stream;
  stream.kind = kind;
  return stream;
}

}  // namespace

Stream Stream::file(std::filesystem::path path) {
  Stream stream = stream_of(Kind::file);
  stream.path = std::move(path);
  return stream;
}

Stream Stream::descriptor(int fd) {
  Stream stream = stream_of(Kind::descriptor);
  stream.fd = fd;
  return stream;
}

Stream Stream::pipe() { return stream_of(Kind::pipe); }

Stream Stream::reader_that_stops(std::size_t bytes) {
  Stream stream = pipe();
  stream.read_limit = bytes;
  return stream;
}

Stream Stream::closed() { return stream_of(Kind::closed); }

Stream Stream::terminal_read_only() { return stream_of(Kind::terminal_read_only); }

Process::State::~State() {
  if (pid > 0 && !ended) kill(pid, SIGKILL);
  if (tty && tty->shell > 0) {
    kill(tty->shell, SIGKILL);
    waitpid(tty->shell, nullptr, 0);
  } else if (pid > 0 && !ended && !(tty && tty->job)) {
    waitpid(pid, nullptr, 0);
  }
  for (int* fd : {&pidfd, &input, &readers[1], &readers[2]}) close_fd(*fd);
  if (tty) {
    for (int* fd : {&tty->master, &tty->slave, &tty->events, &tty->commands, &tty->shell_events,
                    &tty->shell_commands})
      close_fd(*fd);
  }
}

void Process::State::release() {
  if (!held) return;
  held = false;
  ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
}

void Process::State::reap(int status) {
  ended = true;
  wstatus = status;
  close_fd(pidfd);
}

void Process::State::kill_now() {
  if (tty && tty->job) return kill_job();
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  reap(status);
}

bool Process::State::pump(milliseconds wait, pollfd* extra) {
  std::vector<Source> sources;
  if (tty) terminal_sources(sources);
  for (int stream : {1, 2}) {
    if (readers[stream] >= 0)
      sources.push_back(
          {readers[stream], POLLIN, [this, stream](short) { return read_pipe(stream); }});
  }
  if (extra) {
    extra->revents = 0;
    sources.push_back({extra->fd, extra->events, [extra](short revents) {
                         extra->revents = revents;
                         return true;
                       }});
  }
  std::vector<pollfd> fds;
  for (const Source& source : sources) fds.push_back({source.fd, source.events, 0});
  if (poll(fds.data(), fds.size(), int(wait.count())) <= 0) return false;
  bool came = false;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents) came |= sources[i].take(fds[i].revents);
  }
  return came;
}

bool Process::State::read_pipe(int stream) {
  bool at_end = false;
  bool came = take_available(readers[stream], piped[stream], read_limits[stream], at_end);
  if (at_end) close_fd(readers[stream]);
  return came || at_end;
}

bool Process::State::wait_for_end(milliseconds wait) {
  release();
  const bool job = tty && tty->job;
  auto deadline = Clock::now() + wait;
  while (!ended) {
    if (!job) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        reap(status);
        break;
      }
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (job) {
      // The shell tells the end among the other changes.
      pump(std::min(left, milliseconds(1000)));
    } else if (pidfd >= 0) {
      pollfd end{pidfd, POLLIN, 0};
      pump(std::min(left + milliseconds(1), milliseconds(1000)), &end);
    } else {
      pump(std::min(left + milliseconds(1), milliseconds(5)));
    }
  }
  // The last words: what the terminal and the pipes still hold, until their other ends
  // are closed or nothing more comes for a while.
  auto last = Clock::now() + std::chrono::seconds(10);
  while (((tty && tty->open) || readers[1] >= 0 || readers[2] >= 0) && Clock::now() < last) {
    if (!pump(milliseconds(200))) break;
  }
  return true;
}

void Process::State::write_all(int fd, std::string_view bytes) {
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!bytes.empty()) {
    ssize_t n =
        write_without_pipe_signal(fd, bytes.data(), std::min<std::size_t>(bytes.size(), 1024));
    if (n > 0) {
      bytes.remove_prefix(std::size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      ADD_FAILURE() << "cannot write to " << name << ": " << errno_text(errno) << "; "
                    << bytes.size() << " bytes left";
      return;
    }
    if (Clock::now() > deadline) {
      ADD_FAILURE() << name << " took no more input within 60 s; " << bytes.size() << " bytes left";
      return;
    }
    pollfd room{fd, POLLOUT, 0};
    pump(milliseconds(1000), &room);
  }
}

// Standard input the usual way: the bytes through a pipe that holds them all, or a file
// when they are more than a pipe can hold.
int Process::State::input_from_bytes(const std::string& bytes) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (bytes.size() > 65536)
    fcntl(fds[1], F_SETPIPE_SZ, int(std::min<std::size_t>(bytes.size(), 1 << 20)));
  if (std::size_t(std::max(0, fcntl(fds[1], F_GETPIPE_SZ))) >= bytes.size()) {
    for (std::size_t done = 0; done < bytes.size();) {
      ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) throw std::runtime_error("cannot fill the input pipe");
      done += std::size_t(n);
    }
    close(fds[1]);
    return fds[0];
  }
  close(fds[0]);
  close(fds[1]);
  if (!files) files.emplace();
  write_file(*files / "in", bytes);
  return open((*files / "in").c_str(), O_RDONLY | O_CLOEXEC);
}

void Process::State::not_started(const Command& command, const std::string& why) {
  ADD_FAILURE() << "cannot start " << (command.body ? name : command.program) << ": " << why;
  ended = true;
  wstatus = 127 << 8;
}

// What becomes descriptor 0, 1 and 2 of the child (-1: closed), made here; false when one
// cannot be set up (the test has failed then).
bool Process::State::set_up_streams(const Command& command, int child_end[3]) {
  const Stream* streams[3] = {&command.in, &command.out, &command.err};
  for (int i = 0; i < 3; ++i) {
    const Stream& stream = *streams[i];
    int fd = -1;
    switch (stream.kind) {
      case Stream::Kind::usual:
        if (tty) {
          fd = terminal_stream(stream);
        } else if (i == 0) {
          fd = input_from_bytes(command.input);
        } else {
          if (!files) files.emplace();
          fd = open((*files / (i == 1 ? "out" : "err")).c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
          in_files[i] = true;
        }
        break;
      case Stream::Kind::file:
        fd = open(stream.path.c_str(),
                  (i == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC) | O_CLOEXEC, 0644);
        if (fd < 0) {
          not_started(command, stream.path.string() + ": " + errno_text(errno));
          return false;
        }
        break;
      case Stream::Kind::descriptor:
        fd = fcntl(stream.fd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
          not_started(command,
                      "descriptor " + std::to_string(stream.fd) + ": " + errno_text(errno));
          return false;
        }
        break;
      case Stream::Kind::pipe: {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        int read_end = above_standard(ends[0]), write_end = above_standard(ends[1]);
        if (i == 0) {
          fd = read_end;
          input = write_end;
          set_non_blocking(input);
        } else {
          fd = write_end;
          readers[i] = read_end;
          set_non_blocking(read_end);
          read_limits[i] = stream.read_limit;
          // A reader that stops: the pipe holds as little as the system allows, so that a
          // program with more to say than that must meet the closed end.
          if (stream.read_limit != no_limit) fcntl(write_end, F_SETPIPE_SZ, 4096);
          // One that stops before the first byte is gone before the program starts, so that
          // even a quick program's first write meets the closed end.
          if (stream.read_limit == 0) close_fd(readers[i]);
        }
        break;
      }
      case Stream::Kind::closed:
        break;
      case Stream::Kind::terminal_read_only:
        if (!tty) {
          not_started(command, "a read-only terminal needs a terminal");
          return false;
        }
        fd = terminal_stream(stream);
        break;
    }
    child_end[i] = above_standard(fd);
  }
  return true;
}

void ExecWords::make(const Command& command, const std::string& found, const std::string& name) {
  path = found;
  // Windows programs run under wine through scripts/wine-tool, which takes the program's
  // path and argument 0 first.
  if (testing_windows_programs() && path.ends_with(".exe")) {
    words = {KIT_SOURCE_ROOT "/scripts/wine-tool", path};
    path = words.front();
  }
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

// The start: what the command asks is checked, what exec needs is made, the terminal and
// the streams are set up, and the child starts.
void Process::State::start(const Command& command, const TerminalSize* size) {
  std::string path = command.body ? std::string() : find_program(command.program);
  name = command.argv0.empty() ? fs::path(command.program).filename().string() : command.argv0;
  if (name.empty()) name = "child";
  if (path.empty() && !command.body)
    return not_started(command, "not found (bash scripts/deps installs what is missing)");
  if (command.job_control && (!size || command.traced))
    return not_started(command, "job control needs a terminal, and goes without `traced`");
  // Made only for a program: a body runs in the forked copy of this process as it is,
  // and whatever is made here for nothing would look lost there.
  ExecWords exec;
  if (!command.body) exec.make(command, path, name);
  if (size) open_terminal(*size);
  int child_end[3] = {-1, -1, -1};
  if (set_up_streams(command, child_end)) start_child(command, exec, child_end);
  // The test closes its copies of the child's descriptors.
  for (int& fd : child_end) {
    if (!tty || fd != tty->slave) close_fd(fd);
  }
  if (tty) close_terminal_child_ends();
}

// Forks the child, which tells through the report pipe any step that fails before the
// program runs, then waits for the start.
void Process::State::start_child(const Command& command, const ExecWords& exec,
                                 const int child_end[3]) {
  int report[2];
  if ((command.job_control && !make_job_pipes()) || pipe2(report, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  for (int& fd : report) fd = above_standard(fd);
  test_process = getpid();
  pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) be_the_child(command, exec, child_end, report[1]);
  close(report[1]);
  await_start(command, exec, report[0]);
}

// The child's side of the start: its descriptors, folder, user and signals as the
// command says, then the program (or the body), or under job control the shell that
// starts it.
void Process::State::be_the_child(const Command& command, const ExecWords& exec,
                                  const int child_end[3], int report) {
  auto fail = [report](int step) {
    StartFailure failure{step, errno};
    ssize_t ignored = write(report, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  };
  // The test's own ends, which the child does not keep.
  std::vector<int> test_ends = {pidfd, input, readers[1], readers[2]};
  if (tty) terminal_test_ends(test_ends);
  for (int fd : test_ends) {
    if (fd >= 0) close(fd);
  }
  // Ignored signals and the blocked ones would outlive exec: the program starts with
  // the defaults, as from a shell. A body keeps what the test process has set up, in
  // step with the rest of its state (the kit ignores some signals once a process).
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int number = 1; number < NSIG && !command.body; ++number) {
    struct sigaction action;
    if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      action.sa_handler = SIG_DFL;
      sigaction(number, &action, nullptr);
    }
  }
  // Tests end children by signals that would leave core files.
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  if (tty && !take_the_terminal()) fail(terminal_step);
  for (int i = 0; i < 3; ++i) {
    if (child_end[i] >= 0 ? dup2(child_end[i], i) < 0 : close(i) != 0 && errno != EBADF)
      fail(descriptors_step);
  }
  // Only the standard descriptors and the ones asked for reach the program; the start
  // report and the job's pipes are closed on exec.
  std::vector<int> inherited = command.inherited;
  std::sort(inherited.begin(), inherited.end());
  int from = 3;
  for (int keep : inherited) {
    if (keep >= from) {
      if (keep > from) close_range(unsigned(from), unsigned(keep - 1), CLOSE_RANGE_CLOEXEC);
      fcntl(keep, F_SETFD, 0);
      from = keep + 1;
    }
  }
  close_range(unsigned(from), ~0u, CLOSE_RANGE_CLOEXEC);
  if (!command.cwd.empty() && chdir(command.cwd.c_str()) != 0) fail(folder_step);
  if (command.as_nobody && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
    fail(nobody_step);
  // It dies with the test (set after any change of user, which clears it).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != test_process) _exit(127);

  // The program itself, or the body, with the signals it is to find ignored.
  auto become_program = [&] {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int number : command.ignored_signals) sigaction(number, &ignore, nullptr);
    if (command.traced && !command.body && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
      fail(trace_step);
    if (command.body) {
      for (int fd : {child_end[0], child_end[1], child_end[2], report}) {
        if (fd > 2) close(fd);
      }
      if (tty && tty->slave > 2) close(tty->slave);
      _exit(command.body());
    }
    execve(exec.path.c_str(), exec.argv.data(), exec.envp.data());
    fail(exec_step);
  };
  if (command.job_control) run_job_shell(become_program, fail, report);
  become_program();
  _exit(127);
}

// Waits until the child has started the program (the start report closes on exec) or
// told which step failed.
void Process::State::await_start(const Command& command, const ExecWords& exec, int report) {
  const bool job = tty && tty->job;
  StartFailure failure{};
  ssize_t got;
  do {
    got = read(report, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report);
  if (!job) pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (got == ssize_t(sizeof failure)) {
    int status = 0;
    if (job) kill(pid, SIGKILL);  // the shell, whose job could not start
    waitpid(pid, &status, 0);
    if (job) {
      close_fd(tty->events);
      close_fd(tty->commands);
    }
    reap(job ? 127 << 8 : status);
    ADD_FAILURE() << "cannot start " << (command.body ? name : exec.path) << ": cannot "
                  << start_steps[failure.step] << ": " << errno_text(failure.error);
    return;
  }
  if (job && !take_job_start()) return;
  if (command.traced && !command.body) {
    // Stopped by its exec: held there until step_until() or whatever comes next.
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
      held = true;
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    } else {
      reap(status);
    }
  }
  if (input >= 0 && !command.input.empty()) write_all(input, command.input);
}

Process::Process(const Command& command) : state_(std::make_unique<State>()) {
  state_->start(command, nullptr);
}

Process::Process(const Command& command, const TerminalSize& size)
    : state_(std::make_unique<State>()) {
  state_->start(command, &size);
}

Process::~Process() = default;

pid_t Process::pid() const { return state_->pid; }

const std::string& Process::name() const { return state_->name; }

bool Process::running() {
  state_->release();
  return !state_->wait_for_end(milliseconds(0));
}

bool Process::wait(milliseconds limit) { return state_->wait_for_end(limit); }

ToolRun Process::finish(milliseconds limit) {
  State& s = *state_;
  close_input();
  if (!s.wait_for_end(limit)) {
    s.kill_now();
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
  if (s.tty) {
    run.out = s.tty->screen;
  } else if (s.in_files[1]) {
    run.out = read_file(*s.files / "out");
  } else {
    run.out = s.piped[1];
  }
  run.err = s.in_files[2] ? read_file(*s.files / "err") : s.piped[2];
  return run;
}

int Process::wait_status() const { return state_->wstatus; }

void Process::signal(int number) {
  state_->release();
  if (!state_->ended && state_->pid > 0) kill(state_->pid, number);
}

bool Process::stop() {
  State& s = *state_;
  s.release();
  if (s.ended) return false;
  kill(s.pid, SIGSTOP);
  if (s.tty && s.tty->job) return s.stop_job();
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
  } else if (s.ended) {
  } else if (s.tty && s.tty->job) {
    s.tell_shell('f');
  } else {
    kill(s.pid, SIGCONT);
  }
}

const std::string& Process::screen() const { return state_->shown(); }

bool Process::read_until(std::string_view text, milliseconds limit) {
  const State& s = *state_;
  return read_until([&] { return s.shown().find(text) != std::string::npos; }, limit);
}

bool Process::read_until(const std::function<bool()>& done, milliseconds limit) {
  State& s = *state_;
  auto deadline = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (!s.shown_open()) {
      // No more will come; what is still there is taken.
      s.pump(milliseconds(0));
      return done();
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    // A short wait: `done` may look at more than what is shown, such as the terminal's mode.
    s.pump(std::min(left, milliseconds(10)));
  }
}

void Process::send(std::string_view keys) {
  State& s = *state_;
  int fd = s.tty ? s.tty->master : s.input;
  if (fd < 0) {
    ADD_FAILURE() << "cannot write to " << s.name << ": it has no terminal and no held input";
    return;
  }
  s.write_all(fd, keys);
}

void Process::close_input() { close_fd(state_->input); }

bool Process::held() const { return state_->held; }

void Process::ended_while_held(int wait_status) {
  state_->held = false;
  state_->reap(wait_status);
}

char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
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

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = read_file(entry.path());
  return files;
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

std::string PtyPair::port_name(int com_number, bool device_form) {
  if (!testing_windows_programs()) return slave;
  std::string com = "COM" + std::to_string(com_number);
  setenv("KIT_WINE_PORTS", (com + "=" + slave).c_str(), 1);
  return device_form ? "\\\\.\\" + com : com;
}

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
