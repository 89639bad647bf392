// dumpflip and capsheet run as real processes on files in a scratch folder: the bytes they
// write, their console lines, their exit status, and the failures they report.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <tuple>

#include "capture/capture.h"
#include "kit/test_support.h"

namespace {

namespace fs = std::filesystem;
using kit::testing::after_memory_report;
using kit::testing::read_file;
using kit::testing::run_tool;
using kit::testing::TempDir;
using kit::testing::write_file;
using namespace std::string_literals;

// Fills `size` bytes, each the low eight bits of one 32-bit draw. The callers seed their
// generators with fixed numbers, so every run sees the same bytes.
std::string random_bytes(std::size_t size, std::mt19937& random) {
  std::string bytes(size, '\0');
  for (char& b : bytes) b = char(random());
  return bytes;
}

// Each case runs dumpflip on one input in a fresh folder. It checks the console text after the
// memory report, an empty error stream, the status, the output bytes, and that the input is
// unchanged. The direction comes from the name alone: "data.bin" is dumped to "data.bi_", while a
// name ending in "_" is restored with its last character turned into "1", so "___" gives "__1".
TEST(DumpflipRun, WritesTheOtherFormBesideTheInput) {
  // In "41 zz\r\n4G" the strange characters are z, z and G, the first at offset 3 after "4", "1"
  // and the blank. The output still holds 0x41, "zz" read as 0 and "4G" read as 0x04, yet the
  // status is 1.
  const std::string report_three =
      "Not hex text: 3 characters that are neither hex digits nor white space, the first at "
      "offset 3\r\n";
  struct Case {
    std::string name, content, output, expected, console;
    int status;
  } cases[] = {
      {"data.bin", "AB", "data.bi_", "4142", "Convert to HEX = data.bin\r\n", 0},
      {"data.bin", "\x00\x05\x7F\x80\xFF\r\n"s, "data.bi_", "00057F80FF0D0A",
       "Convert to HEX = data.bin\r\n", 0},
      {"empty.bin", "", "empty.bi_", "", "Convert to HEX = empty.bin\r\n", 0},
      {"abc", "\x00\xFF"s, "ab_", "00FF", "Convert to HEX = abc\r\n", 0},
      {"data.bi_", "4142", "data.bi1", "AB", "Convert from HEX - data.bi_\r\n", 0},
      {"empty.he_", "", "empty.he1", "", "Convert from HEX - empty.he_\r\n", 0},
      {"lower.he_", "ff00", "lower.he1", "\xFF\x00"s, "Convert from HEX - lower.he_\r\n", 0},
      {"odd.he_", "417", "odd.he1", "A\x07", "Convert from HEX - odd.he_\r\n", 0},
      {"___", "7", "__1", "\x07", "Convert from HEX - ___\r\n", 0},
      // An editor's final line end, or line ends every 60 characters, restore cleanly.
      {"crlf.he_", "4142\r\n", "crlf.he1", "AB", "Convert from HEX - crlf.he_\r\n", 0},
      {"lines.he_", "41\n4\n2\n", "lines.he1", "AB", "Convert from HEX - lines.he_\r\n", 0},
      {"bad.he_", "41 zz\r\n4G", "bad.he1", "A\x00\x04"s,
       "Convert from HEX - bad.he_\r\n" + report_three, 1},
      {"sign.he_", "-1", "sign.he1", "\x00"s,
       "Convert from HEX - sign.he_\r\nNot hex text: 1 character that is neither a hex digit "
       "nor white space, at offset 0\r\n",
       1},
  };
  // A new TempDir per case keeps one case's output, such as "data.bi_", from meeting a later input
  // of the same name.
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / c.name, c.content);
    auto run = run_tool("dumpflip", {c.name}, "", dir.path());
    EXPECT_EQ(after_memory_report(run.out),
              "exe name= dumpflip, FileName= " + c.name + "\r\n" + c.console)
        << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(read_file(dir / c.output), c.expected) << c.name;
    EXPECT_EQ(read_file(dir / c.name), c.content) << c.name;
  }
}

