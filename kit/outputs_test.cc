// Output files are written under a temporary name beside their final one, readable by
// the user alone, and take its place only when complete: an older file of that name stays
// whole until then, and for good when the output fails, its input fails while being read,
// or the program is stopped; a file mounted over the output's name, which no rename can
// replace, takes the complete content only then. The new file keeps the older one's
// permissions, access list and extended attributes and, as far as the user may, its
// owner and group; a link that another user planted in a shared folder is not followed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "kit/console.h"
#include "kit/files.h"
#include "kit/files_internal.h"
#include "kit/test_faults.h"
#include "kit/test_support.h"

namespace kit {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Names = std::set<std::string>;

unsigned permission_bits(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A function of the test run in a forked child that reports on its standard output,
// which the test reads while it runs. Its exit status is what `work` returns.
testing::Command child_running(std::function<int()> work) {
  testing::Command command;
  command.body = std::move(work);
  command.out = testing::Stream::pipe();
  return command;
}

// Reports from the child.
void tell(const std::string& text) {
  if (write(1, text.data(), text.size()) != ssize_t(text.size())) _exit(99);
}

// The folder holds these files, by name, with this content, and no other.
void expect_files(const TempDir& dir, const std::map<std::string, std::string>& files) {
  Names names;
  for (const auto& [name, content] : files) {
    names.insert(name);
    EXPECT_EQ(read_file(dir / name), content) << name;
  }
  EXPECT_EQ(names_in(dir.path()), names);
}

// Tells the failures recorded so far, one a line.
void tell_failures() {
  for (const FileFailure& failure : take_file_failures()) tell(failure.message + "\n");
}

// Opens `path` as the output `number`; false when it cannot.
bool opened_output(const fs::path& path, int number) {
  return file_open(path.string(), FileMode::output, number) == status_ok;
}

const testing::User root_user = {0, 0};
const testing::User planter = {2001, 2001};
const testing::User runner = {2002, 2002};

// A test that stops early leaves no file open for the next one.
class Outputs : public ::testing::Test {
 protected:
  void TearDown() override { close_all_files(); }
};

TEST_F(Outputs, AnOlderFileStaysUntilTheOutputIsComplete) {
  TempDir dir;
  write_file(dir / "out.inc", "older");
  ASSERT_EQ(file_open((dir / "out.inc").string(), FileMode::output, 1), status_ok);
  // Three buffers' worth reach the disk; the last byte waits in the buffer.
  std::string output(3 * file_buffer_size + 1, 'n');
  write_bytes(1, output);
  EXPECT_EQ(read_file(dir / "out.inc"), "older");
  Names names = names_in(dir.path());
  ASSERT_EQ(names.size(), 2u);
  names.erase("out.inc");
  std::string temporary = *names.begin();
  EXPECT_TRUE(temporary.starts_with(".out.inc.")) << temporary;
  EXPECT_EQ(fs::file_size(dir / temporary), 3 * file_buffer_size);

  EXPECT_EQ(file_close(1), status_ok);
  EXPECT_EQ(read_file(dir / "out.inc"), output);
  EXPECT_EQ(names_in(dir.path()), (Names{"out.inc"}));
}

TEST_F(Outputs, TwoOutputsOfOneNameNeverMix) {
  TempDir dir;
  std::string name = (dir / "same.txt").string();
  ASSERT_EQ(file_open(name, FileMode::output, 1), status_ok);
  ASSERT_EQ(file_open(name, FileMode::output, 2), status_ok);
  write_bytes(1, std::string(20000, '1'));
  write_bytes(2, "second");
  EXPECT_EQ(file_close(2), status_ok);
  EXPECT_EQ(read_file(dir / "same.txt"), "second");
  write_bytes(1, "end");
  EXPECT_EQ(file_close(1), status_ok);
  EXPECT_EQ(read_file(dir / "same.txt"), std::string(20000, '1') + "end");
  EXPECT_EQ(names_in(dir.path()), (Names{"same.txt"}));
}

TEST_F(Outputs, PermissionBits) {
  struct Case {
    bool exists;
    unsigned old_bits;
    mode_t umask_bits;
    unsigned expected;
  } cases[] = {
      {true, 0640, 022, 0640}, {true, 0755, 077, 0755}, {true, 0600, 0, 0600},
      {false, 0, 022, 0644},   {false, 0, 027, 0640},   {false, 0, 0, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.exists) + " " + std::to_string(c.old_bits) + " umask " +
                 std::to_string(c.umask_bits));
    TempDir dir;
    fs::path out = dir / "out";
    if (c.exists) {
      write_file(out, "older");
      ASSERT_EQ(chmod(out.c_str(), c.old_bits), 0);
    }
    mode_t previous = umask(c.umask_bits);
    int opened = file_open(out.string(), FileMode::output, 1);
    umask(previous);
    ASSERT_EQ(opened, status_ok);
    write_bytes(1, "new");
    // Until it is complete, the temporary file is the user's alone, whatever it becomes.
    Names names = names_in(dir.path());
    names.erase("out");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(permission_bits(dir / *names.begin()), 0600u);
    EXPECT_EQ(file_close(1), status_ok);
    EXPECT_EQ(read_file(out), "new");
    EXPECT_EQ(permission_bits(out), c.expected);
  }
}

TEST_F(Outputs, ALinkWritesThroughToItsTarget) {
  struct Case {
    std::string link_target;  // as stored in the link a/out; empty: b/target's full path
    bool target_exists;
  } cases[] = {
      {"../b/target", true},
      {"../b/target", false},  // a dangling link creates its target, as open() does
      {"chain", true},         // a/chain is itself a link to ../b/target
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link_target);
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    if (c.target_exists) write_file(dir / "b" / "target", "older");
    fs::create_symlink("../b/target", dir / "a" / "chain");
    fs::path stored = c.link_target.empty() ? dir / "b" / "target" : fs::path(c.link_target);
    fs::create_symlink(stored, dir / "a" / "out");

    ASSERT_EQ(file_open((dir / "a" / "out").string(), FileMode::output, 1), status_ok);
    write_bytes(1, "new");
    if (c.target_exists) {
      EXPECT_EQ(read_file(dir / "b" / "target"), "older");
    }
    EXPECT_EQ(file_close(1), status_ok);

    EXPECT_TRUE(fs::is_symlink(dir / "a" / "out"));
    EXPECT_EQ(fs::read_symlink(dir / "a" / "out"), stored);
    EXPECT_EQ(read_file(dir / "b" / "target"), "new");
    EXPECT_EQ(names_in(dir / "a"), (Names{"chain", "out"}));
    EXPECT_EQ(names_in(dir / "b"), (Names{"target"}));
  }
}

