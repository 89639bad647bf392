#include "kit/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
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
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>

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

namespace {

// What the child reports through the start pipe when a step before the program fails.
struct StartFailure {
  int step;
  int error;
};
enum StartStep {
  exec_step,
  terminal_step,
  descriptors_step,
  folder_step,
  nobody_step,
  trace_step,
  job_step
};
const char* const start_steps[] = {"exec",          "set up its terminal", "set up its descriptors",
                                   "change folder", "become nobody",       "trace",
                                   "start the job"};

constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

// The status that waitpid() gives for a child that was continued.
constexpr int continued_status = 0xffff;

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

// A descriptor made for a child, moved above the standard ones: the test may run with one
// of them closed, and the child's dup2() onto 0, 1 and 2 must not clobber its sources.
int above_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

void set_non_blocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// A write with SIGPIPE held back: a reader that is gone gives EPIPE, not the end of the test.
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

// Appends to `bytes` what a non-blocking descriptor holds now, up to `limit` bytes in all;
// `at_end` is set once the other side has closed or the limit is reached. Returns whether
// any bytes came.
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

// A change of a job as its shell saw it, in words.
std::string describe_change(int status) {
  if (WIFSTOPPED(status)) return "stopped " + std::to_string(WSTOPSIG(status));
  if (WIFCONTINUED(status)) return "continued";
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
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

struct Process::State {
  std::string name;  // argument 0, for messages
  pid_t pid = -1;    // the program; under job control the job
  bool job = false;  // started under job control
  pid_t shell = -1;  // under job control: the shell that started the job, until reaped
  int pidfd = -1;
  int master = -1;
  bool terminal_open = false;     // somebody still holds the terminal's other side
  int input = -1;                 // the test's end of a standard input that it holds
  int readers[3] = {-1, -1, -1};  // the test's ends of output pipes (1 and 2)
  std::size_t read_limits[3] = {no_limit, no_limit, no_limit};
  std::string piped[3];   // what came through them
  bool in_files[3] = {};  // outputs kept in `files`
  int events = -1;        // under job control: wait statuses from the shell
  int commands = -1;      // under job control: 'f' or 'b' to the shell
  std::string event_bytes;
  std::deque<int> changes;  // statuses from the shell that next_event() has not taken
  bool ended = false;
  bool held = false;  // stopped under ptrace, at its start or by step_until()
  int wstatus = 0;
  std::optional<TempDir> files;  // standard input beyond a pipe, standard output and error
  std::string screen;

  ~State() {
    if (pid > 0 && !ended) kill(pid, SIGKILL);
    if (shell > 0) {
      kill(shell, SIGKILL);
      waitpid(shell, nullptr, 0);
    } else if (pid > 0 && !ended && !job) {
      waitpid(pid, nullptr, 0);
    }
    for (int* fd : {&pidfd, &master, &input, &readers[1], &readers[2], &events, &commands})
      close_fd(*fd);
  }

  void start(const Command& command, const TerminalSize* size);
  int input_from_bytes(const std::string& bytes);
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
  // Ends a job at once: the shell goes, and the job with it (it dies with its parent).
  void kill_job() {
    if (!ended && pid > 0) kill(pid, SIGKILL);
    if (shell > 0) {
      kill(shell, SIGKILL);
      waitpid(shell, nullptr, 0);
      shell = -1;
    }
    if (!ended) reap(SIGKILL);
  }
  // What read_until() watches: the terminal, or else standard output through a pipe.
  const std::string& shown() const { return master >= 0 ? screen : piped[1]; }
  bool shown_open() const { return master >= 0 ? terminal_open : readers[1] >= 0; }

  // Waits up to `wait` for anything from the child or `extra`, takes everything there is
  // (what the terminal shows, what the pipes bring, what the shell tells), and returns
  // whether anything came.
  bool pump(milliseconds wait, pollfd* extra = nullptr) {
    enum Source { terminal_source, out_source, err_source, event_source, extra_source };
    pollfd fds[5];
    Source sources[5];
    nfds_t count = 0;
    auto watch = [&](int fd, short what, Source source) {
      fds[count] = {fd, what, 0};
      sources[count++] = source;
    };
    if (master >= 0 && terminal_open) watch(master, POLLIN, terminal_source);
    if (readers[1] >= 0) watch(readers[1], POLLIN, out_source);
    if (readers[2] >= 0) watch(readers[2], POLLIN, err_source);
    if (events >= 0) watch(events, POLLIN, event_source);
    if (extra) {
      watch(extra->fd, extra->events, extra_source);
      extra->revents = 0;
    }
    if (poll(fds, count, int(wait.count())) <= 0) return false;
    bool came = false;
    for (nfds_t i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      switch (sources[i]) {
        case terminal_source:
          came |= read_terminal();
          break;
        case out_source:
          came |= read_pipe(1);
          break;
        case err_source:
          came |= read_pipe(2);
          break;
        case event_source:
          came |= read_events();
          break;
        case extra_source:
          extra->revents = fds[i].revents;
          came = true;
          break;
      }
    }
    return came;
  }

  bool read_terminal() {
    bool at_end = false;
    bool came = take_available(master, screen, no_limit, at_end);
    if (at_end) terminal_open = false;  // nobody holds the other side any more
    return came || at_end;
  }

  bool read_pipe(int stream) {
    bool at_end = false;
    bool came = take_available(readers[stream], piped[stream], read_limits[stream], at_end);
    if (at_end) close_fd(readers[stream]);
    return came || at_end;
  }

  bool read_events() {
    bool at_end = false;
    bool came = take_available(events, event_bytes, no_limit, at_end);
    if (at_end) close_fd(events);
    while (event_bytes.size() >= sizeof(int)) {
      int status = 0;
      std::memcpy(&status, event_bytes.data(), sizeof status);
      event_bytes.erase(0, sizeof status);
      take_change(status);
    }
    if (events < 0 && !ended) {
      // The shell is gone without telling the end of the job.
      ADD_FAILURE() << "the shell of " << name << " ended before it";
      kill_job();
    }
    return came || at_end;
  }

  void take_change(int status) {
    changes.push_back(status);
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      reap(status);
      // The shell ends right after it told the end.
      if (shell > 0) waitpid(shell, nullptr, 0);
      shell = -1;
    }
  }

  // Waits up to `wait` for the end, taking what it shows meanwhile; true when it ended.
  bool wait_for_end(milliseconds wait) {
    release();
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
    while ((terminal_open || readers[1] >= 0 || readers[2] >= 0) && Clock::now() < last) {
      if (!pump(milliseconds(200))) break;
    }
    return true;
  }

  // Writes all of `bytes` to the terminal or a held standard input, taking what the child
  // shows meanwhile so that neither side can block the other.
  void write_all(int fd, std::string_view bytes) {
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
        ADD_FAILURE() << name << " took no more input within 60 s; " << bytes.size()
                      << " bytes left";
        return;
      }
      pollfd room{fd, POLLOUT, 0};
      pump(milliseconds(1000), &room);
    }
  }

  // Tells the shell of a job how to go on after a stop: 'f' in the foreground, 'b' in the
  // background.
  void tell_shell(char word) {
    if (commands < 0 || write_without_pipe_signal(commands, &word, 1) != 1)
      ADD_FAILURE() << "the shell of " << name << " is gone";
  }
};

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

