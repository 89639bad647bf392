// Faults from outside, end to end on the real programs that write files: an output folder
// that cannot be written (with or without an older output in it), a full disk, a
// file-size limit, an input that cannot be read, an input that shrinks or vanishes while
// it is read, and inputs of gigabytes or of one 100 MB line. In every case the tool must
// say what went wrong on standard error and end with status 1, leaving its input and any
// older output as they were (or do the whole job and end with 0), and end by itself.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kit/test_faults.h"
#include "kit/test_support.h"

namespace fs = std::filesystem;

namespace {

using kit::testing::Child;
using kit::testing::names_in;
using kit::testing::nobody_can_run;
using kit::testing::open_to_everyone;
using kit::testing::read_file;
using kit::testing::running_as_root;
using kit::testing::SmallDisk;
using kit::testing::TempDir;
using kit::testing::ToolRun;
using kit::testing::write_file;

// `count` bytes of `pattern` over and over.
std::string repeated(std::string_view pattern, std::size_t count) {
  std::string bytes;
  bytes.reserve(count);
  while (bytes.size() < count) bytes.append(pattern.substr(0, count - bytes.size()));
  return bytes;
}

// Inputs of about `size` bytes that each tool converts whole.
std::string any_bytes(std::size_t size) {
  return repeated(std::string_view("12;\r\nAB4f\0", 10), size);
}
std::string hex_text(std::size_t size) { return repeated("0123456789ABCDEFabcdef", size); }
// Lines that both listing tools write out: branchscan warns about every one (a BRA far
// from its target), unlister turns every one into an instruction line.
std::string listing_lines(std::size_t size) {
  return repeated("  0005   0006 D0FC     BRA 0x0800\r\n",
                  std::max<std::size_t>(35, size / 35 * 35));
}
// An Intel HEX file of about `size` bytes whose records fill program memory with BRA
// words from its start (each one warned about: 510 from its target), and again with the
// same values once it is full; then its end.
std::string hex_records(std::size_t size) {
  std::string records;
  for (unsigned at = 0; records.size() < size; at += 16) {
    unsigned address = at % 0x8000;
    unsigned sum = 16 + (address >> 8) + (address & 0xFF) + 8 * (0xFE + 0xD0);
    char record[64];
    std::snprintf(record, sizeof record, ":10%04X00FED0FED0FED0FED0FED0FED0FED0FED0%02X\n", address,
                  (256 - sum % 256) % 256);
    records += record;
  }
  return records + ":00000001FF\n";
}
// Capture lines with every traced tag, as the firmware sends them.
std::string capture_lines(std::size_t size) {
  return repeated("#0001~0100=0400*8000+6000$0FEB\r\n", std::max<std::size_t>(32, size / 32 * 32));
}

enum class Fault {
  locked_folder,     // the folder of input and output cannot be written
  locked_older,      // the same, with a writable older output in it
  full_device,       // the output's name leads to /dev/full
  small_disk,        // the output fills a file system of 64 KiB
  size_limit,        // the output meets a file-size limit (ulimit -f) of 40000 bytes
  missing_input,     // no file of the input's name
  input_is_folder,   // a folder of the input's name
  unreadable_input,  // an input without read permission
  input_shrinks,     // the input is cut to a thirty-second while the tool reads it
  input_vanishes,    // the input's name is removed while the tool reads it
  gigabytes,         // a sparse input past 2^32 bytes read or 2^31 bytes written
  long_line,         // one line of 100 MB
};

// The faults every tool is tried with, and `more`.
std::vector<Fault> tried(std::initializer_list<Fault> more) {
  std::vector<Fault> faults = {
      Fault::locked_folder,   Fault::locked_older,     Fault::full_device,   Fault::missing_input,
      Fault::input_is_folder, Fault::unreadable_input, Fault::input_shrinks, Fault::input_vanishes};
  faults.insert(faults.end(), more);
  return faults;
}

// A tool that writes a file: how it is called on an input, the output it makes, an input
// that it converts whole, and the faults it is tried with.
struct Tool {
  std::string program;
  std::vector<std::string> options;  // the arguments before the input's name
  std::string input, output;
  std::string (*content)(std::size_t size);
  std::vector<Fault> faults;