TEST_F(Outputs, DevicesAndPipesAreWrittenDirectly) {
  TempDir dir;
  fs::create_symlink("/dev/null", dir / "null.out");
  ASSERT_EQ(file_open((dir / "null.out").string(), FileMode::output, 1), status_ok);
  write_bytes(1, std::string(50000, 'x'));
  EXPECT_EQ(file_close(1), status_ok);
  EXPECT_EQ(fs::read_symlink(dir / "null.out"), "/dev/null");
  EXPECT_EQ(names_in(dir.path()), (Names{"null.out"}));

  std::string fifo = (dir / "pipe.out").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = read_file(fifo); });
  EXPECT_EQ(file_open(fifo, FileMode::output, 1), status_ok);
  write_bytes(1, std::string(30000, 'p'));
  EXPECT_EQ(file_close(1), status_ok);
  reader.join();
  EXPECT_EQ(received, std::string(30000, 'p'));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(names_in(dir.path()), (Names{"null.out", "pipe.out"}));
}

TEST_F(Outputs, AFileMountedOverTheOutputTakesItsContentOnlyWhenComplete) {
  // work/out.txt is source/older.txt mounted over its name, as containers give single
  // files: no rename can replace it. The output is made complete elsewhere first, beside
  // it or, where its folder takes no new file, in the system's folder for temporary
  // files, and only then copied into it; a run that fails leaves it untouched.
  struct Case {
    std::string what;
    bool locked_folder;  // work/ takes no new file: the run is user 2002's
    bool size_limit;     // writes past 25000 bytes fail (ulimit -f): when the output closes
  } cases[] = {
      {"complete", false, false},
      {"a write that fails", false, true},
      {"complete, its folder taking no new file", true, false},
      {"a write that fails, its folder taking no new file", true, true},
  };
  const std::string output(30000, 'n');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::open_to_everyone(dir.path());
    for (const char* folder : {"source", "work", "tmp"}) fs::create_directory(dir / folder);
    testing::open_to_everyone(dir / "tmp");
    write_file(dir / "source" / "older.txt", "older");
    testing::set_owner(dir / "source" / "older.txt", 0646, 0, 0);
    write_file(dir / "work" / "out.txt", "");
    testing::BindMount mounted(dir / "source" / "older.txt", dir / "work" / "out.txt");
    if (!mounted.mounted()) GTEST_SKIP() << mounted.why_not();
    if (c.locked_folder) testing::set_owner(dir / "work", 0555, 0, 0);
    struct stat before;
    ASSERT_EQ(stat((dir / "source" / "older.txt").c_str(), &before), 0);

    auto work = [&] {
      take_file_failures();
      setenv("TMPDIR", (dir / "tmp").c_str(), 1);
      struct rlimit limit = {25000, RLIM_INFINITY};
      if (c.size_limit && setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
      if (!opened_output(dir / "work" / "out.txt", 1)) {
        tell_failures();
        return 91;
      }
      write_bytes(1, output);
      // Written as far as the buffers go, not yet complete: the older file is as it was,
      // and the temporary file is beside it or in the system's folder for temporary files.
      tell(read_file(dir / "source" / "older.txt") + ", " +
           std::to_string(names_in(dir / "tmp").size()) + " in tmp\n");
      int closed = file_close(1);
      tell_failures();
      return closed;
    };
    testing::ToolRun run = testing::run_program(c.locked_folder ? testing::as_user(runner, work)
                                                                : child_running(work));
    EXPECT_EQ(run.status, c.size_limit ? status_short_write : status_ok);
    std::string before_close = c.locked_folder ? "older, 1 in tmp\n" : "older, 0 in tmp\n";
    EXPECT_EQ(run.out, before_close + (c.size_limit ? "cannot write: File too large\n" : ""));
    EXPECT_EQ(read_file(dir / "source" / "older.txt"), c.size_limit ? "older" : output);
    EXPECT_EQ(read_file(dir / "work" / "out.txt"), c.size_limit ? "older" : output);
    // Still the same file, with its permissions and owner; no temporary file left.
    struct stat after;
    ASSERT_EQ(stat((dir / "source" / "older.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(names_in(dir / "work"), (Names{"out.txt"}));
    EXPECT_EQ(names_in(dir / "source"), (Names{"older.txt"}));
    EXPECT_EQ(names_in(dir / "tmp"), Names{});
  }
}

TEST_F(Outputs, AFailedWriteKeepsTheOlderFile) {
  // Past a file-size limit (ulimit -f) writes fail with EFBIG instead of ending the
  // program; the cut temporary file goes and the older output stays.
  TempDir dir;
  write_file(dir / "out.inc", "older");
  write_file(dir / "other.inc", "other");
  testing::Process child(child_running([&] {
    take_file_failures();
    struct rlimit limit = {10000, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
    if (!opened_output(dir / "out.inc", 1)) return 91;
    write_bytes(1, std::string(30000, 'x'));
    int closed = file_close(1);
    // A later output that fits is written as usual.
    if (!opened_output(dir / "other.inc", 1)) return 92;
    write_bytes(1, "fits");
    if (file_close(1) != status_ok) return 93;
    tell_failures();
    return closed;
  }));
  testing::ToolRun run = child.finish();
  EXPECT_EQ(run.status, status_short_write);
  EXPECT_EQ(run.out, "cannot write: File too large\n");
  expect_files(dir, {{"other.inc", "fits"}, {"out.inc", "older"}});
}

TEST_F(Outputs, UnfinishedOutputsAreRemovedByASignalHandler) {
  TempDir dir;
  write_file(dir / "one.txt", "older one");
  write_file(dir / "two.txt", "older two");
  testing::Process child(child_running([&] {
    // The smallest handler of a fatal signal: remove, then die of the signal.
    signal(SIGTERM, [](int number) {
      remove_unfinished_outputs();
      signal(number, SIG_DFL);
      raise(number);
    });
    if (!opened_output(dir / "one.txt", 1)) return 91;
    if (!opened_output(dir / "two.txt", 2)) return 92;
    std::string block(3 * file_buffer_size, 'x');
    write_bytes(1, block);
    write_bytes(2, block);
    tell("writing\n");
    for (;;) pause();  // in the middle of the outputs when the signal comes
  }));
  ASSERT_TRUE(child.read_until("writing\n"));
  EXPECT_EQ(child.screen(), "writing\n");
  // Both outputs have their temporary files, partly written, beside the older ones.
  EXPECT_EQ(names_in(dir.path()).size(), 4u);
  child.signal(SIGTERM);
  EXPECT_EQ(child.finish().status, 128 + SIGTERM);
  expect_files(dir, {{"one.txt", "older one"}, {"two.txt", "older two"}});
}

TEST_F(Outputs, AnOutputLeftOpenAtTheEndIsUnfinished) {
  TempDir dir;
  write_file(dir / "out.txt", "older");
  testing::Process child(child_running([&] {
    if (!opened_output(dir / "out.txt", 1)) return 91;
    write_bytes(1, "cut");
    std::exit(0);  // without closing it
  }));
  EXPECT_EQ(child.finish().status, 0);
  expect_files(dir, {{"out.txt", "older"}});
}

TEST_F(Outputs, AnOutputWhoseTemporaryFileWasRemovedFails) {
  TempDir dir;
  write_file(dir / "out.txt", "older");
  take_file_failures();
  ASSERT_EQ(file_open((dir / "out.txt").string(), FileMode::output, 1), status_ok);
  write_bytes(1, "new");
  remove_unfinished_outputs();
  EXPECT_NE(file_close(1), status_ok);
  EXPECT_EQ(read_file(dir / "out.txt"), "older");
  auto failures = take_file_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "cannot create: No such file or directory");
}

TEST_F(Outputs, PermissionsOfTheFileAndItsFolder) {
  struct Case {
    std::string what;
    fs::perms folder, file;  // file: none when there is no file yet
    int status;
    std::string failure, content_after;
  } cases[] = {
      // A file the user may not write is not replaced, although its folder would allow it.
      {"read-only file", fs::perms::all,
       fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, status_cannot_open,
       "cannot create: Permission denied\n", "older"},
      // A writable file in a folder where nothing can be created is not written in place,
      // where a failure or an interruption would leave it cut: it stays as it was.
      {"read-only folder",
       fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
           fs::perms::others_exec,
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read |
           fs::perms::others_write,
       status_cannot_open, "cannot create a file beside it: Permission denied\n", "older"},
      {"new file in a read-only folder",
       fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
           fs::perms::others_exec,
       fs::perms::none, status_cannot_open, "cannot create: Permission denied\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::open_to_everyone(dir.path());
    fs::path folder = dir / "folder";
    fs::create_directory(folder);
    if (c.file != fs::perms::none) {
      write_file(folder / "out.txt", "older");
      fs::permissions(folder / "out.txt", c.file);
    }
    fs::permissions(folder, c.folder);
    // As root, the output is tried as user nobody, for whom permissions count.
    testing::Command command = child_running([&] {
      take_file_failures();
      int status = file_open((folder / "out.txt").string(), FileMode::output, 1);
      write_bytes(1, "new");
      file_close(1);
      tell_failures();
      return status;
    });
    command.as_nobody = true;
    testing::ToolRun run = testing::run_program(command);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.failure);
    EXPECT_EQ(names_in(folder), c.file != fs::perms::none ? Names{"out.txt"} : Names{});
    if (c.file != fs::perms::none) {
      EXPECT_EQ(read_file(folder / "out.txt"), c.content_after);
    }
  }
}

TEST_F(Outputs, AnOutputBesideAnInputThatFailedWhileReadIsDiscarded) {
  // The input is cut to 20000 of its 100000 bytes after its first buffer was read.
  enum class Order { input_closed_first, output_closed_first, cut_before_the_output_opens };
  struct Case {
    std::string what;
    FileMode mode;
    Order order;
  } cases[] = {
      {"bytes, input closed first", FileMode::binary, Order::input_closed_first},
      {"bytes, output closed first", FileMode::binary, Order::output_closed_first},
      {"bytes, cut before the output opens", FileMode::binary, Order::cut_before_the_output_opens},
      {"text lines, input closed first", FileMode::input, Order::input_closed_first},
      {"text lines, cut before the output opens", FileMode::input,
       Order::cut_before_the_output_opens},
  };
  std::string lines;
  while (lines.size() < 100000) lines += "a line of the input\r\n";
  lines.resize(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "in.txt", lines);
    write_file(dir / "out.txt", "older");
    take_file_failures();
    ASSERT_EQ(file_open((dir / "in.txt").string(), c.mode, 1), status_ok);
    auto read_some = [&] {
      std::string line;
      unsigned char block[100];
      if (c.mode == FileMode::binary) {
        read_block(1, block);
      } else {
        read_line(1, line);
      }
    };
    auto read_to_the_end = [&] {
      while (!at_end(1)) read_some();
    };
    if (c.order != Order::cut_before_the_output_opens) {
      ASSERT_EQ(file_open((dir / "out.txt").string(), FileMode::output, 2), status_ok);
    }
    read_some();
    fs::resize_file(dir / "in.txt", 20000);
    read_to_the_end();
    if (c.order == Order::cut_before_the_output_opens) {
      ASSERT_EQ(file_open((dir / "out.txt").string(), FileMode::output, 2), status_ok);
    }
    write_bytes(2, "new");
    int closed = status_ok;
    if (c.order == Order::output_closed_first) {
      closed = file_close(2);
      file_close(1);
    } else {
      file_close(1);
      closed = file_close(2);
    }
    EXPECT_EQ(closed, status_short_write);
    EXPECT_EQ(read_file(dir / "out.txt"), "older");
    EXPECT_EQ(names_in(dir.path()), (Names{"in.txt", "out.txt"}));
    auto failures = take_file_failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].name, (dir / "in.txt").string());
    EXPECT_EQ(failures[0].message,
              "changed while being read: it ended after 20000 of 100000 bytes");
  }
}