void Process::State::start(const Command& command, const TerminalSize* size) {
  std::string path = command.body ? std::string() : find_program(command.program);
  name = command.argv0.empty() ? fs::path(command.program).filename().string() : command.argv0;
  if (name.empty()) name = "child";
  job = command.job_control;
  auto not_started = [&](const std::string& why) {
    ADD_FAILURE() << "cannot start " << (command.body ? name : command.program) << ": " << why;
    ended = true;
    wstatus = 127 << 8;
  };
  if (path.empty() && !command.body)
    return not_started("not found (bash scripts/deps installs what is missing)");
  if (job && (!size || command.traced))
    return not_started("job control needs a terminal, and goes without `traced`");

  // Everything the child needs is made here: after fork it may only call what is safe
  // in a copy of a process that may have had other threads.
  // What exec needs, made only for a program: a body runs in the forked copy of this
  // process as it is, and whatever is made here for nothing would look lost there.
  std::vector<std::string> words, environment;
  std::vector<char*> argv, envp;
  if (!command.body) {
    // Windows programs run under wine through scripts/wine-tool, which takes the
    // program's path and argument 0 first.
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
  const char* cwd = command.cwd.c_str();

  char slave_name[128] = "";
  int slave = -1;
  if (size) {
    master = above_standard(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, slave_name, sizeof slave_name) != 0)
      throw std::runtime_error("cannot open a pseudo-terminal");
    struct winsize window = {size->rows, size->columns, 0, 0};
    ioctl(master, TIOCSWINSZ, &window);
    slave = above_standard(open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (slave < 0) throw std::runtime_error("cannot open the terminal's other side");
    set_non_blocking(master);
    terminal_open = true;
  }

  // What becomes descriptor 0, 1 and 2 of the child (-1: closed); the test closes its
  // copies once the child has them.
  int child_end[3] = {-1, -1, -1};
  auto close_child_ends = [&] {
    for (int& fd : child_end) {
      if (fd != slave) close_fd(fd);
    }
    close_fd(slave);
  };
  const Stream* streams[3] = {&command.in, &command.out, &command.err};
  for (int i = 0; i < 3; ++i) {
    const Stream& stream = *streams[i];
    int fd = -1;
    switch (stream.kind) {
      case Stream::Kind::usual:
        if (slave >= 0) {
          fd = slave;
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
          int error = errno;
          close_child_ends();
          return not_started(stream.path.string() + ": " + errno_text(error));
        }
        break;
      case Stream::Kind::descriptor:
        fd = fcntl(stream.fd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
          int error = errno;
          close_child_ends();
          return not_started("descriptor " + std::to_string(stream.fd) + ": " + errno_text(error));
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
        }
        break;
      }
      case Stream::Kind::closed:
        break;
      case Stream::Kind::terminal_read_only:
        if (slave < 0) {
          close_child_ends();
          return not_started("a read-only terminal needs a terminal");
        }
        fd = open(slave_name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
        break;
    }
    child_end[i] = above_standard(fd);
  }

  int report[2], to_test[2] = {-1, -1}, to_shell[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (job && (pipe2(to_test, O_CLOEXEC) != 0 || pipe2(to_shell, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  for (int* fd : {&report[0], &report[1], &to_test[0], &to_test[1], &to_shell[0], &to_shell[1]})
    *fd = above_standard(*fd);
  // The test's own ends, which the child does not keep.
  const int test_ends[] = {master,    input,      readers[1], readers[2],
                           report[0], to_test[0], to_shell[1]};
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
    if (slave >= 0 && (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0)) fail(terminal_step);
    for (int i = 0; i < 3; ++i) {
      if (child_end[i] >= 0 ? dup2(child_end[i], i) < 0 : close(i) != 0 && errno != EBADF)
        fail(descriptors_step);
    }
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
    if (*cwd && chdir(cwd) != 0) fail(folder_step);
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      fail(nobody_step);
    // It dies with the test (set after any change of user, which clears it).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);

    // The program itself, or the body, with the signals it is to find ignored.
    auto become_program = [&] {
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      for (int number : command.ignored_signals) sigaction(number, &ignore, nullptr);
      if (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) fail(trace_step);
      if (command.body) {
        for (int fd : {child_end[0], child_end[1], child_end[2], slave, report[1]}) {
          if (fd > 2) close(fd);
        }
        _exit(command.body());
      }
      execve(path.c_str(), argv.data(), envp.data());
      fail(exec_step);
    };
    if (!job) become_program();

    // The shell: it leads the session, starts the job in a process group of its own in
    // the foreground, and tells the test every change of the job. While the job is stopped
    // it holds the terminal, until the test says how the job goes on.
    const int shell_ignores[] = {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT};
    struct sigaction ignore = {}, job_actions[std::size(shell_ignores)];
    ignore.sa_handler = SIG_IGN;
    for (std::size_t i = 0; i < std::size(shell_ignores); ++i)
      sigaction(shell_ignores[i], &ignore, &job_actions[i]);
    const pid_t shell_pid = getpid();
    pid_t job_pid = fork();
    if (job_pid < 0) fail(job_step);
    if (job_pid == 0) {
      setpgid(0, 0);
      tcsetpgrp(slave, getpid());
      for (std::size_t i = 0; i < std::size(shell_ignores); ++i)
        sigaction(shell_ignores[i], &job_actions[i], nullptr);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != shell_pid) _exit(127);
      close(to_test[1]);
      close(to_shell[0]);
      become_program();
    }
    setpgid(job_pid, job_pid);
    close(report[1]);
    if (write(to_test[1], &job_pid, sizeof job_pid) != ssize_t(sizeof job_pid)) _exit(1);
    for (;;) {
      int status = 0;
      if (waitpid(job_pid, &status, WUNTRACED) < 0) {
        if (errno == EINTR) continue;
        _exit(1);
      }
      if (WIFSTOPPED(status)) tcsetpgrp(slave, getpgrp());
      if (write(to_test[1], &status, sizeof status) != ssize_t(sizeof status)) _exit(1);
      if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
      if (WIFSTOPPED(status)) {
        char word = 0;
        ssize_t n;
        do {
          n = read(to_shell[0], &word, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) _exit(1);
        if (word == 'f') tcsetpgrp(slave, job_pid);
        kill(-job_pid, SIGCONT);
        // Told here rather than taken from waitpid(): a job that stops again at once
        // (in the background, say) leaves waitpid() only the newer stop.
        if (write(to_test[1], &continued_status, sizeof continued_status) !=
            ssize_t(sizeof continued_status))
          _exit(1);
      }
    }
  }

  close(report[1]);
  close_child_ends();
  close_fd(to_test[1]);
  close_fd(to_shell[0]);
  events = to_test[0];
  commands = to_shell[1];
  // A reader that stops before the first byte.
  for (int i : {1, 2}) {
    if (read_limits[i] == 0) close_fd(readers[i]);
  }
  StartFailure failure{};
  ssize_t got;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (!job) pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (got == ssize_t(sizeof failure)) {
    int status = 0;
    if (job) kill(pid, SIGKILL);  // the shell, whose job could not start
    waitpid(pid, &status, 0);
    close_fd(events);
    close_fd(commands);
    reap(job ? 127 << 8 : status);
    ADD_FAILURE() << "cannot start " << (command.body ? name : path) << ": cannot "
                  << start_steps[failure.step] << ": " << errno_text(failure.error);
    return;
  }
  if (job) {
    pid_t job_pid = -1;
    do {
      got = read(events, &job_pid, sizeof job_pid);
    } while (got < 0 && errno == EINTR);
    shell = pid;
    pid = job_pid;
    if (got != ssize_t(sizeof job_pid)) {
      pid = -1;
      ADD_FAILURE() << "cannot start " << name << ": its shell did not start it";
      kill_job();
      return;
    }
    set_non_blocking(events);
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
  if (input >= 0 && !command.input.empty()) write_all(input, command.input);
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
  close_input();
  if (!s.wait_for_end(limit)) {
    if (s.job) {
      s.kill_job();
    } else {
      kill(s.pid, SIGKILL);
      int status = 0;
      waitpid(s.pid, &status, 0);
      s.reap(status);
    }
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
  if (s.job) {
    // The shell tells the stop among the other changes; this one is taken here.
    auto deadline = Clock::now() + std::chrono::seconds(60);
    std::size_t seen = s.changes.size();
    while (!s.ended && Clock::now() < deadline) {
      for (std::size_t i = seen; i < s.changes.size(); ++i) {
        if (WIFSTOPPED(s.changes[i])) {
          s.changes.erase(s.changes.begin() + std::ptrdiff_t(i));
          return true;
        }
      }
      seen = s.changes.size();
      s.pump(milliseconds(1000));
    }
    return false;
  }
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
  } else if (s.job) {
    s.tell_shell('f');
  } else {
    kill(s.pid, SIGCONT);
  }
}

void Process::resume_in_background() {
  State& s = *state_;
  if (!s.job) {
    ADD_FAILURE() << "resume_in_background() needs a command started with `job_control`";
    return;
  }
  if (!s.ended) s.tell_shell('b');
}

std::string Process::next_event(milliseconds limit) {
  State& s = *state_;
  if (!s.job) {
    ADD_FAILURE() << "next_event() needs a command started with `job_control`";
    return {};
  }
  auto deadline = Clock::now() + limit;
  while (s.changes.empty()) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (s.events < 0 || left.count() <= 0) return {};
    s.pump(std::min(left, milliseconds(1000)));
  }
  int status = s.changes.front();
  s.changes.pop_front();
  return describe_change(status);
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

struct termios Process::terminal_mode() const {
  struct termios mode = {};
  if (state_->master < 0 || tcgetattr(state_->master, &mode) != 0)
    ADD_FAILURE() << state_->name << " has no terminal whose mode could be read";
  return mode;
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
  int fd = s.master >= 0 ? s.master : s.input;
  if (fd < 0) {
    ADD_FAILURE() << "cannot write to " << s.name << ": it has no terminal and no held input";
    return;
  }
  s.write_all(fd, keys);
}

void Process::close_input() { close_fd(state_->input); }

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
    s.pump(milliseconds(2));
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
    s.pump(milliseconds(2));
    if (s.wait_for_end(milliseconds(0))) return false;
    if (blocked_reading_input(s.pid)) return true;
    if (Clock::now() > deadline) {
      ADD_FAILURE() << s.name << " did not wait for keys within "
                    << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s";
      return false;
    }
  }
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