// The argument carries a drive letter and backslashes. The tool must reach sub/x.bin below the
// working folder, echo the name exactly as given, and write the output beside the input in sub.
TEST(DumpflipRun, NamesWithBackslashesAndDrivesReachTheFolder) {
  TempDir dir;
  fs::create_directories(dir / "sub");
  write_file(dir / "sub/x.bin", "\x12\x34");
  auto run = run_tool("dumpflip", {"c:\\sub\\x.bin"}, "", dir.path());
  EXPECT_EQ(after_memory_report(run.out),
            "exe name= dumpflip, FileName= c:\\sub\\x.bin\r\nConvert to HEX = c:\\sub\\x.bin\r\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(dir / "sub/x.bi_"), "1234");
}

TEST(DumpflipRun, RandomFilesRoundTripAndDumpLikeXxd) {
  // ASSERT stops the test when xxd cannot be run, because every comparison below needs it.
  ASSERT_TRUE(kit::testing::require_programs({"xxd"}));
  std::mt19937 random(55);
  // The sizes are 1 and 2, just below, at and above 8192, one above 16384, and a large odd size,
  // then six random sizes under 50000.
  std::vector<std::size_t> sizes = {1, 2, 8191, 8192, 8193, 16385, 100003};
  for (int i = 0; i < 6; ++i) sizes.push_back(random() % 50000);
  for (std::size_t size : sizes) {
    TempDir dir;
    std::string bytes = random_bytes(size, random);
    write_file(dir / "r.bin", bytes);

    auto dump = run_tool("dumpflip", {"r.bin"}, "", dir.path());
    ASSERT_EQ(dump.status, 0) << size << dump.err;
    std::string hex = read_file(dir / "r.bi_");
    EXPECT_EQ(hex.size(), 2 * size);

    // xxd -p prints bare hex with no offsets or text column, and -u makes the digits upper case.
    // With its line ends removed, it must equal dumpflip's unbroken dump.
    auto xxd_run = kit::testing::run_program("xxd", {"-p", "-u", "r.bin"}, dir.path());
    ASSERT_EQ(xxd_run.status, 0) << xxd_run.err;
    write_file(dir / "r.xxd", xxd_run.out);
    std::string xxd = xxd_run.out;
    std::erase(xxd, '\n');
    // Comparing with == inside EXPECT_TRUE reports only the size on a mismatch, instead of
    // printing two strings of up to 200006 characters.
    EXPECT_TRUE(hex == xxd) << "dump of " << size << " bytes differs from xxd -p -u";

    auto restore = run_tool("dumpflip", {"r.bi_"}, "", dir.path());
    EXPECT_EQ(restore.status, 0) << size << restore.err;
    EXPECT_TRUE(read_file(dir / "r.bi1") == bytes) << "round trip of " << size << " bytes";

    // xxd's own dump, with a line end every 60 characters, restores as well.
    fs::rename(dir / "r.xxd", dir / "x.xx_");
    // The name ends in "_", so dumpflip takes xxd's output as hex text and must skip its line
    // ends.
    auto from_xxd = run_tool("dumpflip", {"x.xx_"}, "", dir.path());
    EXPECT_EQ(from_xxd.status, 0) << size;
    EXPECT_TRUE(read_file(dir / "x.xx1") == bytes) << "xxd dump of " << size << " bytes";
  }
}

// The console text capsheet must print after the memory report: the header with the name as given,
// the two conversion lines, then one "0xA without 0xD" line per lone line feed.
std::string sheet_console(const std::string& name, const std::string& output, int lone) {
  std::string text = "exe name= capsheet, FileName= " + name + "\r\nConvert from HEX " + name +
                     "\r\nConvert 2 Excel " + output + "\r\n";
  for (int i = 0; i < lone; ++i) text += "0xA without 0xD\r\n";
  return text;
}

// A line holds the value, with a blank before a value that is not negative, then ";" and CR LF.
// The value is the older byte plus 256 times the newer, both signed: "\x34\x12;" gives 0x34 + 256
// × 0x12 = 4660 and "\xFF\x00;" gives -1. In "lone.bin" neither 0x0A follows a 0x0D, so both are
// reported and the value is 5 + 256 × 6 = 1541. The expected names replace the last three
// characters with "Txt".
TEST(CapsheetRun, WritesOneSignedValueALine) {
  struct Case {
    std::string name, stream, output, expected;
    int lone_line_feeds;
  } cases[] = {
      {"cap01.bin", "\x34\x12\x3B\x0D\x0A\xFF\x00\x3B"s, "cap01.Txt", " 4660;\r\n-1;\r\n", 0},
      {"pair.bin", "\x01\x0D\x0A\x02\x3B", "pair.Txt", " 513;\r\n", 0},
      {"lone.bin", "\x05\x0A\x06\x3B\x0A", "lone.Txt", " 1541;\r\n", 2},
      {"first.bin", "\x3B\x3B", "first.Txt", " 0;\r\n 0;\r\n", 0},
      {"cr.bin", "\x0D\x01\x3B", "cr.Txt", " 269;\r\n", 0},
      {"empty.bin", "", "empty.Txt", "", 0},
      {"ends.bin", "\x80\x80\x3B\x7F\x7F\x3B\x80\x01\x3B\x11", "ends.Txt",
       "-32896;\r\n 32639;\r\n 128;\r\n", 0},
      {"abc", "\x07\x3B", "Txt", " 1792;\r\n", 0},
      {"cap.txt", "\x01\x00\x3B"s, "cap.Txt", " 1;\r\n", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / c.name, c.stream);
    auto run = run_tool("capsheet", {c.name}, "", dir.path());
    if (c.name == "cap.txt" && kit::testing::testing_windows_programs()) {
      // On Windows letter case names no other file: the output would be the capture.
      EXPECT_EQ(run.err,
                "capsheet: cap.Txt: cannot create: it would overwrite a file this run needs\n");
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(read_file(dir / c.name), c.stream);
      continue;
    }
    EXPECT_EQ(after_memory_report(run.out), sheet_console(c.name, c.output, c.lone_line_feeds))
        << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(read_file(dir / c.output), c.expected) << c.name;
  }
}

// Working on a copy writes sine.Txt into the scratch folder, so the reference sine.Txt beside the
// test data stays as it is.
TEST(CapsheetRun, SineCaptureGivesTheEncodedValues) {
  TempDir dir;
  fs::copy_file(fs::path(CAPTURE_TESTDATA) / "sine.bin", dir / "sine.bin");
  auto run = run_tool("capsheet", {"sine.bin"}, "", dir.path());
  EXPECT_EQ(after_memory_report(run.out), sheet_console("sine.bin", "sine.Txt", 1));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(dir / "sine.Txt"), read_file(fs::path(CAPTURE_TESTDATA) / "sine.Txt"));
}

