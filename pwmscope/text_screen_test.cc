/*
 * Tests the text grid's cursor, line ends and wrapping, rows below the grid, kit console prints
 * redirected onto the grid, and ScreenConsole's line editing and closing wait. TypedKeys hands out
 * prepared keys and reports the window closed once they run out, which also ends each read.
 */
#include "pwmscope/text_screen.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>

#include "kit/console.h"
#include "pwmscope/picture_reading.h"
#include "pwmscope/test_keys.h"

namespace pwmscope {
namespace {

// Where the next character goes: row and column.
using Cursor = std::pair<int, int>;
Cursor cursor(const TextScreen& screen) { return {screen.row(), screen.column()}; }

// Keys typed in advance; the window counts as closed once they are used up.
class TypedKeys : public WindowInput, public testing::KeysAhead {
 public:
  explicit TypedKeys(std::deque<std::string> keys) : KeysAhead(std::move(keys)) {}
  std::string key_poll() override { return key_wait(); }
  std::string key_wait() override {
    // Once the keys are used up, the window counts as closed, and the "x" returned must not reach
    // the line.
    if (keys.empty()) {
      closed_ = true;
      return "x";
    }
    return take();
  }
  bool closed() const override { return closed_; }
  void wait_ms(int) override {}

 private:
  bool closed_ = false;
};

TEST(TextScreen, LineEndsAndWrapping) {
  Picture picture;
  TextScreen screen(picture);
  // CR LF takes "C" to row 2, column 1, leaving the cursor at (2, 2).
  screen.write("AB\r\nC");
  EXPECT_EQ(cell_text(picture, 1, 1, 3), "AB ");
  EXPECT_EQ(cell_text(picture, 2, 1, 2), "C ");
  EXPECT_EQ(cursor(screen), (Cursor{2, 2}));

  screen.locate(5, 158);
  // Columns 158 to 160 take "wxy", the row wraps, "z" lands at row 6, column 1, and the cursor
  // ends at (6, 2).
  screen.write("wxyz");
  EXPECT_EQ(cell_text(picture, 5, 158, 3), "wxy");
  EXPECT_EQ(cell_text(picture, 6, 1, 1), "z");
  EXPECT_EQ(cursor(screen), (Cursor{6, 2}));

  screen.locate(10, 5);
  screen.write("abc\rZ");  // a lone CR returns to column 1 of the same row
  EXPECT_EQ(cell_text(picture, 10, 1, 7), "Z   abc");
}

TEST(TextScreen, RowsBelowTheGridAreNotShown) {
  Picture picture;
  TextScreen screen(picture);
  // "ab" fills columns 159 and 160, "c" wraps to row 65 below the grid, and CR LF moves on to row
  // 66.
  screen.locate(64, 159);
  screen.write("abc\r\ndef");
  EXPECT_EQ(cell_text(picture, 64, 159, 2), "ab");
  EXPECT_EQ(screen.row(), 66);
  EXPECT_EQ(cell_text(picture, 1, 1, 3), "   ");  // nothing came round to the top
}

TEST(TextScreen, KitPrintsLandAtTheCursor) {
  Picture picture;
  TextScreen screen(picture);
  ScreenConsole device(screen, nullptr);
  {
    ConsoleRedirect redirect(device);
    screen.locate(34, 17);
    // The '%' appears as written. Positive numbers are shown after a space (" 2048", " 50"), while
    // -7 appears with its sign.
    kit::print_text(kit::console, "Amp%litude ", kit::Ending::none);
    kit::print_int(kit::console, 2048, kit::Ending::none);
    kit::print_text(kit::console, "=", kit::Ending::none);
    kit::print_double(kit::console, 50, kit::Ending::line);
    kit::print_int(kit::console, -7, kit::Ending::none);
  }
  EXPECT_EQ(cell_text(picture, 34, 17, 21), "Amp%litude  2048= 50 ");
  EXPECT_EQ(cell_text(picture, 35, 1, 3), "-7 ");
}

TEST(ScreenConsole, ReadsAndEchoesATypedLine) {
  struct Case {
    std::deque<std::string> keys;
    std::string line;
    std::string shown;  // the cells from the cursor's start
  };
  const Case cases[] = {
      {{"o", "k", "\r"}, "ok", "ok  "},
      {{"a", "b", "\b", "c", "\r"}, "ac", "ac  "},
      {{"\b", "a", "\r"}, "a", "a   "},
      {{"a", "b", "c", "\x1b", "d", "\r"}, "d", "d   "},
      {{"a", "\xc3\xa9", "S", "\n"}, "aS", "aS  "},  // a two-byte character is left out
      {{"a", "b"}, "ab", "ab  "},                    // the window closed before Enter
  };
  for (const Case& c : cases) {
    Picture picture;
    TextScreen screen(picture);
    TypedKeys keys(c.keys);
    ScreenConsole device(screen, &keys);
    screen.locate(36, 10);
    EXPECT_EQ(device.read_line(), c.line);
    EXPECT_EQ(cell_text(picture, 36, 10, 4), c.shown);
    // The cursor stays just past the echoed line, since Enter is not written.
    EXPECT_EQ(screen.column(), 10 + int(c.line.size()));
  }
}

TEST(ScreenConsole, ClosingWaitInTheWindow) {
  Picture picture;
  TextScreen screen(picture);
  TypedKeys keys({"y", "\r"});
  ScreenConsole device(screen, &keys);
  {
    ConsoleRedirect redirect(device);
    screen.locate(36, 1);
    kit::print_text(kit::console, "cap.txt", kit::Ending::none);
    // The prompt follows the printed name, the typed "y" is echoed after it, and a line end
    // follows the answer.
    kit::closing_wait(" File Printed, Press Enter", false);
  }
  EXPECT_EQ(cell_text(picture, 36, 1, 35), "cap.txt File Printed, Press Entery ");
  EXPECT_EQ(cursor(screen), (Cursor{37, 1}));  // the line end after the typed answer
}

}  // namespace
}  // namespace pwmscope
