// The line editor on a real pseudo-terminal: keys go in through the master side, and a
// model of the terminal's screen checks, after each group of keys, that the screen shows
// the prompt and the text as edited with the cursor on its character.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <random>

#include "kit/console.h"
#include "kit/console_internal.h"
#include "kit/test_support.h"
#include "kit/test_terminal.h"

namespace kit {
namespace {

using testing::Command;
using testing::cooked_mode;
using testing::raw_mode;
using testing::Screen;
using testing::TerminalCommand;
using testing::TerminalProcess;
using testing::TerminalSize;
using testing::wait_for_prompt;

const std::string left = "\x1b[D", right = "\x1b[C", up = "\x1b[A", down = "\x1b[B";
const std::string home = "\x1b[H", end = "\x1b[F", del = "\x1b[3~", esc = "\x1b";
const std::string prompt = "P? ";

// What the keys should do, worked out apart from the editor: the text, the cursor, and
// whether Enter ended the line.
struct LineModel {
  std::size_t width;
  std::string text;
  std::size_t pos = 0;
  bool ended = false;

  // Takes one group of keys as typed at once; an Escape that ends the group is the
  // Escape key itself.
  void type(std::string_view keys) {
    for (std::size_t i = 0; i < keys.size() && !ended; ++i) {
      unsigned char c = static_cast<unsigned char>(keys[i]);
      if (c == 27 && i + 1 < keys.size()) {
        i = sequence(keys, i);
        continue;
      }
      if (c == 13 || c == 10) {
        pos = text.size();
        ended = true;
      } else if (c == 8 || c == 127) {
        if (pos > 0) text.erase(--pos, 1);
      } else if (c == 9) {
        std::size_t blanks = 8 - pos % 8;
        text.insert(pos, blanks, ' ');
        pos += blanks;
      } else if (c == 27) {
        text.clear();
        pos = 0;
      } else if (c >= 32) {
        text.insert(pos++, 1, char(c));
      }
    }
  }