// The 300000 random bytes hold many 0x0A, 0x0D and 0x3B bytes. The expected sheet feeds the same
// bytes one at a time to ByteHistory and formats each value with a blank when it is not negative.
// This checks the tool's block-wise path against the single-byte one.
TEST(CapsheetRun, LargeRandomCaptureMatchesTheByteHistory) {
  TempDir dir;
  std::mt19937 random(7);
  std::string stream = random_bytes(300000, random);
  write_file(dir / "big.bin", stream);
  auto run = run_tool("capsheet", {"big.bin"}, "", dir.path());
  EXPECT_EQ(run.status, 0);

  capture::ByteHistory history;
  std::string sheet;
  int lone = 0;
  for (char b : stream) {
    capture::Event event = history.take(std::int8_t(b));
    if (event == capture::Event::lone_line_feed) ++lone;
    if (event != capture::Event::record) continue;
    int value = history.value();
    if (value >= 0) sheet += ' ';
    sheet += std::to_string(value);
    sheet += ";\r\n";
  }
  // Makes sure this stream really exercises the report of lone line feeds.
  EXPECT_GT(lone, 0);
  EXPECT_TRUE(read_file(dir / "big.Txt") == sheet);
  EXPECT_EQ(after_memory_report(run.out), sheet_console("big.bin", "big.Txt", lone));
}

