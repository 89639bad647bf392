// The converters' outputs take the place of an older file of their name only when they
// are complete: end to end on the real programs, with a second run writing the same
// output at the same time, and an output name that is a link. In every case the folder
// holds no temporary file afterwards. A full disk and a file-size limit are among the
// faults of every tool that writes a file (kit/faults_test.cc).
#include <gtest/gtest.h>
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
using kit::testing::TempDir;
using kit::testing::ToolRun;
using kit::testing::write_file;
using Names = std::set<std::string>;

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

}  // namespace
