// Helpers for end-to-end fault tests, built on the tracing layer (kit/test_tracing.h): a
// tool run as a child process that a test can hold in the middle of a read; runs as user
// nobody or as another user; what a test checks of a file afterwards; and a small disk of
// its own for a file system that fills up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kit/test_files.h"
#include "kit/test_process.h"
#include "kit/test_tracing.h"

namespace kit::testing {

/// A tool run as a separate process that the test can hold, change the world under, and
/// let go on: standard output and error are kept, standard input is empty, and the run is
/// bounded in time so that a hang fails the test instead of stalling it. The tool is
/// started held at its first instruction, so that the test can take it through its system
/// calls one by one (stop_mid_read); it goes on by itself at the first other call.
class Child {
 public:
  /// As root, `as_nobody` runs the tool as user nobody, for whom permissions still count.
  Child(std::string_view tool, const std::vector<std::string>& args,
        const std::filesystem::path& cwd, bool as_nobody = false);

  pid_t pid() const { return process_.pid(); }

  /// Waits for the end; a run longer than `limit` is killed and reported as a hang.
  ToolRun finish(std::chrono::seconds limit = std::chrono::seconds(300)) {
    return process_.finish(limit);
  }

  /// Holds the tool between two system calls while it has read some but not all of
  /// `input` (the file's length when the tool opened it is `size`). Returns false when the
  /// tool ended first.
  bool stop_mid_read(const std::filesystem::path& input, std::int64_t size);

  /// Lets a held tool go on.
  void resume() { process_.resume(); }

 private:
  /// How far the tool has read `file`, from /proc; -1 while it has no such file open.
  std::int64_t read_position(const std::filesystem::path& file) const;

  TracedProcess process_;
};

/// An input long enough that the test can stop the tool halfway through reading it.
inline constexpr std::int64_t long_input_size = std::int64_t(32) << 20;

bool running_as_root();

/// As root, the tests of permissions run the tool as user nobody, who must be able to
/// reach the built program (a build under a private home folder is out of reach).
bool nobody_can_run(std::string_view tool);

/// A folder that user nobody may enter and read (test folders are private to their owner).
void open_to_everyone(const std::filesystem::path& folder);

/// A user other than root, for the faults that another user brings about (a link planted
/// in a shared folder, a reader of someone else's files) or that only a user meets (a
/// group that is not the user's own): the ids, and the groups it is a member of besides.
struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups = {};
};

/// Turns the calling process, a child of the test run as root, into `user`.
bool become(const User& user);

/// A child of the test that works as `user` (see Command::body); its exit status is what
/// `work` returns, 126 when it cannot become the user.
Command as_user(const User& user, std::function<int()> work);

/// A built program run as `user` with its bare name as argument 0, the given arguments,
/// and an empty standard input.
Command tool_as_user(const User& user, std::string_view tool, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd);

/// Whether `user` may start the built program (a build under a private home folder is out
/// of reach).
bool user_can_run(const User& user, std::string_view tool);

/// Whether `user` may open `path` with `flags` (O_RDONLY, O_RDWR...): "" when it may, else
/// the system's reason.
std::string open_as(const User& user, const std::filesystem::path& path, int flags);

/// What a test checks of every file afterwards: the bytes (where a link leads, for a
/// link), the permission bits, the owner and the group.
struct FileState {
  std::string bytes;
  unsigned mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool link = false;
  bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& file, std::ostream* out);

FileState file_state(const std::filesystem::path& path);

/// Every entry of a folder (not below it), links not followed.
std::map<std::string, FileState> file_states(const std::filesystem::path& folder);

/// Sets a file's permission bits, owner and group.
void set_owner(const std::filesystem::path& path, unsigned mode, uid_t uid, gid_t gid);

/// A file mounted over another one's name (a bind mount of a single file, as containers
/// give them); unmounted at the end. Mounting needs root: mounted() tells whether it was
/// done, and why_not() why not.
class BindMount {
 public:
  BindMount(const std::filesystem::path& file, const std::filesystem::path& over);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path point_;
  bool mounted_ = false;
  std::string why_not_;
};

/// A small file system of its own, for a disk that fills up; unmounted at the end.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& where, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

}  // namespace kit::testing
