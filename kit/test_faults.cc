/*
 * Gives the fault tests ways to run built tools as another user, to halt a tool part way through
 * reading a file, to record a file's bytes, mode and owner, and to lay a file or a small tmpfs
 * over a path. Child wraps a Process made by traced_tool and learns its file offset from the /proc
 * fd links and fdinfo. as_user is the shared base: tool_as_user, user_can_run and open_as each
 * hand it work that runs in the child only after become() has switched identity. BindMount and
 * SmallDisk need root, record whether mounting worked, and undo it on destruction.
 */
#include "kit/test_faults.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace kit::testing {

namespace fs = std::filesystem;

namespace {

Command traced_tool(std::string_view tool, const std::vector<std::string>& args,
                    const fs::path& cwd, bool as_nobody) {
  Command command;
  command.program = tool_path(tool);
  command.argv0 = std::string(tool);
  command.args = args;
  command.cwd = cwd;
  command.as_nobody = as_nobody;
  return command;
}

}  // namespace

Child::Child(std::string_view tool, const std::vector<std::string>& args, const fs::path& cwd,
             bool as_nobody)
    : process_(traced_tool(tool, args, cwd, as_nobody)) {}

// Steps the process until its offset in the file lies strictly between 0 and size, so some but not
// all of it has been read. For example, with size 100, offset 40 stops it, while 0 or 100 keep
// stepping. canonical makes the path comparable with the /proc link targets.
bool Child::stop_mid_read(const fs::path& input, std::int64_t size) {
  fs::path wanted = fs::canonical(input);
  return step_until(process_, [&] {
    std::int64_t position = read_position(wanted);
    return position > 0 && position < size;
  });
}

// Looks for an open descriptor whose link target equals `file` exactly, then reads the first
// fdinfo field, "pos:" and the offset. Returns -1 when nothing matches or the directory cannot be
// read.
std::int64_t Child::read_position(const fs::path& file) const {
  std::error_code error;
  fs::path proc = fs::path("/proc") / std::to_string(pid());
  for (const auto& entry : fs::directory_iterator(proc / "fd", error)) {
    std::error_code link_error;
    fs::path target = fs::read_symlink(entry.path(), link_error);
    if (link_error || target != file) continue;
    std::ifstream info(proc / "fdinfo" / entry.path().filename());
    std::string key;
    std::int64_t position = -1;
    if (info >> key >> position && key == "pos:") return position;
  }
  return -1;
}

bool running_as_root() { return geteuid() == 0; }

// Without root the tests already run unprivileged, so the answer is yes. As root, a child switched
// to nobody checks whether it may execute the tool.
bool nobody_can_run(std::string_view tool) {
  if (!running_as_root()) return true;
  std::string program = tool_path(tool);
  Command probe;
  probe.as_nobody = true;
  probe.body = [&program] { return access(program.c_str(), X_OK) == 0 ? 0 : 1; };
  return run_program(probe).status == 0;
}

void open_to_everyone(const fs::path& folder) {
  fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
}

bool become(const User& user) {
  // Groups and gid are set before uid, because once setuid drops root they can no longer be
  // changed. Stops at the first failure.
  if (setgroups(user.groups.size(), user.groups.data()) != 0 || setgid(user.gid) != 0 ||
      setuid(user.uid) != 0)
    return false;
  prctl(PR_SET_PDEATHSIG, SIGKILL);  // a change of user clears it
  return true;
}

Command as_user(const User& user, std::function<int()> work) {
  Command command;
  // 126 marks a failed switch of user, kept apart from the status the work itself returns.
  command.body = [user, work = std::move(work)] { return become(user) ? work() : 126; };
  return command;
}

