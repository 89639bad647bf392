// The recording in-process: always a new file, written straight through, told by its
// identity from other files whatever the spelling, and read back from while it grows.

#include "pwmscope/recording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "kit/test_support.h"

namespace pwmscope {
namespace {

using kit::testing::read_file;
using kit::testing::TempDir;
using kit::testing::write_file;

// Covers the two ways a name is refused: it is taken already, or the system cannot create it at
// all.
TEST(Recording, NewFilesOnlyAndNumberedNames) {
  TempDir dir;
  write_file(dir / "old.txt", "an older file");
  Recording recording;
  // An existing file is refused with exists_already, and the next line checks that its contents
  // are left as they were.
  EXPECT_EQ(recording.create((dir / "old.txt").string()), exists_already);
  EXPECT_EQ(read_file(dir / "old.txt"), "an older file");
  // A folder that does not exist gives the kit::cannot text, "cannot create: " followed by the
  // system's reason.
  EXPECT_EQ(recording.create((dir / "no" / "rec.txt").string()),
            "cannot create: No such file or directory");
  // A link, even one that leads nowhere, is not followed into a new file.
  ASSERT_EQ(symlink("target.txt", (dir / "dangling.txt").c_str()), 0);
  // A dangling link counts as a taken name: create refuses it instead of following it, so the next
  // line finds no target.txt made.
  EXPECT_EQ(recording.create((dir / "dangling.txt").string()), exists_already);
  EXPECT_FALSE(std::filesystem::exists(dir / "target.txt"));

  // Runs that meet a taken name count on after it.
  const std::string base = (dir / "run-20260101-120000").string();
  // With names[0] already taken, create_numbered gets exists_already for base.txt and goes on to
  // base-2.txt. The third recording then finds both of those taken and ends at base-3.txt.
  const std::string names[] = {base + ".txt", base + "-2.txt", base + "-3.txt"};
  write_file(names[0], "first");
  Recording second, third;
  ASSERT_EQ(second.create_numbered(base, ".txt"), "");
  ASSERT_EQ(third.create_numbered(base, ".txt"), "");
  EXPECT_EQ(second.name(), names[1]);
  EXPECT_EQ(third.name(), names[2]);
  EXPECT_EQ(read_file(names[0]), "first");

  // Dated: STEM-YYYYMMDD-HHMMSS.txt, then a counter for a second run.
  std::filesystem::path previous = std::filesystem::current_path();
  // create_dated is given only a stem, so the working folder is moved into the temporary folder to
  // make the dated files land there.
  std::filesystem::current_path(dir.path());
  Recording dated, again;
  ASSERT_EQ(dated.create_dated("pwm", ".txt"), "");
  ASSERT_EQ(again.create_dated("pwm", ".txt"), "");
  std::filesystem::current_path(previous);
  // The stamp is the same length whatever the time, so only the length of the name is checked. The
  // second name differs either by a -2 suffix or by a later second.
  EXPECT_EQ(dated.name().size(), std::string("pwm-YYYYMMDD-HHMMSS.txt").size()) << dated.name();
  EXPECT_NE(dated.name(), again.name());
  EXPECT_TRUE(std::filesystem::exists(dir / dated.name()));
  EXPECT_TRUE(std::filesystem::exists(dir / again.name()));
}

TEST(Recording, ToldByItsIdentityNotItsSpelling) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(symlink("sub", (dir / "folder-link").c_str()), 0);
  // is() resolves the other name's identity each time it is called, so a link made before its
  // target exists still leads to the recording once that file is created.
  ASSERT_EQ(symlink("sub/rec.txt", (dir / "latest.png").c_str()), 0);  // made before the file
  write_file(dir / "sub" / "other.txt", "");
  Recording recording;
  ASSERT_EQ(recording.create((dir / "sub" / "rec.txt").string()), "");
  for (std::string same :
       {(dir / "sub" / "rec.txt").string(), (dir / "sub" / ".." / "sub" / "rec.txt").string(),
        (dir / "folder-link" / "rec.txt").string(), (dir / "latest.png").string()}) {
    EXPECT_TRUE(recording.is(same)) << same;
  }
  // Another file, a name that leads nowhere, and the recording's own folder each have a different
  // identity, or none.
  for (std::string other : {(dir / "sub" / "other.txt").string(),
                            (dir / "sub" / "none.txt").string(), (dir / "sub").string()}) {
    EXPECT_FALSE(recording.is(other)) << other;
  }
  recording.discard();
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "rec.txt"));
  // After discard, fd_ is -1, so is() is false before any identity is looked up.
  EXPECT_FALSE(recording.is((dir / "latest.png").string()));
}

TEST(Recording, AppendsAndReadsBackWhileItGrows) {
  TempDir dir;
  Recording recording;
  ASSERT_EQ(recording.create((dir / "rec.txt").string()), "");
  std::string bytes;
  // char(i * 7) wraps around, so every byte value turns up. The 100000 bytes are more than the
  // 70000-byte buffer, so the read loop below needs several reads.
  for (int i = 0; i < 100000; ++i) bytes += char(i * 7);
  char back[70000];
  ASSERT_EQ(recording.append(bytes.substr(0, 60000)), 0);
  // Read back while the file is still open and only the first 60000 bytes have been appended.
  EXPECT_EQ(recording.read_back(10, back, 5), 5);
  EXPECT_EQ(std::string(back, 5), bytes.substr(10, 5));
  ASSERT_EQ(recording.append(bytes.substr(60000)), 0);
  std::string read;
  // Each read starts where the text read so far ends. The loop stops at 0, which is past the end,
  // or at -1.
  for (long n; (n = recording.read_back(read.size(), back, sizeof back)) > 0;) read.append(back, n);
  EXPECT_TRUE(read == bytes);
  EXPECT_EQ(recording.read_back(bytes.size(), back, 1), 0);
  EXPECT_EQ(recording.close(), 0);
  EXPECT_TRUE(read_file(dir / "rec.txt") == bytes);
}

}  // namespace
}  // namespace pwmscope
