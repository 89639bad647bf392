// The converters' outputs take the place of an older file of their name only when they
// are complete: end to end on the real programs, with a second run writing the same
// output at the same time, an output name that is a link (also one that another user
// planted in a shared folder), a FIFO or device planted there under the output's name, a
// reader of another user waiting for the output, a group that is not the user's own, an
// access list, a hard link, and a file mounted over the output's name. In every case the
// folder holds no temporary file afterwards. A full disk and a file-size limit are among
// the faults of every tool that writes a file (kit/faults_test.cc).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "capture/test_dump.h"
#include "kit/test_faults.h"
#include "kit/test_support.h"
#include "kit/test_tracing.h"

namespace fs = std::filesystem;

namespace {

using capture::testing::dump_of;
using kit::testing::Child;
using kit::testing::file_state;
using kit::testing::file_states;
using kit::testing::FileState;
using kit::testing::long_input_size;
using kit::testing::names_in;
using kit::testing::open_to_everyone;
using kit::testing::read_file;
using kit::testing::running_as_root;
using kit::testing::set_owner;
using kit::testing::TempDir;
using kit::testing::ToolRun;
using kit::testing::User;
using kit::testing::write_file;
using Names = std::set<std::string>;
using Files = std::map<std::string, FileState>;

// `size` bytes of records, whose dump is twice their size.
std::string records(std::size_t size) {
  std::string_view pattern = "\x34\x12;\x80\x01;";
  std::string bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(pattern[i % pattern.size()]);
  return bytes;
}

TEST(ConverterOutputs, TwoRunsWritingOneOutputLeaveOneWholeFile) {
  // data.bin and data.bik both dump into data.bi_. The long run is stopped while it
  // writes, the short one runs from start to end, then the long one goes on.
  TempDir dir;
  constexpr std::int64_t size = long_input_size;
  std::string long_input = records(std::size_t(size));
  write_file(dir / "data.bin", long_input);
  write_file(dir / "data.bik", "BB");
  Child long_run("dumpflip", {"data.bin"}, dir.path());
  ASSERT_TRUE(long_run.stop_mid_read(dir / "data.bin", size))
      << "the tool was done before the test could stop it";
  ToolRun short_run = Child("dumpflip", {"data.bik"}, dir.path()).finish();
  EXPECT_EQ(short_run.status, 0);
  EXPECT_EQ(read_file(dir / "data.bi_"), "4242");
  long_run.resume();
  ToolRun last = long_run.finish();
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.err, "");
  std::string output = read_file(dir / "data.bi_");
  EXPECT_EQ(output.size(), 2 * long_input.size());
  EXPECT_TRUE(output == dump_of(long_input)) << "the dump is not the long run's whole dump";
  EXPECT_EQ(names_in(dir.path()), (Names{"data.bi_", "data.bik", "data.bin"}));
}