// Opens, writes and closes one output in a child working as `user`. Its status is
// file_open's, its output the failures told, one a line.
testing::ToolRun write_as(const testing::User& user, const fs::path& name) {
  return testing::run_program(testing::as_user(user, [&] {
    take_file_failures();
    int status = file_open(name.string(), FileMode::output, 1);
    write_bytes(1, "new");
    file_close(1);
    tell_failures();
    return status;
  }));
}

TEST_F(Outputs, ALinkInASharedFolderIsFollowedOnlyAsTheKernelWould) {
  if (!testing::running_as_root()) GTEST_SKIP() << "other users' links need root to be made";
  // shared/out is a link to home/target, the runner's file. A link that another user
  // planted in a sticky folder that everyone may write would lead the runner's output
  // onto any file of the runner's: it is followed only where it belongs to the runner or
  // to the folder's owner, as the kernel's protected-links rule has it.
  struct Case {
    std::string what;
    unsigned folder_mode;
    uid_t folder_owner, link_owner;
    testing::User user;
    bool followed;
    std::string name = "shared/out";  // what the output is opened as
  } cases[] = {
      {"another user's link in a shared folder", 01777, 0, planter.uid, runner, false},
      {"the same, the output opened as root", 01777, 0, planter.uid, root_user, false},
      {"the same, reached through the runner's own link", 01777, 0, planter.uid, runner, false,
       "home/mine"},
      {"the runner's own link in a shared folder", 01777, 0, runner.uid, runner, true},
      {"the folder owner's link in a shared folder", 01777, planter.uid, planter.uid, runner, true},
      {"another user's link in a folder everyone may write, not sticky", 0777, 0, planter.uid,
       runner, true},
      {"another user's link in a sticky folder that not everyone may write", 01775, 0, planter.uid,
       runner, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::open_to_everyone(dir.path());
    fs::create_directory(dir / "home");
    write_file(dir / "home" / "target", "older");
    testing::set_owner(dir / "home" / "target", 0644, runner.uid, runner.gid);
    testing::set_owner(dir / "home", 0755, runner.uid, runner.gid);
    fs::create_symlink("../shared/out", dir / "home" / "mine");
    testing::set_owner(dir / "home" / "mine", 0, runner.uid, runner.gid);
    fs::create_directory(dir / "shared");
    fs::create_symlink("../home/target", dir / "shared" / "out");
    testing::set_owner(dir / "shared" / "out", 0, c.link_owner, c.link_owner);
    testing::set_owner(dir / "shared", c.folder_mode, c.folder_owner, c.folder_owner);

    testing::ToolRun run = write_as(c.user, dir / c.name);
    EXPECT_EQ(run.status, c.followed ? status_ok : status_cannot_open);
    EXPECT_EQ(
        run.out,
        c.followed ? "" : "cannot create: it is a link owned by another user in a shared folder\n");
    EXPECT_EQ(read_file(dir / "home" / "target"), c.followed ? "new" : "older");
    EXPECT_EQ(names_in(dir / "home"), (Names{"mine", "target"}));
    EXPECT_EQ(names_in(dir / "shared"), (Names{"out"}));
    EXPECT_EQ(fs::read_symlink(dir / "shared" / "out"), "../home/target");
  }
}

TEST_F(Outputs, TheGroupIsKeptWhereTheOwnerCannotBe) {
  if (!testing::running_as_root()) GTEST_SKIP() << "other users' files need root to be made";
  // out.txt belongs to user 2001 and group 3000, whose members may write it.
  struct Case {
    std::string what;
    testing::User user;
    unsigned older_mode;
    uid_t uid_after;
    gid_t gid_after;
  } cases[] = {
      {"a member of the group", {2002, 2002, {3000}}, 0664, 2002, 3000},
      {"a user outside the group", {2002, 2002}, 0666, 2002, 2002},
      {"root, who may keep the owner too", root_user, 0664, 2001, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::open_to_everyone(dir.path());
    fs::create_directory(dir / "team");
    write_file(dir / "team" / "out.txt", "older");
    testing::set_owner(dir / "team" / "out.txt", c.older_mode, 2001, 3000);
    testing::set_owner(dir / "team", 0777, 2001, 3000);
    testing::ToolRun run = write_as(c.user, dir / "team" / "out.txt");
    EXPECT_EQ(run.status, status_ok);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(testing::file_states(dir / "team"),
              (std::map<std::string, testing::FileState>{
                  {"out.txt", {"new", c.older_mode, c.uid_after, c.gid_after}}}));
  }
}

// Makes every later fsetxattr() of the calling process fail with EPERM, as a system
// that lets no attribute be set on a new file would (x86-64 system call numbers).
bool deny_setting_attributes() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsetxattr, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {std::size(filter), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(Outputs, TheOlderFilesAccessListAndAttributesAreKept) {
  if (!testing::running_as_root()) GTEST_SKIP() << "other users' access needs root to be tried";
  if (!testing::require_programs({"setfacl", "getfacl"})) return;
  // out.txt, the runner's, mode 640, lets user 4242 read and write it too; the owning
  // group only reads it. Its mode's group bits are then the access list's mask, rw.
  const testing::User named = {4242, 4242}, member = {4243, runner.gid};
  struct Case {
    std::string what;
    bool attributes_denied;  // no attribute can be set on the new file
    std::string access_list;
    unsigned mode;
    std::string named_writes, origin;
  } cases[] = {
      {"given", false, "user::rw-\nuser:4242:rw-\ngroup::r--\nmask::rw-\nother::---\n\n", 0660, "",
       "lab"},
      // Not permitted: the user 4242 loses access, and the owning group gains nothing,
      // although the older file's mode showed rw for it.
      {"not permitted", true, "user::rw-\ngroup::r--\nother::---\n\n", 0640, "Permission denied",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::open_to_everyone(dir.path());
    fs::create_directory(dir / "home");
    fs::path out = dir / "home" / "out.txt";
    write_file(out, "older");
    testing::set_owner(out, 0640, runner.uid, runner.gid);
    testing::set_owner(dir / "home", 0755, runner.uid, runner.gid);
    ASSERT_EQ(testing::run_program("setfacl", {"-m", "u:4242:rw", out.string()}, dir.path()).status,
              0);
    ASSERT_EQ(setxattr(out.c_str(), "user.origin", "lab", 3, 0), 0) << std::strerror(errno);
    auto access_list = [&] {
      return testing::run_program("getfacl", {"-n", "--omit-header", out.string()}, dir.path()).out;
    };
    ASSERT_EQ(access_list(), "user::rw-\nuser:4242:rw-\ngroup::r--\nmask::rw-\nother::---\n\n");

    testing::ToolRun run = testing::run_program(testing::as_user(runner, [&] {
      if (c.attributes_denied && !deny_setting_attributes()) return 90;
      take_file_failures();
      int status = file_open(out.string(), FileMode::output, 1);
      write_bytes(1, "new");
      file_close(1);
      tell_failures();
      return status;
    }));
    EXPECT_EQ(run.status, status_ok);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(testing::file_states(dir / "home"),
              (std::map<std::string, testing::FileState>{
                  {"out.txt", {"new", c.mode, runner.uid, runner.gid}}}));
    EXPECT_EQ(access_list(), c.access_list);
    EXPECT_EQ(testing::open_as(named, out, O_RDWR), c.named_writes);
    EXPECT_EQ(testing::open_as(member, out, O_WRONLY), "Permission denied");
    EXPECT_EQ(testing::open_as(member, out, O_RDONLY), "");
    char origin[16] = "";
    ssize_t length = getxattr(out.c_str(), "user.origin", origin, sizeof origin);
    EXPECT_EQ(std::string(origin, std::size_t(std::max<ssize_t>(length, 0))), c.origin);
  }
}

}  // namespace
}  // namespace kit