  // An escape sequence starting at `at`; returns the index of its last byte.
  std::size_t sequence(std::string_view keys, std::size_t at) {
    char kind = keys[at + 1];
    if (kind != '[' && kind != 'O') return at + 1;
    std::size_t last = at + 2;
    while (last < keys.size() && !std::isalpha(static_cast<unsigned char>(keys[last])) &&
           keys[last] != '~')
      ++last;
    std::string_view body = keys.substr(at + 2, last - at - 2);
    char final = keys[last];
    if (final == 'D' && pos > 0) --pos;
    if (final == 'C' && pos < text.size()) ++pos;
    if (final == 'A' && pos >= width) pos -= width;
    if (final == 'B' && pos + width <= text.size()) pos += width;
    if (final == 'H' || (final == '~' && (body == "1" || body == "7"))) pos = 0;
    if (final == 'F' || (final == '~' && (body == "4" || body == "8"))) pos = text.size();
    if (final == '~' && body == "3" && pos < text.size()) text.erase(pos, 1);
    return last;
  }
};

// The editor as a tool meets it: "P? " shown on the console, then one edited line, which
// is reported on a line of its own between brackets.
int edit_after_prompt() {
  install_signal_handlers();
  if (write(1, prompt.data(), prompt.size()) < 0) return 1;
  std::string line = edit_line(std::int64_t(prompt.size()), prompt);
  std::string report = "\n[" + line + "]\n";
  if (write(1, report.data(), report.size()) < 0) return 1;
  return 0;
}

// Runs `body` on a terminal as a shell with job control runs a program.
TerminalCommand job_of(std::function<int()> body) {
  TerminalCommand command;
  command.body = std::move(body);
  command.job_control = true;
  return command;
}

// The terminals of the tests: 20 columns, where lines wrap soon, or the usual 80.
constexpr TerminalSize narrow{24, 20};

std::string line_of(const TerminalProcess& job) {
  const std::string& sent = job.screen();
  auto open = sent.rfind("\n[");
  auto close = sent.rfind("]");
  if (open == std::string::npos || close == std::string::npos || close < open) return "<none>";
  return sent.substr(open + 2, close - open - 2);
}

// Types the key groups one after another. After each group the screen must come to show
// what the model expects; after the group with Enter, the program reports its line.
void edit(TerminalProcess& job, Screen& screen, LineModel& model,
          const std::vector<std::string>& groups) {
  ASSERT_TRUE(job.read_until([&] {
    return screen.follow(job.screen()).shows(0, prompt, prompt.size()) &&
           raw_mode(job.terminal_mode());
  })) << screen.dump();
  for (const std::string& keys : groups) {
    model.type(keys);
    job.send(keys);
    if (model.ended) break;
    ASSERT_TRUE(job.read_until([&] {
      return screen.follow(job.screen()).shows(0, prompt + model.text, prompt.size() + model.pos);
    })) << "after "
        << ::testing::PrintToString(keys) << " the screen should show "
        << ::testing::PrintToString(prompt + model.text) << " with the cursor on cell "
        << prompt.size() + model.pos << "; it shows:\n"
        << screen.dump();
  }
  ASSERT_TRUE(model.ended) << "the keys end with Enter";
  EXPECT_EQ(job.next_event(), "exited 0");
  job.finish();
  screen.follow(job.screen());
}

TEST(LineEditor, KeysEditTheLine) {
  struct Case {
    std::vector<std::string> keys;
    std::string line;
  } cases[] = {
      {{"abc\r"}, "abc"},
      {{"abc\n"}, "abc"},
      {{"abc" + left + left + "X\r"}, "aXbc"},
      {{"abc" + home + "X" + end + "Y\r"}, "XabcY"},
      {{"\x1bOH"
        "X"
        "\x1bOF"
        "Y\r"},
       "XY"},
      {{"abc" + home + "\x1b[1~Z\x1b[4~!\r"}, "Zabc!"},
      {{"abcd\x7f\b\r"}, "ab"},
      {{"\b\x7f"
        "a" +
        left + "\b\r"},
       "a"},
      {{"abc" + home + del + "\r"}, "bc"},
      {{"abc" + left + "\r"}, "abc"},
      {{left + left + right + "q" + right + right + "r\r"}, "qr"},
      {{"\tx\r"}, "        x"},
      {{"abc\tx\r"}, "abc     x"},
      {{"abcdefgh\tx\r"}, "abcdefgh        x"},
      {{"abc", esc, "d\r"}, "d"},
      {{"\x01\x02\x7f\x1b[Zz\r"}, "z"},
      {{"\xe9\xff\r"}, "\xe9\xff"},
      // 30 characters on a 20-column terminal: Up goes back a row, Down only if the text
      // reaches that far.
      {{std::string(30, 'a'), up, "X\r"}, std::string(10, 'a') + "X" + std::string(20, 'a')},
      {{std::string(30, 'a'), up + up, "Y\r"}, std::string(10, 'a') + "Y" + std::string(20, 'a')},
      {{std::string(30, 'a'), home, down, "Z\r"},
       std::string(20, 'a') + "Z" + std::string(10, 'a')},
      {{std::string(30, 'a'), home + right + right, down + down, "W\r"},
       std::string(22, 'a') + "W" + std::string(8, 'a')},
      {{std::string(15, 'a'), home + down, "V\r"}, std::string("V") + std::string(15, 'a')},
      // Rows that wrap: the prompt and 17 characters fill the first row exactly; the text
      // grows and shrinks across the row ends, and is edited on the second row.
      {{std::string(17, 'b'), "c", "\x7f", "\x7f", "de", home + "X", end, "\r"},
       std::string("X") + std::string(16, 'b') + "de"},
      {{std::string(37, 'e'), "\x7f", "\x7f", "fg", home, "\x1b[3~", end + left, "h\r"},
       std::string(34, 'e') + "fhg"},
      {{std::string(50, 'k'), home, "xyz", esc, "q\r"}, "q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    TerminalProcess job(job_of(edit_after_prompt), narrow);
    Screen screen(20, 24);
    LineModel model{20, ""};
    edit(job, screen, model, c.keys);
    EXPECT_EQ(model.text, c.line) << "the model disagrees with the table";
    EXPECT_EQ(line_of(job), c.line);
    // The report follows on the row right after the line, and the terminal is cooked.
    std::size_t rows = (prompt.size() + c.line.size() + 19) / 20;
    EXPECT_EQ(screen.row(rows).rfind("[", 0), 0u) << screen.dump();
    EXPECT_TRUE(cooked_mode(job.terminal_mode()));
    EXPECT_EQ(screen.unknown(), "");
  }
}

// Random keys, in random groups, on a narrow terminal: the screen follows every change.
TEST(LineEditor, ScreenFollowsEveryEdit) {
  const std::vector<std::string> keys = {"a",  "b",  "c",   "1",  "2", " ", "\t", "\x7f",
                                         "\b", left, right, home, end, up,  down, del};
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<std::string> groups;
    LineModel sizing{20, ""};
    for (int group = 0; group < 60; ++group) {
      std::string keys_in_group;
      for (std::uint32_t k = 0, n = 1 + random() % 4; k < n; ++k) {
        // Long texts get more deletions, so the text stays within the screen.
        std::uint32_t pick = random() % std::uint32_t(keys.size());
        if (sizing.text.size() > 70 && pick < 5) pick = 7;
        keys_in_group += keys[pick];
        sizing.type(keys[pick]);
      }
      groups.push_back(keys_in_group);
    }
    groups.push_back("\r");
    TerminalProcess job(job_of(edit_after_prompt), narrow);
    Screen screen(20, 24);
    LineModel model{20, ""};
    edit(job, screen, model, groups);
    EXPECT_EQ(line_of(job), model.text);
    EXPECT_EQ(screen.unknown(), "");
  }
}

TEST(LineEditor, DeleteAtTheEndBeeps) {
  struct Case {
    std::vector<std::string> keys;
    int beeps;
  } cases[] = {
      {{"ab", del, "\r"}, 1},
      {{"ab" + left, del, "\r"}, 0},
      {{del, del, "\r"}, 2},
  };
  for (const Case& c : cases) {
    TerminalProcess job(job_of(edit_after_prompt), narrow);
    Screen screen(20, 24);
    LineModel model{20, ""};
    edit(job, screen, model, c.keys);
    EXPECT_EQ(line_of(job), model.text);
    EXPECT_EQ(screen.beeps(), c.beeps) << ::testing::PrintToString(c.keys);
  }
}

TEST(LineEditor, InputPromptShowsThePromptAndEndsTheLine) {
  TerminalProcess job(job_of([] {
                        install_signal_handlers();
                        std::string line;
                        input_prompt("Interrupt Freq, Hz:", true);
                        input_text(line);
                        print_text(console, "[" + line + "]", Ending::line);
                        flush_console();
                        return 0;
                      }),
                      TerminalSize{});
  ASSERT_TRUE(wait_for_prompt(job, "Interrupt Freq, Hz:? "));
  job.send("10000\r");
  EXPECT_EQ(job.next_event(), "exited 0");
  job.finish();
  Screen screen(80, 24);
  screen.follow(job.screen());
  EXPECT_EQ(job.screen().rfind("Interrupt Freq, Hz:? ", 0), 0u) << job.screen();
  EXPECT_EQ(screen.row(0), "Interrupt Freq, Hz:? 10000");
  EXPECT_EQ(screen.row(1), "[10000]");
  EXPECT_TRUE(cooked_mode(job.terminal_mode()));
}

// A text that ends exactly at the right margin, then Enter: the line end that follows
// starts the next row, with no empty row in between.
TEST(LineEditor, LineFillingItsRowEndsWithoutAnEmptyRow) {
  for (std::size_t length : {17u, 37u}) {
    TerminalProcess job(job_of(edit_after_prompt), narrow);
    Screen screen(20, 24);
    LineModel model{20, ""};
    edit(job, screen, model, {std::string(length, 'm'), "\r"});
    std::size_t rows = (prompt.size() + length) / 20;
    EXPECT_EQ(screen.row(rows), (std::string("[") + std::string(length, 'm') + "]").substr(0, 20))
        << screen.dump();
  }
}

TEST(LineEditor, KeysTypedAheadAreKept) {
  TerminalProcess job(job_of([] {
                        install_signal_handlers();
                        // The keys arrive while the program is still busy: it waits until they are
                        // there.
                        for (;;) {
                          int count = 0;
                          if (ioctl(0, FIONREAD, &count) == 0 && count >= 13) break;
                          usleep(1000);
                        }
                        std::string line = edit_line(0, "");
                        std::string second = edit_line(0, "");
                        std::string report = "\n[" + line + "|" + second + "]\n";
                        return write(1, report.data(), report.size()) < 0 ? 1 : 0;
                      }),
                      TerminalSize{});
  job.send("early\rsecond\r");
  EXPECT_EQ(job.next_event(), "exited 0");
  job.finish();
  EXPECT_NE(job.screen().find("[early|second]"), std::string::npos) << job.screen();
}

// A paste of 20,000 characters into a line: the terminal is sent little more than the
// characters themselves, not the whole line again after each of them.
TEST(LineEditor, PasteDrawsOnlyWhatChanged) {
  std::string paste;
  for (int i = 0; i < 20000; ++i) paste += char('a' + (i * 7) % 26);
  struct Case {
    std::string name;
    std::string before;  // keys typed before the paste
    std::string line;
  } cases[] = {
      {"at_the_end", "", paste},
      {"before_text", "xy" + home, paste + "xy"},
  };
  for (const Case& c : cases) {
    TerminalProcess job(job_of(edit_after_prompt), TerminalSize{});
    ASSERT_TRUE(wait_for_prompt(job, prompt));
    job.send(c.before);
    const std::string& sent = job.screen();
    std::size_t mark = sent.size();
    job.send(paste + "\r");
    constexpr std::size_t limit = 100000;
    ASSERT_TRUE(job.read_until(
        [&] { return sent.find("\n[", mark) != std::string::npos || sent.size() - mark > limit; }));
    std::size_t drawn = sent.find("\n[", mark);
    ASSERT_NE(drawn, std::string::npos) << "more than " << limit << " bytes for the paste";
    EXPECT_LT(drawn - mark, limit);
    ::testing::Test::RecordProperty("bytes_drawn_" + c.name, std::to_string(drawn - mark));
    EXPECT_EQ(job.next_event(), "exited 0");
    job.finish();
    EXPECT_TRUE(line_of(job) == c.line) << "the line differs from the paste";
    EXPECT_EQ(Screen(80, 24).follow(sent).unknown(), "");
  }
}

// Standard output redirected to a file while the keys come from the terminal: the file
// gets the console text and nothing of the editing; the terminal shows each prompt with
// its answer. Standard input is the terminal opened for reading and writing, as a shell
// opens it, or for reading only.
TEST(LineEditor, DrawsOnTheTerminalNotIntoRedirectedOutput) {
  testing::TempDir reference;
  testing::ToolRun piped = testing::run_tool("steptab2", {}, "10000\n3000\n", reference.path());
  ASSERT_EQ(piped.status, 0) << piped.err;
  std::string expected_table = testing::read_file(reference / "s2.inc");
  ASSERT_FALSE(expected_table.empty());

  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "standard input read-only" : "standard input read-write");
    testing::TempDir dir;
    TerminalCommand command;
    command.program = testing::tool_path("steptab2");
    command.cwd = dir.path();
    command.job_control = true;
    command.out = testing::Stream::file(dir / "console.txt");
    command.read_only_input = read_only;
    TerminalProcess job(command, TerminalSize{});
    ASSERT_TRUE(wait_for_prompt(job, "Interrupt Freq, Hz:? ")) << job.screen();
    job.send("10000\r");
    ASSERT_TRUE(wait_for_prompt(job, "Maximum RPM:? ")) << job.screen();
    job.send("3000\r");
    ASSERT_TRUE(wait_for_prompt(job, ", End Prog, Any Key 2 Exit")) << job.screen();
    job.send("\r");
    EXPECT_EQ(job.next_event(), "exited 0");
    job.finish();

    Screen screen(80, 24);
    screen.follow(job.screen());
    EXPECT_EQ(screen.row(0), "Interrupt Freq, Hz:? 10000") << screen.dump();
    EXPECT_EQ(screen.row(1), "Maximum RPM:? 3000") << screen.dump();
    EXPECT_EQ(screen.row(2), ", End Prog, Any Key 2 Exit") << screen.dump();
    EXPECT_EQ(screen.unknown(), "");

    std::string console = testing::read_file(dir / "console.txt");
    EXPECT_EQ(console.find('\x1b'), std::string::npos) << console;
    EXPECT_EQ(console.find('\a'), std::string::npos) << console;
    EXPECT_EQ(console.rfind("Interrupt Freq, Hz:? \r\nMaximum RPM:? \r\n", 0), 0u) << console;
    EXPECT_NE(console.find(", End Prog, Any Key 2 Exit\r\n"), std::string::npos) << console;
    EXPECT_TRUE(testing::read_file(dir / "s2.inc") == expected_table) << "s2.inc differs";
  }
}

}  // namespace
}  // namespace kit
