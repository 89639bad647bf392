/*
 * Tests the numbered-slot file layer. A name is opened in input, binary or output mode on a slot
 * number, read through that number with lines, items, bytes, fixed texts or blocks until at_end,
 * and then closed. Failures such as a missing file, a refused overwrite or a file that shrank
 * after its open are not thrown but queued. take_file_failures returns and empties that queue, so
 * tests call it first to drop earlier records. Most tests use slot 1 and close it before the next
 * open, and binary reads stop at the size taken at open, except for files whose size_at_open is 0.
 */
#include "kit/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "kit/console.h"
#include "kit/console_internal.h"
#include "kit/files_internal.h"
#include "kit/test_support.h"

namespace kit {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Every line of a file read in input mode, and whether at_end held after the last one.
std::vector<std::string> lines_of(const std::string& bytes) {
  // Uses slot 1, so it must not be called while a test holds that slot open.
  TempDir dir;
  write_file(dir / "f", bytes);
  EXPECT_EQ(file_open((dir / "f").string(), FileMode::input, 1), status_ok);
  std::vector<std::string> lines;
  while (!at_end(1)) {
    std::string line;
    EXPECT_EQ(read_line(1, line), status_ok);
    lines.push_back(line);
    // The cap ends the loop if at_end never turns true, instead of hanging the test.
    if (lines.size() > 100) break;
  }
  file_close(1);
  return lines;
}

using Lines = std::vector<std::string>;

// The one failure recorded is a file that changed while being read.
void expect_told_it_changed() {
  auto failures = take_file_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].message.find("changed while being read"), std::string::npos);
}

// Each case follows the text rules. For "A\r\r\r\n", the CR LF becomes LF, leaving the line
// "A\r\r", and one CR is dropped from its end, giving "A\r". A CR inside a line, as in "A\rB",
// stays; byte 26 ends the text even as the first byte; a zero byte is kept as data.
TEST(TextMode, LinesAndTheEndTest) {
  struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"A\r\nB", {"A", "B"}},
      {"A\r\n", {"A"}},
      {"", {}},
      {"A\rB\n", {"A\rB"}},
      {"A\r\r\n", {"A"}},
      {"A\r\r\r\n", {"A\r"}},
      {"A\n\x1a"
       "B\n",
       {"A"}},
      {"A\x1a", {"A"}},
      {"\x1a"
       "A\n",
       {}},
      {"A\r", {"A"}},
      {"\n\n\nx", {"", "", "", "x"}},
      {"A\n\r", {"A", ""}},
      {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"\r\n", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.bytes), c.lines) << c.bytes;
}

TEST(TextMode, LongLinesAcrossManyBuffers) {
  // The first 8191 bytes are x, and the CR at index 8191 meets the LF written at index 8192, so
  // the pair sits on the 8192-byte boundary. The trailing lone CR after the y line is dropped as a
  // line end.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  big[8191] = '\r';  // a CR LF pair split over two buffer fills
  std::string bytes = big + "\r\n" + std::string(8191, 'y') + "\r";
  bytes[8192] = '\n';
  Lines lines = lines_of(bytes);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(8191, 'x'));
  // The second line is big minus the 8191 x's of the first line and the CR and LF at 8191 and
  // 8192, so it is big.size() - 8193 bytes long.
  EXPECT_EQ(lines[1].size(), big.size() - 8193);
  EXPECT_EQ(lines[2], std::string(8191, 'y'));
}

// A failed open still leaves slot 1 with at_end true, so a read loop over a missing file ends at
// once. read_line on it returns status_bad_call without touching its argument.
TEST(TextMode, MissingFileReadsNothingAndIsRecorded) {
  // Empties the failure queue so that the single record checked below is this test's own.
  take_file_failures();
  EXPECT_EQ(file_open("no/such/file.txt", FileMode::input, 1), status_cannot_open);
  EXPECT_TRUE(at_end(1));
  std::string line = "old";
  EXPECT_EQ(read_line(1, line), status_bad_call);
  EXPECT_EQ(line, "old");
  auto failures = take_file_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, "no/such/file.txt");
  EXPECT_EQ(failures[0].message, "cannot open: No such file or directory");
}

