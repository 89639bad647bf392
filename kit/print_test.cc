/*
 * Checks the kit's print lists against exact bytes: number texts, the blank before signed numbers,
 * zone padding, the column count, file targets and the messages on standard error. Console tests
 * swap in a CapturedConsole so every byte lands in a string instead of standard output, and they
 * read the column back with console_column. File tests open numbered files and read them back; the
 * report tests run their body in a child process and compare its status, standard output and
 * standard error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "kit/console.h"
#include "kit/console_internal.h"
#include "kit/files.h"
#include "kit/files_internal.h"
#include "kit/test_support.h"

namespace kit {
namespace {

// Collects what the print operations send to the console.
class CapturedConsole : public ConsoleDevice {
 public:
  // set_console_device flushes any waiting console bytes first, so nothing printed earlier leaks
  // into the capture.
  CapturedConsole() {
    set_console_device(this);
    // The line end sets the console column to 0, then its bytes are dropped, so each test starts
    // at column 0 with an empty capture.
    print_text(console, "", Ending::line);  // start every test at column 0
    bytes.clear();
  }
  // Clearing the device sends later prints back to the buffered standard output stream.
  ~CapturedConsole() override { set_console_device(nullptr); }
  void write(std::string_view text) override { bytes.append(text); }
  std::string read_line() override { return {}; }
  std::string bytes;
};

// Exponents are padded to three digits: "1.234e-05" from to_chars becomes "1.234e-005". 1e15 stays
// in fixed form because its exponent, 15, is below the precision of 16.
TEST(DoubleText, SixteenDigitsAndThreeDigitExponent) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {0.1, "0.1"},
      {1677.7216, "1677.7216"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0001, "0.0001"},
      {0.00001234, "1.234e-005"},
      {1e15, "1000000000000000"},
      {1e16, "1e+016"},
      {123456789012345678.0, "1.234567890123457e+017"},
      {1e-300, "1e-300"},
      {-2.5, "-2.5"},
      {328.9650196078431, "328.9650196078431"},
      {1.285019607843137, "1.285019607843137"},
      {655.36, "655.36"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::max(), "1.797693134862316e+308"},
      {5e-324, "4.940656458412465e-324"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {0.5, "0.5"},
      {123456.0, "123456"},
      {9999999999999999.0, "1e+016"},  // rounds up to 17 digits: exponent form
  };
  // double_to_text adds no leading blank, even for positive values and nan; only print_double
  // does.
  for (const Case& c : cases) EXPECT_EQ(double_to_text(c.value), c.text) << c.value;
}

// These cases show zones 14 columns wide. " 1677.7216" is 10 bytes, so 4 blanks pad it to 14, and
// 10000 then brings its own blank.
TEST(PrintList, NumbersCarryTheirBlankAndZonesPad) {
  CapturedConsole out;
  struct Case {
    std::function<void()> print;
    std::string expected;
  } cases[] = {
      {[] {
         // print_int puts a blank before 5, while text items get none.
         print_text(console, "A", Ending::none);
         print_int(console, 5, Ending::none);
         print_text(console, "B", Ending::line);
       },
       "A 5B\r\n"},
      {[] {
         print_double(console, 1677.7216, Ending::zone);
         print_double(console, 10000, Ending::line);
       },
       " 1677.7216     10000\r\n"},
      {[] {
         // A text of 14 bytes fills a whole zone, so the pad is 14 - 14 % 14 = 14 blanks and x
         // starts at column 28.
         print_text(console, "12345678901234", Ending::zone);
         // An empty text at column 0 still pads a full zone, because the pad is never zero.
         print_text(console, "x", Ending::line);
       },
       "12345678901234              x\r\n"},
      {[] { print_text(console, "", Ending::zone), print_text(console, "y", Ending::line); },
       "              y\r\n"},
      {[] {
         // 13 bytes need 1 blank to reach column 14.
         print_text(console, "1234567890123", Ending::zone), print_text(console, "", Ending::line);
       },
       "1234567890123 \r\n"},
      {[] { print_int(console, std::numeric_limits<std::int32_t>::min(), Ending::line); },
       "-2147483648\r\n"},
      {[] { print_uint(console, 0, Ending::line); }, "0\r\n"},
      {[] { print_uint(console, 4294967295u, Ending::line); }, "4294967295\r\n"},
      {[] { print_int64(console, 0, Ending::line); }, " 0\r\n"},
      {[] { print_uint64(console, 2, Ending::line); }, "2\r\n"},
      {[] { print_int(console, std::int8_t(-1), Ending::line); }, "-1\r\n"},
      {[] { print_double(console, -0.0, Ending::line); }, "-0\r\n"},
      {[] { print_double(console, -2.5, Ending::zone), print_text(console, "z", Ending::line); },
       "-2.5          z\r\n"},
      {[] { print_text(console, "", Ending::line); }, "\r\n"},
      // A line feed inside a text restarts the column: the zone pads from there.
      {[] {
         // The zone pads from column 3 after the line feed, so it adds 11 blanks.
         print_text(console, "abcdef\nxyz", Ending::zone), print_text(console, "!", Ending::line);
       },
       "abcdef\nxyz           !\r\n"},
      // A comma never ends a line, however far the column has grown.
      {[] {
         // Each 7-byte item gets 7 blanks; after 12 items the column is 168, and no line end is
         // added.
         for (int i = 0; i < 12; ++i) print_text(console, "1234567", Ending::zone);
         print_text(console, "", Ending::line);
       },
       [] {
         std::string s;
         for (int i = 0; i < 12; ++i) s += "1234567       ";
         return s + "\r\n";
       }()},
  };
  for (const Case& c : cases) {
    out.bytes.clear();
    c.print();
    EXPECT_EQ(out.bytes, c.expected);
    // Every case ends with a line end, so the column must be back at 0.
    EXPECT_EQ(console_column(), 0);
  }
}

TEST(PrintList, ColumnCountsEveryByteSinceTheLastLineEnd) {
  CapturedConsole out;
  // A tab and a NUL each count as one column, so five bytes give column 5.
  print_text(console, std::string("a\tb\0c", 5), Ending::none);
  EXPECT_EQ(console_column(), 5);
  // The carriage return restarts the column, and y makes it 1.
  print_text(console, "x\ry", Ending::none);
  EXPECT_EQ(console_column(), 1);
  print_text(console, "", Ending::line);
  EXPECT_EQ(console_column(), 0);
}

TEST(PlainNumberText, HasNoBlank) {
  EXPECT_EQ(int_to_text(7), "7");
  EXPECT_EQ(int_to_text(-7), "-7");
  EXPECT_EQ(int_to_text(0), "0");
  EXPECT_EQ(int_to_text(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(uint64_to_text(0), "0");
  EXPECT_EQ(uint64_to_text(18446744073709551615ull), "18446744073709551615");
}

TEST(PrintToFile, WritesBytesUnchangedWithItsOwnColumn) {
  testing::TempDir dir;
  std::string name = (dir / "out.txt").string();
  // File number 2 keeps its own column, apart from the console's.
  ASSERT_EQ(file_open(name, FileMode::output, 2), status_ok);
  EXPECT_EQ(print_text(2, std::string(1, '\0'), Ending::none), status_ok);
  // The NUL and "abc" reach column 4, and the zone pads 10 blanks to reach 14.
  EXPECT_EQ(print_text(2, "abc", Ending::zone), status_ok);
  EXPECT_EQ(file_column(2), 14);
  EXPECT_EQ(print_int(2, 42, Ending::line), status_ok);
  EXPECT_EQ(print_double(2, 0.5, Ending::line), status_ok);
  EXPECT_EQ(file_close(2), status_ok);
  EXPECT_EQ(testing::read_file(name),
            std::string("\0abc", 4) + std::string(10, ' ') + " 42\r\n 0.5\r\n");
  // A number that is not open takes nothing and says so.
  EXPECT_EQ(print_text(2, "lost", Ending::line), status_bad_call);
}

// take_file_failures first clears failures left by earlier tests. Ten writes to a full device
// record one failure only, and the close reports the same short write.
TEST(PrintToFile, FullDiskGivesShortWriteAndOneRecordedFailure) {
  take_file_failures();
  ASSERT_EQ(file_open("/dev/full", FileMode::output, 3), status_ok);
  std::string block(5000, 'x');
  int worst = status_ok;
  for (int i = 0; i < 10; ++i) worst = std::max(worst, print_text(3, block, Ending::line));
  EXPECT_EQ(worst, status_short_write);
  EXPECT_EQ(file_close(3), status_short_write);
  auto failures = take_file_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, "/dev/full");
  EXPECT_EQ(failures[0].message, "cannot write: No space left on device");
  // Taking the recorded failures leaves any_file_failure true.
  EXPECT_TRUE(any_file_failure());
}

// Starts a test's child as a tool starts, giving the name its messages begin with.
void start_as(const char* tool) {
  char* argv[] = {const_cast<char*>(tool), nullptr};
  // With argc 1 nothing is answered or printed; only the name that messages begin with is set.
  answer_standard_option(1, argv, tool, "");
}

// Every message on standard error takes one form, "TOOL: NAME: message"; a failure makes
// the exit status 1, a warning leaves it 0.
TEST(Report, OneFormAndTheExitStatus) {
  EXPECT_EQ(about("cap.txt", "cannot open: No such file or directory"),
            "cap.txt: cannot open: No such file or directory");
  EXPECT_EQ(about("", "too short"), ": too short");
  const struct {
    Severity severity;
    int status;
  } cases[] = {{Severity::warning, 0}, {Severity::failure, 1}};
  for (const auto& c : cases) {
    testing::Command command;
    command.body = [&] {
      // Without this, the /dev/full failure from earlier would make a warning end with status 1 as
      // well.
      forget_failures();  // those that tests before this one met in this process
      start_as("steptab2");
      report_about("s2.inc", "253 of 256 steps", c.severity);
      return exit_status();
    };
    testing::ToolRun run = testing::run_program(command);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "steptab2: s2.inc: 253 of 256 steps\n");
  }
}

// A refused command line: the same one line, then the usage when the tool gives it, on a
// line of its own, and the status 2.
TEST(Report, ARefusedCommandLineWithItsUsage) {
  const struct {
    std::string_view usage;
    std::string err;
  } cases[] = {
      {"", "pwmscope: --record needs a value\n"},
      {"Usage: pwmscope CAPTURE\n", "pwmscope: --record needs a value\nUsage: pwmscope CAPTURE\n"},
      {"Usage: pwmscope CAPTURE", "pwmscope: --record needs a value\nUsage: pwmscope CAPTURE\n"},
  };
  for (const auto& c : cases) {
    testing::Command command;
    command.body = [&] {
      forget_failures();
      start_as("pwmscope");
      // This text appears on standard output although it has no line end, because report flushes
      // the console before writing to standard error.
      print_text(console, "shown before", Ending::none);
      // A usage without a final line feed gets one added, and the status is 2.
      return refuse_command_line("--record needs a value", c.usage);
    };
    testing::ToolRun run = testing::run_program(command);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "shown before");
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace kit