  std::vector<std::string> args() const {
    std::vector<std::string> all = options;
    all.push_back(input);
    return all;
  }
};

const Tool tools[] = {
    {"dumpflip",
     {},
     "data.bin",
     "data.bi_",
     any_bytes,
     tried({Fault::small_disk, Fault::size_limit, Fault::gigabytes})},
    {"dumpflip",
     {},
     "data.bi_",
     "data.bi1",
     hex_text,
     tried({Fault::small_disk, Fault::size_limit})},
    {"capsheet",
     {},
     "cap.bin",
     "cap.Txt",
     any_bytes,
     tried({Fault::small_disk, Fault::size_limit, Fault::gigabytes})},
    {"branchscan",
     {},
     "listing.txt",
     "listing.War",
     listing_lines,
     tried({Fault::small_disk, Fault::long_line})},
    {"unlister",
     {},
     "listing.txt",
     "listing.ASM",
     listing_lines,
     tried({Fault::small_disk, Fault::long_line})},
    {"branchscan", {}, "firmware.hex", "firmware.War", hex_records, tried({Fault::small_disk})},
    {"unlister", {}, "firmware.hex", "firmware.ASM", hex_records, tried({Fault::small_disk})},
    // A picture is too small to fill the disk beside its capture.
    {"pwmscope",
     {"--snapshot", "out.png"},
     "cap.txt",
     "out.png",
     capture_lines,
     tried({Fault::long_line})},
};

struct Case {
  const Tool* tool;
  Fault fault;
};

// Every tool with every fault it is tried with, the longest runs first (ctest starts them
// in this order).
std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (Fault fault : {Fault::gigabytes, Fault::long_line, Fault::input_vanishes,
                      Fault::input_shrinks, Fault::full_device, Fault::small_disk,
                      Fault::size_limit, Fault::locked_folder, Fault::locked_older,
                      Fault::missing_input, Fault::input_is_folder, Fault::unreadable_input}) {
    for (const Tool& tool : tools) {
      if (std::find(tool.faults.begin(), tool.faults.end(), fault) != tool.faults.end())
        cases.push_back({&tool, fault});
    }
  }
  return cases;
}

std::string fault_name(Fault fault) {
  switch (fault) {
    case Fault::locked_folder:
      return "locked_folder";
    case Fault::locked_older:
      return "locked_older";
    case Fault::full_device:
      return "full_device";
    case Fault::small_disk:
      return "small_disk";
    case Fault::size_limit:
      return "size_limit";
    case Fault::missing_input:
      return "missing_input";
    case Fault::input_is_folder:
      return "input_is_folder";
    case Fault::unreadable_input:
      return "unreadable_input";
    case Fault::input_shrinks:
      return "input_shrinks";
    case Fault::input_vanishes:
      return "input_vanishes";
    case Fault::gigabytes:
      return "gigabytes";
    case Fault::long_line:
      return "long_line";
  }
  return "unknown";
}

// A sparse file of `size` bytes that holds `tail` at its end.
void sparse_file(const fs::path& path, std::int64_t size, std::string_view tail) {
  write_file(path, "");
  fs::resize_file(path, std::uintmax_t(size));
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(size - std::int64_t(tail.size()));
  file.write(tail.data(), std::streamsize(tail.size()));
}