TEST(TextMode, FolderIsRefused) {
  TempDir dir;
  EXPECT_EQ(file_open(dir.path().string(), FileMode::input, 1), status_cannot_open);
  EXPECT_EQ(take_file_failures().back().message, "cannot open: Is a directory");
}

// Commas and spaces cut items, and leading spaces are skipped. A quoted item keeps its comma and
// space, and an empty line gives one empty item. The first line, for example, yields "%0800=0000"
// and "*8000".
TEST(TextMode, ItemsFromAFile) {
  TempDir dir;
  write_file(dir / "cap", "%0800=0000,*8000\r\n  \"a, b\" c\r\n\r\nlast");
  ASSERT_EQ(file_open((dir / "cap").string(), FileMode::input, 1), status_ok);
  Lines items;
  while (!at_end(1)) items.push_back(read_item(1));
  file_close(1);
  EXPECT_EQ(items, (Lines{"%0800=0000", "*8000", "a, b", "c", "", "last"}));

  // A CR ends an item and takes the line end after it along, also a raw CR LF.
  write_file(dir / "crs", "A\r\r\nB\r\rC");
  ASSERT_EQ(file_open((dir / "crs").string(), FileMode::input, 1), status_ok);
  items.clear();
  while (!at_end(1)) items.push_back(read_item(1));
  file_close(1);
  EXPECT_EQ(items, (Lines{"A", "B", "", "C"}));
}

// read_item is compared item by item with LineItems over the same text. Seed 23 makes each failing
// round repeat. The content is at least three file buffers long, so items cross buffer fills.
TEST(TextMode, ItemsFromAFileAreItemsOfItsText) {
  // Long items, quotes, commas and line ends falling across the file's buffers: a file's
  // items are those of its text (CR LF read as LF) cut as a typed line is cut.
  std::mt19937 random(23);
  const std::string pieces[] = {",",
                                "\r\n",
                                "\n",
                                "\r",
                                "\"",
                                " ",
                                "\t",
                                "ab",
                                std::string(5000, 'x'),
                                std::string(3000, 'y')};
  TempDir dir;
  for (int round = 0; round < 20; ++round) {
    std::string content;
    while (content.size() < 3 * file_buffer_size) content += pieces[random() % std::size(pieces)];
    write_file(dir / "items", content);
    std::string text;
    for (std::size_t i = 0; i < content.size(); ++i) {
      // The model drops only a CR directly before an LF, as the file's CR LF to LF conversion
      // does. No piece holds byte 26, so no cut at it is needed.
      if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
      text += content[i];
    }
    LineItems model(text);
    ASSERT_EQ(file_open((dir / "items").string(), FileMode::input, 1), status_ok);
    std::size_t count = 0;
    // Each file item must exist in the model, and the model must be exhausted when the file ends,
    // so neither side may hold an extra item. The count bound stops a reader that never reaches
    // its end.
    while (!at_end(1) && count < content.size()) {
      ASSERT_FALSE(model.exhausted()) << "round " << round << ", item " << count;
      ASSERT_EQ(read_item(1), model.next_text()) << "round " << round << ", item " << count;
      ++count;
    }
    EXPECT_TRUE(model.exhausted()) << "round " << round;
    file_close(1);
  }
}

