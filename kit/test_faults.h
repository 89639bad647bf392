// Helpers for end-to-end fault tests: a tool run as a child process that a test can hold
// in the middle of a read, by stepping it through its system calls under ptrace; run as
// user nobody, and bound in time; and a small disk of its own for a file system that fills
// up.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/test_support.h"

namespace kit::testing {

namespace fault_files = std::filesystem;

/// For a process started with `traced`: lets it run one system call at a time until
/// `condition` holds between two calls; it is then held there until resume(). Returns
/// false when it ended first, or when `limit` passed.
inline bool step_until(Process& process, const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = default_time_limit) {
  using Clock = std::chrono::steady_clock;
  if (!process.held()) {
    ADD_FAILURE() << "step_until() needs a command started with `traced`";
    return false;
  }
  const pid_t pid = process.pid();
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
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(long(pass_on))) != 0) break;
    pass_on = 0;
    int status = 0;
    pid_t got = 0;
    while ((got = waitpid(pid, &status, WNOHANG)) == 0) {
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) break;
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
      timespec timeout{seconds.count(), long(nanoseconds.count())};
      sigtimedwait(&child_signal, nullptr, &timeout);
    }
    if (got != pid) {
      ADD_FAILURE() << process.name() << " did not reach the awaited point within "
                    << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
                    << " s and was killed";
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
      }
      process.ended_while_held(status);
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      process.ended_while_held(status);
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

// A tool run as a separate process that the test can hold, change the world under, and
// let go on: standard output and error are kept, standard input is empty, and the run is
// bounded in time so that a hang fails the test instead of stalling it. The tool is
// started held at its first instruction, so that the test can take it through its system
// calls one by one (stop_mid_read); it goes on by itself at the first other call.
class Child {
 public:
  // As root, `as_nobody` runs the tool as user nobody, for whom permissions still count.
  Child(std::string_view tool, const std::vector<std::string>& args, const fault_files::path& cwd,
        bool as_nobody = false)
      : process_(command(tool, args, cwd, as_nobody)) {}

  pid_t pid() const { return process_.pid(); }

  // Waits for the end; a run longer than `limit` is killed and reported as a hang.
  ToolRun finish(std::chrono::seconds limit = std::chrono::seconds(300)) {
    return process_.finish(limit);
  }

  // Holds the tool between two system calls while it has read some but not all of
  // `input` (the file's length when the tool opened it is `size`). Returns false when the
  // tool ended first.
  bool stop_mid_read(const fault_files::path& input, std::int64_t size) {
    fault_files::path wanted = fault_files::canonical(input);
    return step_until(process_, [&] {
      std::int64_t position = read_position(wanted);
      return position > 0 && position < size;
    });
  }

  // Lets a held tool go on.
  void resume() { process_.resume(); }

 private:
  static Command command(std::string_view tool, const std::vector<std::string>& args,
                         const fault_files::path& cwd, bool as_nobody) {
    Command c;
    c.program = tool_path(tool);
    c.argv0 = std::string(tool);
    c.args = args;
    c.cwd = cwd;
    c.as_nobody = as_nobody;
    c.traced = true;
    return c;
  }

  // How far the tool has read `file`, from /proc; -1 while it has no such file open.
  std::int64_t read_position(const fault_files::path& file) const {
    std::error_code error;
    fault_files::path proc = fault_files::path("/proc") / std::to_string(pid());
    for (const auto& entry : fault_files::directory_iterator(proc / "fd", error)) {
      std::error_code link_error;
      fault_files::path target = fault_files::read_symlink(entry.path(), link_error);
      if (link_error || target != file) continue;
      std::ifstream info(proc / "fdinfo" / entry.path().filename());
      std::string key;
      std::int64_t position = -1;
      if (info >> key >> position && key == "pos:") return position;
    }
    return -1;
  }

  Process process_;
};

// An input long enough that the test can stop the tool halfway through reading it.
inline constexpr std::int64_t long_input_size = std::int64_t(32) << 20;

inline bool running_as_root() { return geteuid() == 0; }

// As root, the tests of permissions run the tool as user nobody, who must be able to
// reach the built program (a build under a private home folder is out of reach).
inline bool nobody_can_run(std::string_view tool) {
  if (!running_as_root()) return true;
  std::string program = tool_path(tool);
  Command probe;
  probe.as_nobody = true;
  probe.body = [&program] { return access(program.c_str(), X_OK) == 0 ? 0 : 1; };
  return run_program(probe).status == 0;
}

// A folder that user nobody may enter and read (test folders are private to their owner).
inline void open_to_everyone(const fault_files::path& folder) {
  fault_files::permissions(folder, fault_files::perms::all, fault_files::perm_options::replace);
}

// A user other than root, for the faults that another user brings about (a link planted
// in a shared folder, a reader of someone else's files) or that only a user meets (a
// group that is not the user's own): the ids, and the groups it is a member of besides.
struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups = {};
};

