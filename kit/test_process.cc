#include "kit/test_process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "kit/test_files.h"
#include "kit/test_process_internal.h"

extern char** environ;

namespace kit::testing {

namespace fs = std::filesystem;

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

// ---- The plain process's own ways, which a layer overrides where it changes them.

std::optional<int> ProcessLayer::usual_stream(int) { return std::nullopt; }

void ProcessLayer::add_test_ends(std::vector<int>&) const {}

void ProcessLayer::child_begins(const FailedStep&) {}

void ProcessLayer::child_becomes_program(bool, const FailedStep&) {}

void ProcessLayer::child_runs(const std::function<void()>& become_program, const FailedStep&, int) {
  become_program();
  _exit(127);
}

void ProcessLayer::close_child_ends() {}

void ProcessLayer::start_failed(ProcessState&) {}

bool ProcessLayer::started(ProcessState&) { return true; }

void ProcessLayer::add_sources(ProcessState&, std::vector<Source>&) {}

bool ProcessLayer::tells_end() const { return false; }

void ProcessLayer::let_go(ProcessState&) {}

void ProcessLayer::kill_now(ProcessState& process) {
  kill(process.pid, SIGKILL);
  int status = 0;
  waitpid(process.pid, &status, 0);
  process.reap(status);
}

bool ProcessLayer::await_stop(ProcessState& process) {
  int status = 0;
  if (waitpid(process.pid, &status, WUNTRACED) != process.pid) return false;
  if (WIFSTOPPED(status)) return true;
  process.reap(status);
  return false;
}

void ProcessLayer::resume(ProcessState& process) {
  if (!process.ended) kill(process.pid, SIGCONT);
}

const std::string* ProcessLayer::screen() const { return nullptr; }

bool ProcessLayer::screen_open() const { return false; }

int ProcessLayer::input() const { return -1; }

namespace {

// What the child reports through the start pipe when a step before the program fails:
// the step, as a text of the program's that the test finds at the same place.
struct StartFailure {
  const char* step;
  int error;
};

int wait_code(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// In the child: no signal blocked, and none ignored. Ignored signals and the blocked ones
// would outlive exec: the program starts with the defaults, as from a shell. A body keeps
// what the test process has set up, in step with the rest of its state (the kit ignores
// some signals once a process).
void unblock_signals(bool body) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int number = 1; number < NSIG && !body; ++number) {
    struct sigaction action;
    if (sigaction(number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      action.sa_handler = SIG_DFL;
      sigaction(number, &action, nullptr);
    }
  }
}

// In the child: its standard descriptors from `child_end` (-1: closed), and above them
// only the `inherited` ones kept through exec; the start report and the layer's own
// descriptors are closed on exec.
void take_descriptors(const int child_end[3], std::vector<int> inherited, const FailedStep& fail) {
  for (int i = 0; i < 3; ++i) {
    if (child_end[i] >= 0 ? dup2(child_end[i], i) < 0 : close(i) != 0 && errno != EBADF)
      fail("set up its descriptors");
  }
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

ProcessState::~ProcessState() {
  if (pid > 0 && !ended) {
    kill(pid, SIGKILL);
    if (!layer->tells_end()) waitpid(pid, nullptr, 0);
  }
  // What the layer runs beside the process goes with it.
  layer.reset();
  for (int* fd : {&pidfd, &input, &readers[1], &readers[2]}) close_fd(*fd);
}

void ProcessState::reap(int status) {
  ended = true;
  wstatus = status;
  close_fd(pidfd);
}

bool ProcessState::pump(milliseconds wait, pollfd* extra) {
  std::vector<Source> sources;
  layer->add_sources(*this, sources);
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

bool ProcessState::read_pipe(int stream) {
  bool at_end = false;
  bool came = take_available(readers[stream], piped[stream], read_limits[stream], at_end);
  if (at_end) close_fd(readers[stream]);
  return came || at_end;
}

bool ProcessState::wait_for_end(milliseconds wait) {
  layer->let_go(*this);
  const bool told = layer->tells_end();
  auto deadline = Clock::now() + wait;
  while (!ended) {
    if (!told) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        reap(status);
        break;
      }
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (told) {
      // The layer tells the end among the other things it watches.
      pump(std::min(left, milliseconds(1000)));
    } else if (pidfd >= 0) {
      pollfd end{pidfd, POLLIN, 0};
      pump(std::min(left + milliseconds(1), milliseconds(1000)), &end);
    } else {
      pump(std::min(left + milliseconds(1), milliseconds(5)));
    }
  }
  // The last words: what the layer's screen and the pipes still hold, until their other
  // ends are closed or nothing more comes for a while.
  auto last = Clock::now() + std::chrono::seconds(10);
  while ((layer->screen_open() || readers[1] >= 0 || readers[2] >= 0) && Clock::now() < last) {
    if (!pump(milliseconds(200))) break;
  }
  return true;
}

void ProcessState::write_all(int fd, std::string_view bytes) {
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

const std::string& ProcessState::shown() const {
  const std::string* screen = layer->screen();
  return screen ? *screen : piped[1];
}

bool ProcessState::shown_open() const {
  return layer->screen() ? layer->screen_open() : readers[1] >= 0;
}

// Standard input the usual way: the bytes through a pipe that holds them all, or a file
// when they are more than a pipe can hold.
int ProcessState::input_from_bytes(const std::string& bytes) {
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

void ProcessState::not_started(const Command& command, const std::string& why) {
  ADD_FAILURE() << "cannot start " << (command.body ? name : command.program) << ": " << why;
  ended = true;
  wstatus = 127 << 8;
}

// What becomes descriptor 0, 1 and 2 of the child (-1: closed), made here; false when one
// cannot be set up (the test has failed then).
bool ProcessState::set_up_streams(const Command& command, int child_end[3]) {
  const Stream* streams[3] = {&command.in, &command.out, &command.err};
  for (int i = 0; i < 3; ++i) {
    const Stream& stream = *streams[i];
    int fd = -1;
    switch (stream.kind) {
      case Stream::Kind::usual:
        if (std::optional<int> layer_stream = layer->usual_stream(i)) {
          fd = *layer_stream;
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

// The start: what the command asks is checked, what exec needs is made, the streams are
// set up, and the child starts.
void ProcessState::start(const Command& command) {
  std::string path = command.body ? std::string() : find_program(command.program);
  name = command.argv0.empty() ? fs::path(command.program).filename().string() : command.argv0;
  if (name.empty()) name = "child";
  if (path.empty() && !command.body) {
    layer->close_child_ends();
    return not_started(command, "not found (bash scripts/deps installs what is missing)");
  }
  // Made only for a program: a body runs in the forked copy of this process as it is,
  // and whatever is made here for nothing would look lost there.
  ExecWords exec;
  if (!command.body) exec.make(command, path, name);
  int child_end[3] = {-1, -1, -1};
  if (set_up_streams(command, child_end)) start_child(command, exec, child_end);
  // The test closes its copies of the child's descriptors.
  for (int& fd : child_end) close_fd(fd);
  layer->close_child_ends();
}

// Forks the child, which tells through the report pipe any step that fails before the
// program runs, then waits for the start.
void ProcessState::start_child(const Command& command, const ExecWords& exec,
                               const int child_end[3]) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  for (int& fd : report) fd = above_standard(fd);
  test_process = getpid();
  pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) be_the_child(command, exec, child_end, report[1]);
  close(report[1]);
  await_start(command, exec, report[0]);
}

// The child's side of the start: its descriptors, folder, user and signals as the
// command says, then the program (or the body), or what the layer starts it by.
void ProcessState::be_the_child(const Command& command, const ExecWords& exec,
                                const int child_end[3], int report) {
  FailedStep fail = [report](const char* step) {
    StartFailure failure{step, errno};
    ssize_t ignored = write(report, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  };
  // The test's own ends, which the child does not keep.
  std::vector<int> test_ends = {pidfd, input, readers[1], readers[2]};
  layer->add_test_ends(test_ends);
  for (int fd : test_ends) {
    if (fd >= 0) close(fd);
  }
  unblock_signals(bool(command.body));
  // Tests end children by signals that would leave core files.
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  layer->child_begins(fail);
  take_descriptors(child_end, command.inherited, fail);
  if (!command.cwd.empty() && chdir(command.cwd.c_str()) != 0) fail("change folder");
  if (command.as_nobody && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
    fail("become nobody");
  // It dies with the test (set after any change of user, which clears it).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != test_process) _exit(127);

  // The program itself, or the body, with the signals it is to find ignored. What it needs
  // is reached through one reference, small enough for the std::function to hold in place.
  struct Start {
    ProcessLayer& layer;
    const Command& command;
    const ExecWords& exec;
    const int* child_end;
    int report;
    const FailedStep& fail;
  } start{*layer, command, exec, child_end, report, fail};
  auto become_program = [&start] {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int number : start.command.ignored_signals) sigaction(number, &ignore, nullptr);
    start.layer.child_becomes_program(bool(start.command.body), start.fail);
    if (start.command.body) {
      for (int fd : {start.child_end[0], start.child_end[1], start.child_end[2], start.report}) {
        if (fd > 2) close(fd);
      }
      _exit(start.command.body());
    }
    execve(start.exec.path.c_str(), start.exec.argv.data(), start.exec.envp.data());
    start.fail("exec");
  };
  layer->child_runs(become_program, fail, report);
  _exit(127);
}

// Waits until the child has started the program (the start report closes on exec) or
// told which step failed.
void ProcessState::await_start(const Command& command, const ExecWords& exec, int report) {
  StartFailure failure{};
  ssize_t got;
  do {
    got = read(report, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report);
  if (!layer->tells_end()) pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (got == ssize_t(sizeof failure)) {
    layer->start_failed(*this);
    waitpid(pid, nullptr, 0);
    // The child, or the one of the layer's that started it, ended by itself after telling.
    reap(127 << 8);
    ADD_FAILURE() << "cannot start " << (command.body ? name : exec.path) << ": cannot "
                  << failure.step << ": " << errno_text(failure.error);
    return;
  }
  if (!layer->started(*this)) return;
  if (input >= 0 && !command.input.empty()) write_all(input, command.input);
}

Process::Process(const Command& command) : Process(command, std::make_unique<ProcessLayer>()) {}

Process::Process(const Command& command, std::unique_ptr<ProcessLayer> layer)
    : state_(std::make_unique<ProcessState>(std::move(layer))) {
  state_->start(command);
}

Process::~Process() = default;

pid_t Process::pid() const { return state_->pid; }

const std::string& Process::name() const { return state_->name; }

bool Process::running() { return !state_->wait_for_end(milliseconds(0)); }

bool Process::wait(milliseconds limit) { return state_->wait_for_end(limit); }

ToolRun Process::finish(milliseconds limit) {
  ProcessState& s = *state_;
  close_input();
  if (!s.wait_for_end(limit)) {
    s.layer->kill_now(s);
    ADD_FAILURE() << s.name << " did not end within "
                  << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
                  << " s and was killed";
  }
  return so_far();
}

ToolRun Process::so_far() const {
  const ProcessState& s = *state_;
  ToolRun run;
  run.status = s.ended ? wait_code(s.wstatus) : -1;
  if (const std::string* screen = s.layer->screen()) {
    run.out = *screen;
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
  ProcessState& s = *state_;
  s.layer->let_go(s);
  if (!s.ended && s.pid > 0) kill(s.pid, number);
}

bool Process::stop() {
  ProcessState& s = *state_;
  s.layer->let_go(s);
  if (s.ended) return false;
  kill(s.pid, SIGSTOP);
  return s.layer->await_stop(s);
}

void Process::resume() {
  ProcessState& s = *state_;
  s.layer->resume(s);
}

const std::string& Process::screen() const { return state_->shown(); }

bool Process::read_until(std::string_view text, milliseconds limit) {
  const ProcessState& s = *state_;
  return read_until([&] { return s.shown().find(text) != std::string::npos; }, limit);
}

bool Process::read_until(const std::function<bool()>& done, milliseconds limit) {
  ProcessState& s = *state_;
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
  ProcessState& s = *state_;
  int fd = s.layer->input() >= 0 ? s.layer->input() : s.input;
  if (fd < 0) {
    ADD_FAILURE() << "cannot write to " << s.name << ": the test holds no input of it";
    return;
  }
  s.write_all(fd, keys);
}

void Process::close_input() { close_fd(state_->input); }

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

}  // namespace kit::testing