// An empty file is at its end right after open. get_bytes with 0 as its second argument reads on
// from the current position. get_fixed_text of capacity 3 takes two bytes and a terminating zero,
// so "12345" reads as "12", "34", "5".
TEST(BinaryMode, ReadsStopAtTheSizeAtOpen) {
  TempDir dir;
  write_file(dir / "three", "abc");
  write_file(dir / "empty", "");
  write_file(dir / "five", "12345");

  ASSERT_EQ(file_open((dir / "empty").string(), FileMode::binary, 1), status_ok);
  EXPECT_TRUE(at_end(1));
  file_close(1);

  ASSERT_EQ(file_open((dir / "three").string(), FileMode::binary, 1), status_ok);
  EXPECT_EQ(size_at_open(1), 3);
  std::string seen;
  while (!at_end(1)) {
    unsigned char byte = 0;
    EXPECT_EQ(get_bytes(1, 0, &byte, 1), status_ok);
    seen.push_back(char(byte));
  }
  EXPECT_EQ(seen, "abc");
  file_close(1);

  ASSERT_EQ(file_open((dir / "five").string(), FileMode::binary, 1), status_ok);
  Lines fields;
  while (!at_end(1)) {
    char field[3] = {'?', '?', '?'};
    EXPECT_EQ(get_fixed_text(1, 0, field, 3), status_ok);
    fields.emplace_back(field);
  }
  EXPECT_EQ(fields, (Lines{"12", "34", "5"}));
  file_close(1);

  ASSERT_EQ(file_open((dir / "five").string(), FileMode::binary, 1), status_ok);
  // With 5 as the second argument, the read of four bytes takes only the fifth byte "5" and zeros
  // the other three; at_end then holds.
  unsigned char four[4] = {9, 9, 9, 9};
  EXPECT_EQ(get_bytes(1, 5, four, 4), status_ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(four), 4), std::string("5\0\0\0", 4));
  EXPECT_TRUE(at_end(1));
  file_close(1);

  // After close, get_bytes reports status_bad_call and leaves the target byte as it was.
  unsigned char kept = 7;
  EXPECT_EQ(get_bytes(1, 0, &kept, 1), status_bad_call);
  EXPECT_EQ(kept, 7);
}

TEST(BinaryMode, ZeroByteEndsAFixedTextEarly) {
  TempDir dir;
  write_file(dir / "z", std::string("\0A", 2));
  ASSERT_EQ(file_open((dir / "z").string(), FileMode::binary, 1), status_ok);
  char field[3];
  // The two bytes taken are the zero and 'A', followed by a terminator, so the field reads as an
  // empty C string.
  get_fixed_text(1, 0, field, 3);
  EXPECT_EQ(std::string(field), "");
  file_close(1);
}

// Truncating to 100 bytes right after open shrinks the file under the open slot. The loop must end
// well short of the 20000 bytes seen at open, and one "changed" failure is recorded. The 100000
// cap stops a reader that never ends.
TEST(BinaryMode, AFileCutWhileBeingReadEndsTheLoop) {
  TempDir dir;
  write_file(dir / "cut", std::string(20000, 'x'));
  take_file_failures();
  ASSERT_EQ(file_open((dir / "cut").string(), FileMode::binary, 1), status_ok);
  ASSERT_EQ(truncate((dir / "cut").c_str(), 100), 0);
  std::int64_t reads = 0;
  while (!at_end(1) && reads < 100000) {
    unsigned char byte;
    get_bytes(1, 0, &byte, 1);
    ++reads;
  }
  file_close(1);
  EXPECT_LT(reads, 20000);
  expect_told_it_changed();
}