// Turns the calling process, a child of the test run as root, into `user`.
inline bool become(const User& user) {
  if (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 ||
      setuid(user.uid) != 0)
    return false;
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a change of user clears it
  return true;
}

// A child of the test that works as `user` (see Command::body); its exit status is what
// `work` returns, 126 when it cannot become the user.
inline Command as_user(const User& user, std::function<int()> work) {
  Command command;
  command.body = [user, work = std::move(work)] { return become(user) ? work() : 126; };
  return command;
}

// A built program run as `user` with its bare name as argument 0, the given arguments,
// and an empty standard input.
inline Command tool_as_user(const User& user, std::string_view tool,
                            const std::vector<std::string>& args, const fault_files::path& cwd) {
  // Made before the fork: the child only becomes the user and starts the program.
  auto words = std::make_shared<std::vector<std::string>>();
  words->push_back(tool_path(tool));
  words->push_back(std::string(tool));
  words->insert(words->end(), args.begin(), args.end());
  auto argv = std::make_shared<std::vector<char*>>();
  for (std::size_t i = 1; i < words->size(); ++i) argv->push_back((*words)[i].data());
  argv->push_back(nullptr);
  Command command = as_user(user, [words, argv] {
    execv(words->front().c_str(), argv->data());
    return 127;
  });
  command.cwd = cwd;
  return command;
}

// Whether `user` may start the built program (a build under a private home folder is out
// of reach).
inline bool user_can_run(const User& user, std::string_view tool) {
  std::string program = tool_path(tool);
  return run_program(as_user(user, [program] {
           return access(program.c_str(), X_OK) == 0 ? 0 : 1;
         })).status == 0;
}

// Whether `user` may open `path` with `flags` (O_RDONLY, O_RDWR...): "" when it may, else
// the system's reason.
inline std::string open_as(const User& user, const fault_files::path& path, int flags) {
  Command command = as_user(user, [path, flags] {
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) return 0;
    std::string reason = std::strerror(errno);
    return write(1, reason.data(), reason.size()) == ssize_t(reason.size()) ? 1 : 2;
  });
  command.out = Stream::pipe();
  return run_program(command).out;
}

// What a test checks of every file afterwards: the bytes (where a link leads, for a
// link), the permission bits, the owner and the group.
struct FileState {
  std::string bytes;
  unsigned mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool link = false;
  bool operator==(const FileState&) const = default;
};

inline void PrintTo(const FileState& file, std::ostream* out) {
  *out << (file.link ? "link to \"" : "\"") << file.bytes.substr(0, 80)
       << (file.bytes.size() > 80 ? "...\"" : "\"") << " mode 0" << std::oct << file.mode
       << std::dec << " " << file.uid << ":" << file.gid;
}

inline FileState file_state(const fault_files::path& path) {
  struct stat info;
  FileState file;
  if (lstat(path.c_str(), &info) != 0) {
    ADD_FAILURE() << path << " is missing";
    return file;
  }
  file.link = S_ISLNK(info.st_mode);
  file.bytes = file.link ? fault_files::read_symlink(path).string() : read_file(path);
  file.mode = info.st_mode & 07777;
  if (file.link) file.mode = 0;  // a link's own permission bits are never used
  file.uid = info.st_uid;
  file.gid = info.st_gid;
  return file;
}

// Every entry of a folder (not below it), links not followed.
inline std::map<std::string, FileState> file_states(const fault_files::path& folder) {
  std::map<std::string, FileState> files;
  for (const std::string& name : names_in(folder)) files[name] = file_state(folder / name);
  return files;
}

// Sets a file's permission bits, owner and group.
inline void set_owner(const fault_files::path& path, unsigned mode, uid_t uid, gid_t gid) {
  EXPECT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
  if (!fault_files::is_symlink(path)) {
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
  }
}

// A file mounted over another one's name (a bind mount of a single file, as containers
// give them); unmounted at the end. Mounting needs root: mounted() tells whether it was
// done, and why_not() why not.
class BindMount {
 public:
  BindMount(const fault_files::path& file, const fault_files::path& over) : point_(over) {
    if (!running_as_root()) {
      why_not_ = "mounting a file needs root";
    } else if (mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_not_ = std::string("mounting a file is not permitted here: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~BindMount() {
    if (mounted_) umount2(point_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  fault_files::path point_;
  bool mounted_ = false;
  std::string why_not_;
};

// A small file system of its own, for a disk that fills up; unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const fault_files::path& where, std::size_t bytes) : where_(where) {
    fault_files::create_directories(where_);
    std::string options = "size=" + std::to_string(bytes);
    mounted_ =
        running_as_root() && mount("faults", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fault_files::path where_;
  bool mounted_ = false;
};

}  // namespace kit::testing