Command tool_as_user(const User& user, std::string_view tool, const std::vector<std::string>& args,
                     const fs::path& cwd) {
  // Made before the fork: the child only becomes the user and starts the program.
  auto words = std::make_shared<std::vector<std::string>>();
  words->push_back(tool_path(tool));
  words->push_back(std::string(tool));
  words->insert(words->end(), args.begin(), args.end());
  auto argv = std::make_shared<std::vector<char*>>();
  // argv starts at the second word, so the program sees the bare tool name while execv gets the
  // full path. The pointers stay valid because the lambda shares both vectors.
  for (std::size_t i = 1; i < words->size(); ++i) argv->push_back((*words)[i].data());
  argv->push_back(nullptr);
  Command command = as_user(user, [words, argv] {
    execv(words->front().c_str(), argv->data());
    // Reached only when execv fails.
    return 127;
  });
  command.cwd = cwd;
  return command;
}

bool user_can_run(const User& user, std::string_view tool) {
  std::string program = tool_path(tool);
  return run_program(as_user(user, [program] {
           return access(program.c_str(), X_OK) == 0 ? 0 : 1;
         })).status == 0;
}

void PrintTo(const FileState& file, std::ostream* out) {
  *out << (file.link ? "link to \"" : "\"") << file.bytes.substr(0, 80)
       << (file.bytes.size() > 80 ? "...\"" : "\"") << " mode 0" << std::oct << file.mode
       << std::dec << " " << file.uid << ":" << file.gid;
}

FileState file_state(const fs::path& path) {
  struct stat info;
  FileState file;
  if (lstat(path.c_str(), &info) != 0) {
    ADD_FAILURE() << path << " is missing";
    return file;
  }
  file.link = S_ISLNK(info.st_mode);
  file.bytes = file.link ? fs::read_symlink(path).string() : read_file(path);
  // Keeps the setuid, setgid and sticky bits along with the permissions, but not the file type.
  file.mode = info.st_mode & 07777;
  if (file.link) file.mode = 0;  // a link's own permission bits are never used
  file.uid = info.st_uid;
  file.gid = info.st_gid;
  return file;
}

std::map<std::string, FileState> file_states(const fs::path& folder) {
  std::map<std::string, FileState> files;
  for (const std::string& name : names_in(folder)) files[name] = file_state(folder / name);
  return files;
}

std::string open_as(const User& user, const fs::path& path, int flags) {
  Command command = as_user(user, [path, flags] {
    int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) return 0;
    std::string reason = std::strerror(errno);
    // The child writes the error text to its piped standard output, which the caller returns, so
    // an empty string means the open worked. Status 2 means even that write failed.
    return write(1, reason.data(), reason.size()) == ssize_t(reason.size()) ? 1 : 2;
  });
  command.out = Stream::pipe();
  return run_program(command).out;
}

void set_owner(const fs::path& path, unsigned mode, uid_t uid, gid_t gid) {
  // lchown changes a link itself rather than its target, and chmod is skipped on links because it
  // would follow them.
  EXPECT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
  if (!fs::is_symlink(path)) {
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
  }
}

BindMount::BindMount(const fs::path& file, const fs::path& over) : point_(over) {
  if (!running_as_root()) {
    why_not_ = "mounting a file needs root";
  } else if (mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why_not_ = std::string("mounting a file is not permitted here: ") + std::strerror(errno);
  } else {
    mounted_ = true;
  }
}

BindMount::~BindMount() {
  // MNT_DETACH lets the unmount finish even while something still uses the mount point.
  if (mounted_) umount2(point_.c_str(), MNT_DETACH);
}

SmallDisk::SmallDisk(const fs::path& where, std::size_t bytes) : where_(where) {
  fs::create_directories(where_);
  std::string options = "size=" + std::to_string(bytes);
  // The size option caps the tmpfs at `bytes`. When not root, or when the mount fails, mounted_
  // stays false and the destructor leaves the directory alone.
  mounted_ = running_as_root() && mount("faults", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_) umount2(where_.c_str(), MNT_DETACH);
}

}  // namespace kit::testing