// For every block size, the read stops at the 100 bytes left. size_at_open still reports 20000 and
// file_position reports the 100 bytes really read. Letters cycling from a to z make a misplaced
// byte visible.
TEST(BinaryMode, ACutFileKeepsItsSizeAtOpenAndEndsWhereItWasCut) {
  // Read by single bytes, by blocks smaller than the file's buffer, and by blocks larger
  // than the whole file, which go straight from the file to the target.
  for (std::size_t block : {std::size_t(1), std::size_t(4096), std::size_t(1) << 20}) {
    TempDir dir;
    std::string content(20000, 'x');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = char('a' + i % 26);
    write_file(dir / "cut", content);
    take_file_failures();
    ASSERT_EQ(file_open((dir / "cut").string(), FileMode::binary, 1), status_ok);
    ASSERT_EQ(truncate((dir / "cut").c_str(), 100), 0);
    std::vector<unsigned char> target(block);
    std::string read;
    while (!at_end(1) && read.size() < 40000) {
      std::size_t got = read_block(1, target);
      read.append(reinterpret_cast<const char*>(target.data()), got);
      // A read that takes nothing while at_end is still false would otherwise spin; the 40000 cap
      // is a second guard.
      if (got == 0) break;
    }
    SCOPED_TRACE("blocks of " + std::to_string(block));
    EXPECT_EQ(read, content.substr(0, 100));
    EXPECT_TRUE(at_end(1));
    EXPECT_EQ(size_at_open(1), 20000);
    EXPECT_EQ(file_position(1), 100);
    file_close(1);
    auto failures = take_file_failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "changed while being read: it ended after 100 of 20000 bytes");
  }
}

// The pattern i * 7 + i / 300 makes any offset error show in the comparison. Blocks of 3, of one
// buffer, of one buffer plus one and of 1 MiB each start after a single byte has been read, so the
// buffer is already partly used.
TEST(BinaryMode, BlocksAreReadWholeUpToTheEnd) {
  TempDir dir;
  std::string content(3 * file_buffer_size + 5, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 300);
  write_file(dir / "data", content);
  for (std::size_t block :
       {std::size_t(3), file_buffer_size, file_buffer_size + 1, std::size_t(1) << 20}) {
    ASSERT_EQ(file_open((dir / "data").string(), FileMode::binary, 1), status_ok);
    // A single byte first, so that the blocks start with bytes already in the buffer.
    unsigned char first = 0;
    ASSERT_EQ(get_bytes_counted(1, &first, 1), 1u);
    std::string read(1, char(first));
    std::vector<unsigned char> target(block);
    while (!at_end(1)) {
      std::size_t got = read_block(1, target);
      ASSERT_GT(got, 0u);
      // Only the last read of the file may come short.
      if (got < block) {
        EXPECT_TRUE(at_end(1)) << "short read in the middle, blocks of " << block;
      }
      read.append(reinterpret_cast<const char*>(target.data()), got);
    }
    EXPECT_EQ(read, content) << "blocks of " << block;
    // At the end read_block returns 0, and on slot 1 after its close it also returns 0 rather than
    // failing.
    EXPECT_EQ(read_block(1, target), 0u);
    file_close(1);
  }
  EXPECT_EQ(read_block(1, std::span<unsigned char>()), 0u) << "a free number";
}