// A folder that nobody but root may write, with the input in it, and with `older` a file
// of the output's name from before that everyone may write. No file can be made beside
// it, and it is not written in place either: a failure or an interruption there would
// leave it cut.
void locked_folder(const Tool& t, bool older) {
  if (!nobody_can_run(t.program))
    GTEST_SKIP()
        << "user nobody cannot reach the built programs, so permissions cannot be tried as root";
  TempDir dir;
  fs::path folder = dir / "locked";
  fs::create_directory(folder);
  std::string input = t.content(5000);
  write_file(folder / t.input, input);
  if (older) {
    write_file(folder / t.output, "older");
    fs::permissions(folder / t.output, fs::perms::all & ~fs::perms::owner_exec &
                                           ~fs::perms::group_exec & ~fs::perms::others_exec);
  }
  open_to_everyone(dir.path());
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
  ToolRun run = Child(t.program, t.args(), folder, running_as_root()).finish();
  EXPECT_EQ(run.status, 1);
  if (older) {
    EXPECT_EQ(run.err, t.program + ": " + t.output +
                           ": cannot create a file beside it: Permission denied\n");
    EXPECT_EQ(read_file(folder / t.output), "older");
    EXPECT_EQ(fs::status(folder / t.output).permissions(), fs::perms::all & ~fs::perms::owner_exec &
                                                               ~fs::perms::group_exec &
                                                               ~fs::perms::others_exec);
  } else {
    EXPECT_EQ(run.err, t.program + ": " + t.output + ": cannot create: Permission denied\n");
    EXPECT_FALSE(fs::exists(folder / t.output));
  }
  EXPECT_EQ(kit::testing::names_in(folder).size(), older ? 2u : 1u);
  EXPECT_EQ(read_file(folder / t.input), input);
}

void full_device(const Tool& t) {
  TempDir dir;
  std::string input = t.content(100000);
  write_file(dir / t.input, input);
  fs::create_symlink("/dev/full", dir / t.output);
  ToolRun run = Child(t.program, t.args(), dir.path()).finish();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, t.program + ": " + t.output + ": cannot write: No space left on device\n");
  EXPECT_EQ(read_file(dir / t.input), input);
}

// A full disk and a file-size limit keep an older output of the name as it was, and leave
// no temporary file beside it.
void small_disk(const Tool& t) {
  TempDir dir;
  SmallDisk disk(dir / "disk", 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here (needs root)";
  std::string input = t.content(52500);  // and more than the 13 KiB left to write
  write_file(dir / "disk" / t.input, input);
  write_file(dir / "disk" / t.output, "older");
  ToolRun run = Child(t.program, t.args(), dir / "disk").finish();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, t.program + ": " + t.output + ": cannot write: No space left on device\n");
  EXPECT_EQ(read_file(dir / "disk" / t.input), input);
  EXPECT_EQ(read_file(dir / "disk" / t.output), "older");
  EXPECT_EQ(names_in(dir / "disk"), (std::set<std::string>{t.input, t.output}));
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

void size_limit(const Tool& t) {
  TempDir dir;
  std::string input = t.content(100000);
  write_file(dir / t.input, input);
  write_file(dir / t.output, "older");
  ToolRun run;
  {
    FileSizeLimit limit(40000);
    Child child(t.program, t.args(), dir.path());
    run = child.finish();
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, t.program + ": " + t.output + ": cannot write: File too large\n");
  EXPECT_EQ(read_file(dir / t.output), "older");
  EXPECT_EQ(read_file(dir / t.input), input);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{t.input, t.output}));
}

void input_that_cannot_be_read(const Tool& t, Fault fault) {
  TempDir dir;
  open_to_everyone(dir.path());
  std::string reason = "No such file or directory";
  if (fault == Fault::input_is_folder) {
    fs::create_directory(dir / t.input);
    reason = "Is a directory";
  }
  if (fault == Fault::unreadable_input) {
    if (!nobody_can_run(t.program))
      GTEST_SKIP() << "user nobody cannot reach the built programs, so permissions cannot be "
                      "tried as root";
    write_file(dir / t.input, t.content(100));
    fs::permissions(dir / t.input, fs::perms::none);
    reason = "Permission denied";
  }
  write_file(dir / t.output, "kept");  // a file of the output name from before
  bool as_nobody = running_as_root() && fault == Fault::unreadable_input;
  ToolRun run = Child(t.program, t.args(), dir.path(), as_nobody).finish();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, t.program + ": " + t.input + ": cannot open: " + reason + "\n");
  EXPECT_EQ(read_file(dir / t.output), "kept");
}