TEST(ConverterOutputs, ALinkedOutputReplacesItsTargetWithItsPermissions) {
  TempDir dir;
  fs::create_directories(dir / "work");
  fs::create_directories(dir / "keep");
  write_file(dir / "work" / "data.bin", "AB");
  write_file(dir / "keep" / "dump.hex", "older");
  ASSERT_EQ(chmod((dir / "keep" / "dump.hex").c_str(), 0604), 0);
  fs::create_symlink("../keep/dump.hex", dir / "work" / "data.bi_");
  ToolRun run = Child("dumpflip", {"data.bin"}, dir / "work").finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(fs::read_symlink(dir / "work" / "data.bi_"), "../keep/dump.hex");
  EXPECT_EQ(read_file(dir / "keep" / "dump.hex"), "4142");
  struct stat info;
  ASSERT_EQ(stat((dir / "keep" / "dump.hex").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  EXPECT_EQ(names_in(dir / "work"), (Names{"data.bi_", "data.bin"}));
  EXPECT_EQ(names_in(dir / "keep"), (Names{"dump.hex"}));
}

const User planter = {2001, 2001};
const User victim = {2002, 2002};
const User reader = {2003, 2003};

// Writes bytes to a new file, as a program of the user does (mode 0666 less the usual
// umask, whatever the test's own).
bool create_file(const fs::path& path, std::string_view bytes) {
  umask(022);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  bool written = fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  return close(fd) == 0 && written;
}

TEST(ConverterOutputs, ALinkPlantedInASharedFolderLeadsNowhere) {
  if (!running_as_root()) GTEST_SKIP() << "other users need root to be played";
  if (!kit::testing::user_can_run(victim, "dumpflip"))
    GTEST_SKIP() << "other users cannot reach the built programs";
  // In a folder that everyone may write, sticky as /tmp is, one user plants a hex text
  // and, under the name its restored bytes go to, a link to the victim's settings; the
  // victim restores the hex text. The link is followed only where the kernel's rule
  // would follow it: when it is the victim's own.
  struct Case {
    std::string what;
    User link_owner;
    bool followed;
  } cases[] = {
      {"a link of another user", planter, false},
      {"a link of the victim's own", victim, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    open_to_everyone(dir.path());
    fs::create_directory(dir / "victim");
    write_file(dir / "victim" / "config", "the victim's settings\n");
    set_owner(dir / "victim" / "config", 0600, victim.uid, victim.gid);
    set_owner(dir / "victim", 0700, victim.uid, victim.gid);
    fs::create_directory(dir / "shared");
    set_owner(dir / "shared", 01777, 0, 0);
    fs::path shared = dir / "shared", config = dir / "victim" / "config";
    ASSERT_EQ(kit::testing::run_program(
                  kit::testing::as_user(
                      planter, [&] { return create_file(shared / "notes.he_", "4142") ? 0 : 1; }))
                  .status,
              0);
    ASSERT_EQ(kit::testing::run_program(
                  kit::testing::as_user(
                      c.link_owner,
                      [&] { return symlink(config.c_str(), (shared / "notes.he1").c_str()); }))
                  .status,
              0);

    ToolRun run = kit::testing::run_program(
        kit::testing::tool_as_user(victim, "dumpflip", {"notes.he_"}, shared));
    EXPECT_EQ(run.status, c.followed ? 0 : 1);
    EXPECT_EQ(run.err, c.followed ? ""
                                  : "dumpflip: notes.he1: cannot create: it is a link owned by "
                                    "another user in a shared folder\n");
    EXPECT_EQ(
        file_states(shared),
        (Files{{"notes.he_", {"4142", 0644, planter.uid, planter.gid}},
               {"notes.he1", {config.string(), 0, c.link_owner.uid, c.link_owner.gid, true}}}));
    EXPECT_EQ(
        file_states(dir / "victim"),
        (Files{{"config",
                {c.followed ? "AB" : "the victim's settings\n", 0600, victim.uid, victim.gid}}}));
  }
}

TEST(ConverterOutputs, NoOtherUserCanReadAnOutputBeforeItIsComplete) {
  if (!running_as_root()) GTEST_SKIP() << "other users need root to be played";
  // The victim's dump, readable by the victim alone, is written again. The tool is held
  // right after it made its temporary file, and another user tries to open that file to
  // read on as it is written.
  TempDir dir;
  open_to_everyone(dir.path());
  write_file(dir / "data.bin", "secret");
  set_owner(dir / "data.bin", 0600, victim.uid, victim.gid);
  write_file(dir / "data.bi_", "older");
  set_owner(dir / "data.bi_", 0600, victim.uid, victim.gid);
  kit::testing::Command command;
  command.program = kit::testing::tool_path("dumpflip");
  command.argv0 = "dumpflip";
  command.args = {"data.bin"};
  command.cwd = dir.path();
  mode_t umask_before = umask(022);  // new files readable by all, as is usual
  kit::testing::TracedProcess tool(command);
  umask(umask_before);
  fs::path temporary;
  ASSERT_TRUE(kit::testing::step_until(tool, [&] {
    for (const std::string& name : names_in(dir.path())) {
      if (name.starts_with(".data.bi_.")) temporary = dir / name;
    }
    return !temporary.empty();
  })) << "the tool made no temporary file";

  kit::testing::Command peek = kit::testing::as_user(reader, [&] {
    std::string told;
    int fd = open(temporary.c_str(), O_RDONLY);
    told = fd < 0 ? std::string("cannot open: ") + std::strerror(errno) + "\n" : "opened\n";
    if (write(1, told.data(), told.size()) < 0 || fd < 0) return 1;
    // Once the tool is done, whatever the open file holds.
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    char content[4096];
    ssize_t n = 0;
    while ((n = read(fd, content, sizeof content)) > 0) {
      if (write(1, content, std::size_t(n)) != n) return 1;
    }
    return 0;
  });
  peek.in = kit::testing::Stream::pipe();
  peek.out = kit::testing::Stream::pipe();
  kit::testing::Process other(peek);
  ASSERT_TRUE(other.read_until("\n"));
  tool.resume();
  ToolRun run = tool.finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ToolRun peeked = other.finish();
  EXPECT_EQ(peeked.out, "cannot open: Permission denied\n");
  EXPECT_EQ(peeked.status, 1);
  EXPECT_EQ(file_states(dir.path()),
            (Files{{"data.bin", {"secret", 0600, victim.uid, victim.gid}},
                   {"data.bi_", {dump_of("secret"), 0600, victim.uid, victim.gid}}}));
}

TEST(ConverterOutputs, AMemberOfTheOutputsGroupKeepsItsGroup) {
  if (!running_as_root()) GTEST_SKIP() << "other users need root to be played";
  const User member = {2002, 2002, {3000}};
  if (!kit::testing::user_can_run(member, "dumpflip"))
    GTEST_SKIP() << "other users cannot reach the built programs";
  // A team's folder and files: user 2001's, group 3000 may write them. A member of the
  // group dumps again: the output cannot stay user 2001's, but it stays the group's.
  TempDir dir;
  open_to_everyone(dir.path());
  fs::path team = dir / "team";
  fs::create_directory(team);
  write_file(team / "data.bin", "AB");
  set_owner(team / "data.bin", 0664, 2001, 3000);
  write_file(team / "data.bi_", "older");
  set_owner(team / "data.bi_", 0664, 2001, 3000);
  set_owner(team, 0775, 2001, 3000);
  ToolRun run =
      kit::testing::run_program(kit::testing::tool_as_user(member, "dumpflip", {"data.bin"}, team));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(file_states(team), (Files{{"data.bin", {"AB", 0664, 2001, 3000}},
                                      {"data.bi_", {"4142", 0664, member.uid, 3000}}}));
}

TEST(ConverterOutputs, AHardLinkedOutputIsReplacedAndItsOtherNameKeepsTheOlderContent) {
  // The rename that keeps the older file whole on a failure puts a new file in the
  // place of the name; the older file lives on under its other names.
  TempDir dir;
  write_file(dir / "data.bin", "AB");
  write_file(dir / "data.bi_", "older");
  fs::create_hard_link(dir / "data.bi_", dir / "other.hex");
  ToolRun run = Child("dumpflip", {"data.bin"}, dir.path()).finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir / "data.bi_"), "4142");
  EXPECT_EQ(read_file(dir / "other.hex"), "older");
  EXPECT_EQ(fs::hard_link_count(dir / "other.hex"), 1u);
  EXPECT_EQ(names_in(dir.path()), (Names{"data.bi_", "data.bin", "other.hex"}));
}

TEST(ConverterOutputs, AnOlderOutputsAccessListIsKept) {
  if (!running_as_root()) GTEST_SKIP() << "other users need root to be played";
  if (!kit::testing::require_programs({"setfacl", "getfacl"})) return;
  if (!kit::testing::user_can_run(victim, "dumpflip"))
    GTEST_SKIP() << "other users cannot reach the built programs";
  // The victim's dump, mode 640, which user 4242 may also read and write, is written
  // again: the new file keeps that access list, so user 4242 keeps its access and the
  // owning group, which only reads it, gains no write (the mode's group bits show the
  // list's mask, rw).
  TempDir dir;
  open_to_everyone(dir.path());
  fs::path work = dir / "work";
  fs::create_directory(work);
  write_file(work / "data.bin", "AB");
  set_owner(work / "data.bin", 0644, victim.uid, victim.gid);
  write_file(work / "data.bi_", "older");
  set_owner(work / "data.bi_", 0640, victim.uid, victim.gid);
  set_owner(work, 0755, victim.uid, victim.gid);
  ASSERT_EQ(kit::testing::run_program("setfacl", {"-m", "u:4242:rw", "data.bi_"}, work).status, 0);
  auto access_list = [&] {
    return kit::testing::run_program("getfacl", {"-n", "--omit-header", "data.bi_"}, work).out;
  };
  const std::string list = "user::rw-\nuser:4242:rw-\ngroup::r--\nmask::rw-\nother::---\n\n";
  ASSERT_EQ(access_list(), list);

  ToolRun run =
      kit::testing::run_program(kit::testing::tool_as_user(victim, "dumpflip", {"data.bin"}, work));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(file_states(work), (Files{{"data.bin", {"AB", 0644, victim.uid, victim.gid}},
                                      {"data.bi_", {"4142", 0660, victim.uid, victim.gid}}}));
  EXPECT_EQ(access_list(), list);
  const User named = {4242, 4242}, member = {4243, victim.gid};
  EXPECT_EQ(kit::testing::open_as(named, work / "data.bi_", O_RDWR), "");
  EXPECT_EQ(kit::testing::open_as(member, work / "data.bi_", O_RDONLY), "");
  EXPECT_EQ(kit::testing::open_as(member, work / "data.bi_", O_WRONLY), "Permission denied");
}

TEST(ConverterOutputs, AFifoPlantedInASharedFolderIsRefused) {
  if (!running_as_root()) GTEST_SKIP() << "other users need root to be played";
  if (!kit::testing::user_can_run(victim, "dumpflip"))
    GTEST_SKIP() << "other users cannot reach the built programs";
  // In a folder that everyone may write, sticky as /tmp is, the victim dumps notes.bin.
  // Under the name of its dump, notes.bi_, a FIFO (or a device) waits. One that another
  // user planted would take the dump to that user's reader, or hang the victim's run with
  // no reader: it is refused unopened, as the kernel's protected-FIFOs rule has it, unless
  // it is the victim's own or the folder owner's.
  enum class Kind { fifo, device };
  struct Case {
    std::string what;
    Kind kind;
    User owner;
    uid_t folder_owner;
    unsigned folder_mode;
    bool reader;  // someone reads the FIFO
    bool refused;
  } cases[] = {
      {"another user's FIFO, read by that user", Kind::fifo, planter, 0, 01777, true, true},
      {"another user's FIFO, with no reader", Kind::fifo, planter, 0, 01777, false, true},
      {"another user's device", Kind::device, planter, 0, 01777, false, true},
      {"the victim's own FIFO", Kind::fifo, victim, 0, 01777, true, false},
      {"the folder owner's FIFO", Kind::fifo, planter, planter.uid, 01777, true, false},
      {"another user's FIFO in a folder that is not sticky", Kind::fifo, planter, 0, 0777, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    open_to_everyone(dir.path());
    fs::path shared = dir / "shared";
    fs::create_directory(shared);
    set_owner(shared, c.folder_mode, c.folder_owner, c.folder_owner);
    ASSERT_EQ(kit::testing::run_program(
                  kit::testing::as_user(
                      victim, [&] { return create_file(shared / "notes.bin", "AB") ? 0 : 1; }))
                  .status,
              0);
    fs::path planted = shared / "notes.bi_";
    if (c.kind == Kind::fifo) {
      ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
    } else {
      ASSERT_EQ(mknod(planted.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // a null device
    }
    ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
    ASSERT_EQ(lchown(planted.c_str(), c.owner.uid, c.owner.gid), 0);
    // The reader waits before the run, so that a FIFO opened for writing does not block.
    int reader = c.reader ? open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_EQ(reader >= 0, c.reader);

    ToolRun run = kit::testing::run_program(
        kit::testing::tool_as_user(victim, "dumpflip", {"notes.bin"}, shared),
        std::chrono::seconds(60));
    EXPECT_EQ(run.status, c.refused ? 1 : 0);
    EXPECT_EQ(run.err, c.refused ? "dumpflip: notes.bi_: cannot create: it is a FIFO or other "
                                   "special file owned by another user in a shared folder\n"
                                 : "");
    if (reader >= 0) {
      char received[64];
      ssize_t n = read(reader, received, sizeof received);
      EXPECT_EQ(std::string(received, std::size_t(std::max<ssize_t>(n, 0))),
                c.refused ? "" : "4142");
      close(reader);
    }
    // Nothing else is written: the FIFO or device stays as it was, the input too.
    EXPECT_EQ(names_in(shared), (Names{"notes.bi_", "notes.bin"}));
    struct stat info;
    ASSERT_EQ(lstat(planted.c_str(), &info), 0);
    EXPECT_TRUE(c.kind == Kind::fifo ? S_ISFIFO(info.st_mode) : S_ISCHR(info.st_mode));
    EXPECT_EQ(info.st_uid, c.owner.uid);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    EXPECT_EQ(file_state(shared / "notes.bin"), (FileState{"AB", 0644, victim.uid, victim.gid}));
  }
}

// A tool run with writes past `limit` bytes failing, as under `ulimit -f`.
ToolRun run_with_size_limit(std::string_view tool, const std::vector<std::string>& args,
                            const fs::path& cwd, rlim_t limit) {
  kit::testing::Command command = kit::testing::tool_as_user({0, 0}, tool, args, cwd);
  auto start = command.body;
  command.body = [start, limit] {
    struct rlimit size = {limit, RLIM_INFINITY};
    return setrlimit(RLIMIT_FSIZE, &size) == 0 ? start() : 90;
  };
  return kit::testing::run_program(command);
}

TEST(ConverterOutputs, AnOutputMountedOverItsNameTakesOnlyAWholeOutput) {
  // data.bi_ is another file mounted over its name, as containers give single files: no
  // rename can replace it. The whole dump is made elsewhere first and only then copied
  // into it; a run that fails leaves it as it was, also when the whole dump does not fit
  // on the older file's disk.
  struct Case {
    std::string what;
    rlim_t size_limit;
    bool small_disk;  // the older file lies on a disk of 64 KiB
    int status;
    std::string err;
  } cases[] = {
      {"a whole dump", RLIM_INFINITY, false, 0, ""},
      {"a dump past a file-size limit", 40000, false, 1,
       "dumpflip: data.bi_: cannot write: File too large\n"},
      {"a dump too large for the older file's disk", RLIM_INFINITY, true, 1,
       "dumpflip: data.bi_: cannot write: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir / "work");
    std::optional<kit::testing::SmallDisk> disk;
    if (c.small_disk) {
      disk.emplace(dir / "kept", 64 << 10);
      if (!disk->mounted()) GTEST_SKIP() << "no disk of its own can be mounted here (needs root)";
    } else {
      fs::create_directory(dir / "kept");
    }
    std::string input = records(60000);
    write_file(dir / "work" / "data.bin", input);
    write_file(dir / "kept" / "dump.hex", "older");
    ASSERT_EQ(chmod((dir / "kept" / "dump.hex").c_str(), 0604), 0);
    write_file(dir / "work" / "data.bi_", "");
    kit::testing::BindMount mounted(dir / "kept" / "dump.hex", dir / "work" / "data.bi_");
    if (!mounted.mounted()) GTEST_SKIP() << mounted.why_not();
    ToolRun run = run_with_size_limit("dumpflip", {"data.bin"}, dir / "work", c.size_limit);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    std::string expected = c.status == 0 ? dump_of(input) : "older";
    EXPECT_TRUE(read_file(dir / "kept" / "dump.hex") == expected);
    EXPECT_TRUE(read_file(dir / "work" / "data.bi_") == expected);
    EXPECT_EQ(file_state(dir / "kept" / "dump.hex").mode, 0604u);
    EXPECT_EQ(names_in(dir / "work"), (Names{"data.bi_", "data.bin"}));
    EXPECT_EQ(names_in(dir / "kept"), (Names{"dump.hex"}));
  }
}

}  // namespace