// read_blocks fills the 1000-byte buffer and hands each filled span to the callback, with only the
// last one short. 2007 bytes give 1000, 1000 and 7; a file cut to 1500 gives 1000 and 500; an
// empty file never calls the callback.
TEST(BinaryMode, ReadBlocksHandsOverWholeBlocksUpToTheEnd) {
  TempDir dir;
  std::string content(2007, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 11 + i / 256);
  struct Case {
    std::string what;
    std::size_t cut_to;  // the file's length once it is open
    std::vector<std::size_t> blocks;
  } cases[] = {
      {"the whole file", content.size(), {1000, 1000, 7}},
      {"a file cut while being read", 1500, {1000, 500}},
      {"an empty file", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The empty case writes an empty file, so the truncate to 0 leaves nothing. The other cases
    // write all 2007 bytes and cut them after open.
    write_file(dir / "data", c.cut_to == 0 ? std::string() : content);
    ASSERT_EQ(file_open((dir / "data").string(), FileMode::binary, 1), status_ok);
    ASSERT_EQ(truncate((dir / "data").c_str(), off_t(c.cut_to)), 0);
    std::vector<unsigned char> buffer(1000);
    std::vector<std::size_t> blocks;
    std::string read;
    read_blocks(1, buffer, [&](std::span<const unsigned char> block) {
      blocks.push_back(block.size());
      read.append(reinterpret_cast<const char*>(block.data()), block.size());
    });
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(read, content.substr(0, c.cut_to));
    EXPECT_TRUE(at_end(1));
    file_close(1);
    // Drops the failure recorded for the cut file so that it does not carry into the next case.
    take_file_failures();
  }
  std::vector<unsigned char> buffer(10);
  // On a closed slot, read_blocks must never call the callback.
  read_blocks(1, buffer, [](std::span<const unsigned char>) { ADD_FAILURE() << "a free number"; });
}

// Bytes appended after open are not read. Reads stop at the five bytes of the size at open, and
// file_position stays 5.
TEST(BinaryMode, AFileGrownWhileBeingReadIsReadToItsLengthAtOpen) {
  TempDir dir;
  write_file(dir / "grows", "12345");
  ASSERT_EQ(file_open((dir / "grows").string(), FileMode::binary, 1), status_ok);
  {
    std::ofstream more(dir / "grows", std::ios::binary | std::ios::app);
    more << "6789";
  }
  Lines fields;
  while (!at_end(1) && fields.size() < 10) {
    char field[3] = {'?', '?', '?'};
    get_fixed_text(1, 0, field, 3);
    fields.emplace_back(field);
  }
  EXPECT_EQ(fields, (Lines{"12", "34", "5"}));
  EXPECT_EQ(file_position(1), 5);
  file_close(1);
}

// file_position counts the bytes actually taken. A read of 4 with only "de" left moves it from 3
// to 5, a read at the end leaves it at 5, and after close it reports 0.
TEST(BinaryMode, PositionCountsTheBytesReallyRead) {
  TempDir dir;
  write_file(dir / "f", "abcde");
  ASSERT_EQ(file_open((dir / "f").string(), FileMode::binary, 1), status_ok);
  struct Step {
    std::size_t count;
    std::int64_t position_after;
  } steps[] = {{1, 1}, {2, 3}, {4, 5}, {1, 5}};
  for (const Step& step : steps) {
    unsigned char target[4];
    get_bytes(1, 0, target, step.count);
    EXPECT_EQ(file_position(1), step.position_after) << "after a read of " << step.count;
  }
  file_close(1);
  EXPECT_EQ(file_position(1), 0);
}

// Traced on "ab\0de": one byte takes 'a'; a fixed text of capacity 3 takes 'b' and the zero byte,
// counts 2 and adds a terminator; four bytes take "de" and zero the last two; at the end both
// kinds take 0. After close, both return 0 and leave the target alone.
TEST(BinaryMode, CountedReadsTellWhatTheyTook) {
  TempDir dir;
  write_file(dir / "f", std::string("ab\0de", 5));
  ASSERT_EQ(file_open((dir / "f").string(), FileMode::binary, 1), status_ok);
  struct Step {
    bool fixed_text;
    std::size_t size;  // count, or capacity of the field
    std::size_t taken;
    std::string target;  // the bytes of the target after the read
  } steps[] = {
      {false, 1, 1, "a"},
      {true, 3, 2, std::string("b\0\0", 3)},  // a zero byte read counts
      {false, 4, 2, std::string("de\0\0", 4)},
      {true, 3, 0, std::string("\0\0?", 3)},  // the zero goes right after the bytes read
      {false, 1, 0, std::string(1, '\0')},
  };
  for (const Step& step : steps) {
    std::string target(step.size, '?');
    std::size_t taken = step.fixed_text ? get_fixed_text_counted(1, target.data(), step.size)
                                        : get_bytes_counted(1, target.data(), step.size);
    EXPECT_EQ(taken, step.taken);
    EXPECT_EQ(target, step.target);
  }
  file_close(1);
  char kept = 'k';
  EXPECT_EQ(get_bytes_counted(1, &kept, 1), 0u);
  EXPECT_EQ(get_fixed_text_counted(1, &kept, 1), 0u);
  EXPECT_EQ(kept, 'k');
}

// Reads a whole file the way the converters do, one byte a get while the end test says
// there is more, and tells what the end test said before the first read.
struct BinaryRead {
  std::string bytes;
  bool at_end_at_once = false;
  // Stays -1 only if read_binary never gets to set it.
  std::int64_t size_at_open = -1;
};

// Compares file_position before and after each get. A false at_end without progress is then
// reported instead of looping forever.
BinaryRead read_binary(const std::string& name) {
  BinaryRead read;
  EXPECT_EQ(file_open(name, FileMode::binary, 1), status_ok) << name;
  read.at_end_at_once = at_end(1);
  read.size_at_open = size_at_open(1);
  while (!at_end(1)) {
    std::int64_t before = file_position(1);
    unsigned char byte = 0;
    get_bytes(1, 0, &byte, 1);
    if (file_position(1) == before) {
      ADD_FAILURE() << name << ": the end test said more, but nothing was read";
      break;
    }
    read.bytes.push_back(char(byte));
  }
  file_close(1);
  return read;
}

// What the system gives a plain reader of the file, to its real end.
std::string whole_content(const std::string& name) {
  // Reads through the standard library straight to the real end, independent of the kit's size at
  // open.
  std::ifstream in(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Each kernel file must report a size at open of 0, must not be at its end at once, and must read
// the same bytes as a plain reader. No failure may be recorded for them. /dev/null must be at its
// end at once and yield nothing.
TEST(BinaryMode, FilesWhoseSizeSaysNothingAreReadToTheirRealEnd) {
  // The kernel's files tell a size of 0 (/proc) or of a page (/sys) whatever they hold.
  // /proc is on every Linux; a container may lack /sys.
  const char* kernel_files[] = {"/proc/sys/kernel/ostype", "/proc/self/stat",
                                "/sys/devices/system/cpu/online"};
  take_file_failures();
  for (const char* name : kernel_files) {
    // A missing /proc file fails the test, while a missing /sys file is only skipped.
    if (access(name, R_OK) != 0) {
      if (std::string_view(name).starts_with("/proc/")) ADD_FAILURE() << name << " cannot be read";
      continue;
    }
    BinaryRead read = read_binary(name);
    EXPECT_FALSE(read.at_end_at_once) << name;
    EXPECT_EQ(read.size_at_open, 0) << name;
    if (std::string_view(name) == "/proc/self/stat") {
      // It changes from one read to the next; its first field is the reader's id.
      EXPECT_EQ(read.bytes.substr(0, read.bytes.find(' ')), std::to_string(getpid()));
      EXPECT_EQ(read.bytes.back(), '\n');
    } else {
      EXPECT_EQ(read.bytes, whole_content(name)) << name;
    }
  }
  EXPECT_TRUE(take_file_failures().empty());

  BinaryRead null = read_binary("/dev/null");
  EXPECT_TRUE(null.at_end_at_once);
  EXPECT_EQ(null.bytes, "");
}

// Each case makes a fifo, writes it from a second thread and reads it with read_binary. The cases
// are an empty stream, bytes that text mode treats specially, and more than three buffers. The
// writer loops because a write may take fewer bytes than asked.
TEST(BinaryMode, APipeIsReadToItsEnd) {
  struct Case {
    std::string bytes;
  } cases[] = {
      {""},
      {"abc"},
      {std::string("\0\x1a\r\n;", 5)},
      {std::string(3 * file_buffer_size + 7, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    TempDir dir;
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer's open waits for the reader's, and its close ends the stream.
    std::thread writer([&] {
      int fd = open(fifo.c_str(), O_WRONLY);
      std::size_t done = 0;
      while (fd >= 0 && done < c.bytes.size()) {
        ssize_t n = write(fd, c.bytes.data() + done, c.bytes.size() - done);
        if (n <= 0) break;
        done += std::size_t(n);
      }
      if (fd >= 0) close(fd);
    });
    BinaryRead read = read_binary(fifo);
    writer.join();
    EXPECT_EQ(read.bytes, c.bytes);
    EXPECT_EQ(read.size_at_open, 0);
  }
}

// The /sys file's reported size differs from what it holds, yet reading it in text mode records no
// "changed" failure. Its one line must equal the first line read plainly.
TEST(TextMode, KernelFilesAreNotTakenForCutFiles) {
  const char* name = "/sys/devices/system/cpu/online";
  if (access(name, R_OK) != 0) GTEST_SKIP() << name << " cannot be read here";
  take_file_failures();
  ASSERT_EQ(file_open(name, FileMode::input, 1), status_ok);
  Lines lines;
  while (!at_end(1) && lines.size() < 10) read_line(1, lines.emplace_back());
  file_close(1);
  std::string content = whole_content(name);
  EXPECT_EQ(lines, (Lines{content.substr(0, content.find('\n'))}));
  EXPECT_TRUE(take_file_failures().empty());
}

// A text-mode counterpart: 5000 lines cut to 100 bytes after open give fewer lines and one
// "changed" failure.
TEST(TextMode, AFileCutWhileBeingReadIsRecorded) {
  TempDir dir;
  std::string lines;
  for (int i = 0; i < 5000; ++i) lines += "line " + std::to_string(i) + "\r\n";
  write_file(dir / "cut", lines);
  take_file_failures();
  ASSERT_EQ(file_open((dir / "cut").string(), FileMode::input, 1), status_ok);
  ASSERT_EQ(truncate((dir / "cut").c_str(), 100), 0);
  int count = 0;
  std::string line;
  while (!at_end(1)) read_line(1, line), ++count;
  file_close(1);
  EXPECT_LT(count, 5000);
  expect_told_it_changed();
}

// Opening an occupied slot gives status_bad_call, and output mode empties an existing file. An
// output name that is, or links to, the file open for input is refused with status_cannot_open,
// and that file keeps its bytes. Both refusals are recorded, and same_file treats the link and its
// target as one file.
TEST(OutputMode, CreatesEmptiesAndRefusesTheFileBeingRead) {
  TempDir dir;
  write_file(dir / "data.txt", "keep me");
  write_file(dir / "old.txt", "old");
  ASSERT_EQ(file_open((dir / "old.txt").string(), FileMode::output, 2), status_ok);
  EXPECT_EQ(file_open((dir / "old.txt").string(), FileMode::output, 2), status_bad_call);
  file_close(2);
  EXPECT_EQ(read_file(dir / "old.txt"), "");

  ASSERT_EQ(symlink("data.txt", (dir / "link.txt").c_str()), 0);
  take_file_failures();
  ASSERT_EQ(file_open((dir / "data.txt").string(), FileMode::input, 1), status_ok);
  EXPECT_EQ(file_open((dir / "link.txt").string(), FileMode::output, 2), status_cannot_open);
  EXPECT_EQ(file_open((dir / "data.txt").string(), FileMode::output, 3), status_cannot_open);
  file_close(1);
  EXPECT_EQ(read_file(dir / "data.txt"), "keep me");
  auto failures = take_file_failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].message, "cannot create: it would overwrite a file this run needs");
  EXPECT_TRUE(same_file((dir / "link.txt").string(), (dir / "data.txt").string()));
  EXPECT_FALSE(same_file((dir / "old.txt").string(), (dir / "data.txt").string()));
  // Two spellings of one path are one file even before it exists.
  EXPECT_TRUE(same_file((dir / "gone.txt").string(), (dir / "." / "gone.txt").string()));
  EXPECT_FALSE(same_file((dir / "gone.txt").string(), (dir / "gone.png").string()));

  // A missing folder gives status_cannot_open, with the system's error text after "cannot
  // create:".
  EXPECT_EQ(file_open((dir / "no" / "x").string(), FileMode::output, 2), status_cannot_open);
  EXPECT_EQ(take_file_failures().back().message, "cannot create: No such file or directory");
}

// output_name replaces the last n bytes of the name with an n-byte ending, and a name shorter than
// the ending becomes the ending. "listing" with "War" loses "ing" to give "listWar", and "ab" with
// "Txt" gives "Txt". Slashes and dots get no special treatment, as "dir/sub.d/x.y" shows.
TEST(FileNames, AnOutputNameOverwritesTheEndOfTheInputName) {
  struct Case {
    std::string name, ending, expected;
  } cases[] = {
      {"data.bin", "_", "data.bi_"},
      {"data.bi_", "1", "data.bi1"},
      {"abc", "_", "ab_"},
      {"cap01.bin", "Txt", "cap01.Txt"},
      {"abc", "Txt", "Txt"},
      {"ab", "Txt", "Txt"},
      {"dir/sub.d/x.y", "Txt", "dir/sub.d/Txt"},
      {"..\\_Out\\_Machine.TXT", "War", "..\\_Out\\_Machine.War"},
      {"180412_DisAsm.txt", "ASM", "180412_DisAsm.ASM"},
      {"prog.War", "War", "prog.War"},
      {"listing", "War", "listWar"},
      // Linux names are bytes: a character of UTF-8 is cut like any other bytes.
      {"\xe6\x95\xb0\xe6\x8d\xae", "_", "\xe6\x95\xb0\xe6\x8d_"},
      {"\xff\xfe\xfd\xfc", "Txt", "\xffTxt"},
  };
  for (const Case& c : cases) EXPECT_EQ(output_name(c.name, c.ending), c.expected) << c.name;
}

// Slots 0 and 256 are refused, and at_end is true for both 0 and 300. Closing or writing to a slot
// that was never opened gives status_bad_call.
TEST(FileTable, BadCalls) {
  EXPECT_EQ(file_open("x", FileMode::output, 0), status_bad_call);
  EXPECT_EQ(file_open("x", FileMode::output, 256), status_bad_call);
  EXPECT_EQ(file_close(5), status_bad_call);
  EXPECT_TRUE(at_end(0));
  EXPECT_TRUE(at_end(300));
  EXPECT_EQ(write_bytes(9, "x"), status_bad_call);
}

// native_path drops a letter with a colon and a separator right after it, and turns the remaining
// backslashes into slashes. "1:x" keeps its prefix because 1 is not a letter. The file opened as
// "c:\\s2.inc" is created in the current folder, and Ending::line writes CR LF after the text.
TEST(FileNames, DrivePrefixAndBackslashes) {
  EXPECT_EQ(native_path("c:\\s2.inc"), "s2.inc");
  EXPECT_EQ(native_path("C:/S_100.inc"), "S_100.inc");
  EXPECT_EQ(native_path("d:dir\\f"), "dir/f");
  EXPECT_EQ(native_path("..\\_Out\\_Machine.TXT"), "../_Out/_Machine.TXT");
  EXPECT_EQ(native_path("plain/name"), "plain/name");
  EXPECT_EQ(native_path("1:x"), "1:x");

  TempDir dir;
  std::filesystem::path previous = std::filesystem::current_path();
  // Switching to the temporary folder puts the stripped name there; the previous folder is
  // restored before the check.
  std::filesystem::current_path(dir.path());
  ASSERT_EQ(file_open("c:\\s2.inc", FileMode::output, 1), status_ok);
  print_text(1, "x", Ending::line);
  file_close(1);
  std::filesystem::current_path(previous);
  EXPECT_EQ(read_file(dir / "s2.inc"), "x\r\n");
}

}  // namespace
}  // namespace kit