// Inputs of 4 MiB: many reads of the tools' buffer.
constexpr std::size_t read_while_changed_size = 4 << 20;

// The output would be made of a cut input: an older file of its name stays as it was.
void input_shrinks(const Tool& t) {
  TempDir dir;
  std::string input = t.content(read_while_changed_size);
  write_file(dir / t.input, input);
  write_file(dir / t.output, "older");
  std::int64_t size = std::int64_t(input.size());
  Child child(t.program, t.args(), dir.path());
  ASSERT_TRUE(child.stop_mid_read(dir / t.input, size))
      << "the tool was done before the test could cut its input";
  fs::resize_file(dir / t.input, std::uintmax_t(size / 32));
  child.resume();
  ToolRun run = child.finish();
  EXPECT_EQ(run.status, 1);
  // Told once, and alone: what the cut made of the rest (a HEX file without its end, say)
  // is no news.
  EXPECT_TRUE(run.err.starts_with(t.program + ": " + t.input +
                                  ": changed while being read: it ended after "))
      << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(read_file(dir / t.output), "older");
  EXPECT_EQ(kit::testing::names_in(dir.path()), (std::set<std::string>{t.input, t.output}));
}

// The open file stays readable after its name is gone, so the output is whole: the same
// as from a run on an untouched copy.
void input_vanishes(const Tool& t) {
  TempDir dir;
  std::string input = t.content(read_while_changed_size);
  write_file(dir / t.input, input);
  fs::create_directory(dir / "reference");
  write_file(dir / "reference" / t.input, input);
  ToolRun reference = Child(t.program, t.args(), dir / "reference").finish();
  ASSERT_EQ(reference.status, 0) << reference.err;
  Child child(t.program, t.args(), dir.path());
  ASSERT_TRUE(child.stop_mid_read(dir / t.input, std::int64_t(input.size())));
  fs::remove(dir / t.input);
  child.resume();
  ToolRun run = child.finish();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(read_file(dir / t.output) == read_file(dir / "reference" / t.output))
      << "the output differs from the reference run's";
}

// A capture of 4 GiB with records at the start and after the zeros: positions past 2^31
// and 2^32 must neither stop the reading nor change the history.
void capture_of_gigabytes(const Tool& t) {
  TempDir dir;
  std::int64_t size = (std::int64_t(4096) << 20) + 8;
  sparse_file(dir / t.input, size, std::string_view("\xff\x00;", 3));
  {
    std::fstream file(dir / t.input, std::ios::in | std::ios::out | std::ios::binary);
    file.write("\x34\x12;", 3);
  }
  ToolRun run = Child(t.program, t.args(), dir.path()).finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(dir / t.output), " 4660;\r\n-1;\r\n");
  EXPECT_EQ(std::int64_t(fs::file_size(dir / t.input)), size);
}

// A dump past 2^31 bytes of output: exactly "00" a zero byte and the digits of the last
// bytes.
void dump_of_a_gigabyte(const Tool& t) {
  TempDir dir;
  std::int64_t size = (std::int64_t(1024) << 20) + 2;
  sparse_file(dir / t.input, size, "AB");
  ToolRun run = Child(t.program, t.args(), dir.path()).finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(std::int64_t(fs::file_size(dir / t.output)), 2 * size);
  std::ifstream dump(dir / t.output, std::ios::binary);
  std::string chunk(1 << 20, '\0'), zeros(1 << 20, '0');
  std::int64_t left = 2 * size - 4;
  bool clean = true;
  while (left > 0 && clean) {
    std::streamsize take =
        std::streamsize(std::min<std::int64_t>(left, std::int64_t(chunk.size())));
    dump.read(chunk.data(), take);
    clean = dump.gcount() == take &&
            chunk.compare(0, std::size_t(take), zeros, 0, std::size_t(take)) == 0;
    left -= take;
  }
  EXPECT_TRUE(clean) << "a byte other than '0' before offset " << 2 * size - 4 - left;
  std::string tail(4, '\0');
  dump.read(tail.data(), 4);
  EXPECT_EQ(tail, "4142");
}

