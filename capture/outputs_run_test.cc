// The converters' outputs take the place of an older file of their name only when they
// are complete: end to end on the real programs, with a second run writing the same
// output at the same time, a file-size limit, a full disk, and an output name that is a
// link. In every case the folder holds no temporary file afterwards.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "capture/test_dump.h"
#include "kit/test_faults.h"
#include "kit/test_support.h"

namespace fs = std::filesystem;

namespace {

using capture::testing::dump_of;
using kit::testing::Child;
using kit::testing::long_input_size;
using kit::testing::names_in;
using kit::testing::read_file;
using kit::testing::running_as_root;
using kit::testing::SmallDisk;
using kit::testing::TempDir;
using kit::testing::ToolRun;
using kit::testing::write_file;
using Names = std::set<std::string>;

// The two converters with an input name, the output name they derive from it, and an
// input whose output is about twice its size or more.
struct Converter {
  std::string tool, input, output;
  std::string sample(std::size_t size) const {
    std::string_view pattern = input.back() == '_' ? "0123456789ABCDEF" : "\x34\x12;\x80\x01;";
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(pattern[i % pattern.size()]);
    return bytes;
  }
};
const Converter converters[] = {
    {"dumpflip", "data.bin", "data.bi_"},
    {"dumpflip", "data.bi_", "data.bi1"},
    {"capsheet", "cap.bin", "cap.Txt"},
};

TEST(ConverterOutputs, TwoRunsWritingOneOutputLeaveOneWholeFile) {
  // data.bin and data.bik both dump into data.bi_. The long run is stopped while it
  // writes, the short one runs from start to end, then the long one goes on.
  TempDir dir;
  constexpr std::int64_t size = long_input_size;
  std::string long_input = Converter{"dumpflip", "data.bin", ""}.sample(std::size_t(size));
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

// A file-size limit (ulimit -f) for the programs started while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ = {};
};

TEST(ConverterOutputs, AFileSizeLimitKeepsTheOlderOutput) {
  for (const Converter& c : converters) {
    SCOPED_TRACE(c.tool + " " + c.input);
    TempDir dir;
    std::string input = c.sample(100000);
    write_file(dir / c.input, input);
    write_file(dir / c.output, "older");
    ToolRun run;
    {
      FileSizeLimit limit(40000);
      Child child(c.tool, {c.input}, dir.path());
      run = child.finish();
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.tool + ": " + c.output + ": cannot write: File too large\n");
    EXPECT_EQ(read_file(dir / c.output), "older");
    EXPECT_EQ(read_file(dir / c.input), input);
    EXPECT_EQ(names_in(dir.path()), (Names{c.input, c.output}));
  }
}

TEST(ConverterOutputs, AFullDiskKeepsTheOlderOutput) {
  TempDir dir;
  SmallDisk disk(dir / "disk", 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here (needs root)";
  for (const Converter& c : converters) {
    SCOPED_TRACE(c.tool + " " + c.input);
    std::string input = c.sample(50000);
    write_file(dir / "disk" / c.input, input);
    write_file(dir / "disk" / c.output, "older");
    ToolRun run = Child(c.tool, {c.input}, dir / "disk").finish();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.tool + ": " + c.output + ": cannot write: No space left on device\n");
    EXPECT_EQ(read_file(dir / "disk" / c.output), "older");
    EXPECT_EQ(names_in(dir / "disk"), (Names{c.input, c.output}));
    fs::remove(dir / "disk" / c.input);
    fs::remove(dir / "disk" / c.output);
  }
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

}  // namespace
