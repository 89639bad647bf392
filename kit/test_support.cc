#include "kit/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

extern char** environ;

namespace kit::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kit-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests make folders unwritable on purpose; give the rights back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string tool_path(std::string_view tool) {
  const char* dir = std::getenv("KIT_BIN_DIR");
  return std::string(dir && *dir ? dir : KIT_BIN_DIR) + "/" + std::string(tool);
}

ToolRun run_tool(std::string_view tool, const std::vector<std::string>& args,
                 std::string_view input, const std::filesystem::path& cwd, std::string_view argv0) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
    posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::string path = tool_path(tool);
  std::vector<std::string> words;
  words.emplace_back(argv0.empty() ? tool : argv0);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + path);
  }

  // Feed standard input and drain both outputs together, so neither side can block.
  ToolRun run;
  std::size_t written = 0;
  fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                     {err_open ? err_pipe[0] : -1, POLLIN, 0},
                     {in_pipe[1], POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) continue;
    char chunk[65536];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        (i == 0 ? run.out : run.err).append(chunk, std::size_t(n));
      } else {
        (i == 0 ? out_open : err_open) = false;
      }
    }
    if (in_pipe[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
      if (n > 0) written += std::size_t(n);
      if (n < 0 || written == input.size()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
  }
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);

  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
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
