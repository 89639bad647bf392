/*
 * Checks input items in two ways. A typed line goes through LineItems: next_number gives an item
 * that number_item_value turns into a double, and next_text gives a text item. The stream tests
 * run a child whose standard input is a file, so input_prompt shows nothing and items come
 * straight from the stream. The child's output is then compared.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>

#include "kit/console.h"
#include "kit/console_internal.h"
#include "kit/items.h"
#include "kit/test_support.h"

namespace kit {
namespace {

// A fresh LineItems on each call, so only the first item of the line is read as a number.
double number_of(const std::string& line) {
  LineItems items(line);
  return number_item_value(items.next_number());
}

std::string text_of(const std::string& line) { return LineItems(line).next_text(); }

TEST(TypedLine, OneItemAsNumberAndAsText) {
  struct Case {
    std::string line;
    double number;
    std::string text;
  } cases[] = {
      {"", 0, ""},
      {"10000", 10000, "10000"},
      {"  12  ", 12, "12  "},
      {"1,5", 1, "1"},
      {"12abc", 12, "12abc"},
      {"abc", 0, "abc"},
      {"-5", -5, "-5"},
      {".5", 0.5, ".5"},
      {"1e3", 1000, "1e3"},
      {"1d3", 1000, "1d3"},
      {"1D3", 1000, "1D3"},
      {"1.5e", 1.5, "1.5e"},
      {"&HFF", 255, "&HFF"},
      {"&b101", 5, "&b101"},
      {"&17", 15, "&17"},
      {"&o17", 15, "&o17"},
      {"&HDD", 221, "&HDD"},  // d after & is a digit, not an exponent
      {"&H", 0, "&H"},
      {"&HFFFFFFFFFFFFFFFF", -1, "&HFFFFFFFFFFFFFFFF"},
      {"12 34", 12, "12 34"},
      {"\"3\"4", 34, "3"},
      {"hello, world", 0, "hello"},
      {"\"hello, world\"", 0, "hello, world"},
      {"+7", 7, "+7"},
      {"-", 0, "-"},
      {".", 0, "."},
      {"\t 42", 42, "42"},
      {"&H2710", 10000, "&H2710"},
      {"1d4", 10000, "1d4"},
      {"123456789012345678", 123456789012345678.0, "123456789012345678"},
      {"1234567890123456789", 1234567890123456789.0, "1234567890123456789"},
      {"1e999", std::numeric_limits<double>::infinity(), "1e999"},
      {"-1e999", -std::numeric_limits<double>::infinity(), "-1e999"},
      {"1e-999", 0, "1e-999"},
      {"inf", 0, "inf"},
      {"0.1", 0.1, "0.1"},
      {"3.14159265358979323846", 3.141592653589793, "3.14159265358979323846"},
      // A sign before something that is not a number leaves no sign: 0, not -0.
      {"-.", 0, "-."},
      {"-e5", 0, "-e5"},
      {"-.e5", 0, "-.e5"},
      {"-d", 0, "-d"},
      {"- 5.", 0, "- 5."},
      {"-x.5", 0, "-x.5"},
      {"+.", 0, "+."},
      {"-abcdefghijklmnopqrstuvwxyz", 0, "-abcdefghijklmnopqrstuvwxyz"},
      // A negative number that is zero, or rounds to it, keeps its sign.
      {"-0.0", -0.0, "-0.0"},
      {"-0e5", -0.0, "-0e5"},
      {"-.0", -0.0, "-.0"},
      {"-1e-999", -0.0, "-1e-999"},
      {"-0000000000000000000", -0.0, "-0000000000000000000"},
      // A short integer is an integer first: minus zero is zero.
      {"-0", 0, "-0"},
  };
  // EXPECT_EQ treats -0.0 and 0 as equal, so the sign bit is compared separately. "-0" has two
  // characters and no fraction, so short_integer_value reads it through an int64, which has no
  // minus zero; "-0.0" and the 20-character "-000…" go to decimal_value and keep their sign.
  for (const Case& c : cases) {
    double number = number_of(c.line);
    EXPECT_EQ(number, c.number) << c.line;
    EXPECT_EQ(std::signbit(number), std::signbit(c.number)) << c.line << " gives " << number;
    EXPECT_EQ(text_of(c.line), c.text) << c.line;
  }
}

// 9007199254740993 lies halfway between the doubles 2^53 and 2^53 + 2, and rounding to even gives
// 2^53.
TEST(TypedLine, DecimalConversionIsCorrectlyRounded) {
  // Halfway cases where a digit-by-digit conversion goes wrong.
  EXPECT_EQ(number_of("9007199254740993.0"), 9007199254740992.0);
  EXPECT_EQ(number_of("2.2250738585072011e-308"), 2.2250738585072011e-308);
  EXPECT_EQ(number_of("0.30000000000000004"), 0.30000000000000004);
  EXPECT_EQ(number_of("1677.7216"), 1677.7216);
}

// Unquoted text keeps its inner and trailing blanks up to the comma ("a b "). A quoted item keeps
// its comma. Quotes that do not open an item stay as they are. 7 ends at the blank before 8. Once
// the line is used up, next_text gives an empty item.
TEST(TypedLine, ItemsFollowOneAnother) {
  LineItems items("  a b , \"c,d\"  ,e\"f\", 7 8");
  EXPECT_EQ(items.next_text(), "a b ");
  EXPECT_EQ(items.next_text(), "c,d");
  EXPECT_EQ(items.next_text(), "e\"f\"");
  EXPECT_EQ(number_item_value(items.next_number()), 7);
  EXPECT_EQ(number_item_value(items.next_number()), 8);
  EXPECT_EQ(items.next_text(), "");
}

// 5000 characters give 4096 in the first text item and the remaining 904 in the second. Seventy
// digits are more than 18, so decimal_value reads the 67 that are kept, a 1 and 66 zeros: 1e66.
TEST(TypedLine, ItemsStopAtTheirLimits) {
  std::string long_text(5000, 'x');
  LineItems texts(long_text);
  EXPECT_EQ(texts.next_text().size(), text_item_limit);
  EXPECT_EQ(texts.next_text().size(), 5000 - text_item_limit);

  // 70 digits: the number item keeps 67 of them, a decimal integer too long for 18.
  std::string digits = "1" + std::string(69, '0');
  LineItems numbers(digits);
  NumberItem item = numbers.next_number();
  EXPECT_EQ(item.text.size(), number_item_limit);
  EXPECT_EQ(number_item_value(item), 1e66);
}

// Runs `body` in a child whose standard input is `input` (a file, not a terminal) and
// returns what the child wrote to standard output.
std::string with_stdin(const std::string& input, void (*body)()) {
  testing::TempDir dir;
  testing::write_file(dir / "in", input);
  int in = open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(in, 0);
  testing::Command command;
  command.in = testing::Stream::descriptor(in);
  // flush_console runs inside the child so that its console text reaches run.out before the body
  // returns.
  command.body = [body] {
    body();
    flush_console();
    return 0;
  };
  testing::ToolRun run = testing::run_program(command);
  close(in);
  EXPECT_EQ(run.status, 0);
  return run.out;
}

// 10000 ends at the comma and 3000 takes the CR LF. "x, y" loses its quotes, and the blank after
// them is skipped. z ends at the LF, and last ends at the end of the stream. d, past the end, is
// empty.
TEST(StreamInput, ItemsComeStraightFromTheStreamAndNothingIsShown) {
  std::string out = with_stdin("10000,3000\r\n\"x, y\" z\nlast", [] {
    double f = -1, r = -1;
    std::string a, b, c, d;
    input_prompt("Interrupt Freq, Hz:", true);
    input_double(f);
    input_prompt("Maximum RPM:", true);
    input_double(r);
    input_prompt("", true);
    input_text(a);
    input_text(b);
    input_text(c);
    input_text(d);
    print_double(console, f, Ending::none);
    print_double(console, r, Ending::none);
    print_text(console, "|" + a + "|" + b + "|" + c + "|" + d + "|", Ending::none);
  });
  EXPECT_EQ(out, " 10000 3000|x, y|z|last||");
}

// 12 ends at its blanks, which are skipped with no separator. 34 takes the CR LF and 56 the LF.
// The fourth item meets the end of the stream, and its empty text reads as 0.
TEST(StreamInput, NumberItemsEndAtBlanksAndLineEnds) {
  std::string out = with_stdin("  12  34\r\n56\n", [] {
    double values[4] = {-1, -1, -1, -1};
    for (double& v : values) {
      input_prompt("", true);
      input_double(v);
    }
    for (double v : values) print_double(console, v, Ending::none);
  });
  EXPECT_EQ(out, " 12 34 56 0");
}

// On an empty stream, the text item that closing_wait reads is empty at once, so it returns
// without waiting and its prompt is never shown.
TEST(StreamInput, ClosingWaitOnAnEmptyStreamReturns) {
  EXPECT_EQ(with_stdin("",
                       [] {
                         print_text(console, "before", Ending::none);
                         closing_wait(", End Prog, Any Key 2 Exit", false);
                         print_text(console, "after", Ending::none);
                       }),
            "beforeafter");
}

}  // namespace
}  // namespace kit