// One line of 100 MB, read whole.
void long_line(const Tool& t) {
  TempDir dir;
  if (t.program == "pwmscope") {
    // Items stop at 4096 characters, so one long line replays as its 4096-character
    // pieces would one a line: the pictures must be the same. The picture shows the
    // capture's name: both go by the same name in folders of their own.
    std::string line = repeated("#0001~0100=0400*8000+6000$0FEB", 100'000'020);
    fs::create_directory(dir / "long");
    fs::create_directory(dir / "pieces");
    write_file(dir / "long" / t.input, line + "\r\n");
    std::string pieces;
    for (std::size_t at = 0; at < line.size(); at += 4096) pieces += line.substr(at, 4096) + "\r\n";
    write_file(dir / "pieces" / t.input, pieces);
    ToolRun run = Child(t.program, t.args(), dir / "long").finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(Child(t.program, t.args(), dir / "pieces").finish().status, 0);
    std::string picture = read_file(dir / "long" / t.output);
    EXPECT_TRUE(picture == read_file(dir / "pieces" / t.output));
    EXPECT_GT(picture.size(), 1000u);
    return;
  }
  // A BRA whose target digits run into 100 MB of other characters.
  std::string line = "  0005   0006 D0FC     BRA 0x0800";
  line.append(100'000'000, 'x');
  write_file(dir / t.input, line + "\r\n");
  ToolRun run = Child(t.program, t.args(), dir.path()).finish();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::string output = read_file(dir / t.output);
  std::string expected;
  if (t.program == "branchscan") {
    expected = line + "\r\nStr=  0005, LenBra= 2042\r\nStrings= 1, Warnings= 1\r\n";
    std::string echo = " " + std::to_string(line.size()) + line;
    EXPECT_NE(run.out.find(echo), std::string::npos) << "the console does not echo the line";
  } else {
    expected =
        "\tLIST P=18F4550\t;directive to define processor\r\n"
        "\t#include <P18F4550.INC> ;processor specific variable definitions\r\n; " +
        line + "\r\n";
  }
  EXPECT_TRUE(output == expected) << output.size() << " bytes, ending "
                                  << output.substr(output.size() -
                                                   std::min<std::size_t>(output.size(), 60));
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << fault_name(c.fault) << " on " << c.tool->program << " " << c.tool->input;
}

class Faults : public ::testing::TestWithParam<Case> {};

TEST_P(Faults, ToolTellsAndEndsByItself) {
  const Tool& t = *GetParam().tool;
  switch (GetParam().fault) {
    case Fault::locked_folder:
    case Fault::locked_older:
      return locked_folder(t, GetParam().fault == Fault::locked_older);
    case Fault::full_device:
      return full_device(t);
    case Fault::small_disk:
      return small_disk(t);
    case Fault::size_limit:
      return size_limit(t);
    case Fault::missing_input:
    case Fault::input_is_folder:
    case Fault::unreadable_input:
      return input_that_cannot_be_read(t, GetParam().fault);
    case Fault::input_shrinks:
      return input_shrinks(t);
    case Fault::input_vanishes:
      return input_vanishes(t);
    case Fault::gigabytes:
      return t.program == "capsheet" ? capture_of_gigabytes(t) : dump_of_a_gigabyte(t);
    case Fault::long_line:
      return long_line(t);
  }
}

// Names such as input_shrinks_dumpflip_data_bi_.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name =
      fault_name(info.param.fault) + "_" + info.param.tool->program + "_" + info.param.tool->input;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Faults, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