// Failures: the message names the file and the reason, the status is 1, and nothing that
// already existed is emptied.
struct Failure {
  std::string tool;
  std::vector<std::string> files;  // made before the run: name, then content, pairwise
  std::string argument;
  std::string err;
  std::vector<std::string> unchanged;  // files that must keep their content
  std::vector<std::string> absent;     // files that must not exist afterwards
};

// Files are written from the name and content pairs; a trailing name with no content is skipped by
// the i + 1 bound. `prepare` runs next, so folders and links it makes exist before the unchanged
// files are snapshotted and before the run.
void check_failure(const Failure& f, const std::function<void(const TempDir&)>& prepare = {}) {
  TempDir dir;
  for (std::size_t i = 0; i + 1 < f.files.size(); i += 2)
    write_file(dir / f.files[i], f.files[i + 1]);
  if (prepare) prepare(dir);
  std::map<std::string, std::string> before;
  for (const std::string& name : f.unchanged) before[name] = read_file(dir / name);
  auto run = run_tool(f.tool, {f.argument}, "", dir.path());
  EXPECT_EQ(run.err, f.err) << f.tool << " " << f.argument;
  EXPECT_EQ(run.status, 1) << f.tool << " " << f.argument;
  for (const std::string& name : f.unchanged)
    EXPECT_EQ(read_file(dir / name), before[name]) << f.tool << " " << name;
  // symlink_status does not follow links, so a dangling link left where no output may be still
  // counts as present.
  for (const std::string& name : f.absent)
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << f.tool << " " << name;
}

// A missing input must create no output, and an existing file under the output name keeps its
// content. An input path through folders that do not exist fails the same way.
TEST(ConverterFailures, MissingInputCreatesAndEmptiesNothing) {
  const std::string missing = ": cannot open: No such file or directory\n";
  Failure cases[] = {
      {"dumpflip", {}, "gone.bin", "dumpflip: gone.bin" + missing, {}, {"gone.bi_"}},
      {"dumpflip",
       {"gone.bi_", "4142"},
       "gone.bin",
       "dumpflip: gone.bin" + missing,
       {"gone.bi_"},
       {}},
      {"dumpflip",
       {"gone.he1", "old"},
       "gone.he_",
       "dumpflip: gone.he_" + missing,
       {"gone.he1"},
       {}},
      {"capsheet", {}, "gone.bin", "capsheet: gone.bin" + missing, {}, {"gone.Txt"}},
      {"capsheet",
       {"gone.Txt", " 1;\r\n"},
       "gone.bin",
       "capsheet: gone.bin" + missing,
       {"gone.Txt"},
       {}},
      {"capsheet", {}, "no/such/folder.bin", "capsheet: no/such/folder.bin" + missing, {}, {}},
  };
  for (const Failure& f : cases) check_failure(f);

  // A folder is no input either.
  check_failure({"dumpflip",
                 {},
                 "dir.bin",
                 "dumpflip: dir.bin: cannot open: Is a directory\n",
                 {},
                 {"dir.bi_"}},
                [](const TempDir& dir) { fs::create_directory(dir / "dir.bin"); });
}

// Whether the output cannot be opened or its writes fail, the status is 1, the message names the
// output, and the input is left as it was.
TEST(ConverterFailures, OutputThatCannotBeCreatedOrWritten) {
  // A folder in the output's place cannot be created as a file.
  for (const auto& [tool, input, output] :
       {std::tuple<std::string, std::string, std::string>{"dumpflip", "d.bin", "d.bi_"},
        {"dumpflip", "d.bi_", "d.bi1"},
        {"capsheet", "d.bin", "d.Txt"}}) {
    check_failure({tool,
                   {input, "41"},
                   input,
                   tool + ": " + output + ": cannot create: Is a directory\n",
                   {input},
                   {}},
                  [&](const TempDir& dir) { fs::create_directory(dir / output); });
  }
  // A full disk: the output is a link to /dev/full. Enough data to fill a buffer or two.
  std::mt19937 random(3);
  // 20000 random bytes dump to 40000 hex characters, and 40000 "A" characters restore to 20000
  // bytes of 0xAA.
  std::string bytes = random_bytes(20000, random);
  std::string hex(40000, 'A');
  // The one-byte "small.bin" dumps to just "41", so its failure must be reported even when only a
  // final write or the close meets the full device. Each of the 20000 ";" bytes is a record of
  // value 0, giving a line " 0;\r\n".
  for (const auto& [tool, input, content, output] :
       {std::tuple<std::string, std::string, std::string, std::string>{"dumpflip", "f.bin", bytes,
                                                                       "f.bi_"},
        {"dumpflip", "f.bi_", hex, "f.bi1"},
        {"dumpflip", "small.bin", "A", "small.bi_"},
        {"capsheet", "f.bin", std::string(20000, ';'), "f.Txt"}}) {
    // Opening /dev/full for writing succeeds, but writes to it fail with ENOSPC, whose text is "No
    // space left on device".
    check_failure({tool,
                   {input, content},
                   input,
                   tool + ": " + output + ": cannot write: No space left on device\n",
                   {input},
                   {}},
                  [&](const TempDir& dir) { fs::create_symlink("/dev/full", dir / output); });
  }
}

// The tool must refuse before writing when the output name is the input itself or a link to it, so
// the input keeps its bytes.
TEST(ConverterFailures, NeverWritesOverItsOwnInput) {
  const std::string refused = ": cannot create: it would overwrite a file this run needs\n";
  const std::string capture = "\x34\x12\x3B";
  // The name already ends in Txt.
  check_failure({"capsheet",
                 {"cap.Txt", capture},
                 "cap.Txt",
                 "capsheet: cap.Txt" + refused,
                 {"cap.Txt"},
                 {}});
  // The output name is a link to the capture, symbolic or hard.
  check_failure(
      {"capsheet", {"cap.bin", capture}, "cap.bin", "capsheet: cap.Txt" + refused, {"cap.bin"}, {}},
      [](const TempDir& dir) { fs::create_symlink("cap.bin", dir / "cap.Txt"); });
  // Here cap.Txt and cap.bin are two names for one file, which the names alone do not show.
  check_failure(
      {"capsheet", {"cap.bin", capture}, "cap.bin", "capsheet: cap.Txt" + refused, {"cap.bin"}, {}},
      [](const TempDir& dir) { fs::create_hard_link(dir / "cap.bin", dir / "cap.Txt"); });
  // The same for dumpflip in both directions.
  const std::string being_read = ": cannot create: it would overwrite a file this run needs\n";
  check_failure({"dumpflip",
                 {"data.bin", "AB"},
                 "data.bin",
                 "dumpflip: data.bi_" + being_read,
                 {"data.bin"},
                 {}},
                [](const TempDir& dir) { fs::create_symlink("data.bin", dir / "data.bi_"); });
  check_failure(
      {"dumpflip",
       {"data.bi_", "4142"},
       "data.bi_",
       "dumpflip: data.bi1" + being_read,
       {"data.bi_"},
       {}},
      [](const TempDir& dir) { fs::create_hard_link(dir / "data.bi_", dir / "data.bi1"); });
}

}  // namespace
