// The screen that the terminal tests judge programs by: what libvterm draws, read back as
// rows of text with the rows that scrolled away, the cursor, the bell and the sequences
// that the terminal does not know.

#include "kit/test_terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace kit::testing {
namespace {

// Each case is fed to a fresh 10 x 4 screen, so no cells carry over between cases. Row and cursor
// checks count from zero, and every case must leave nothing unknown.
TEST(Screen, RowsHoldWhatWasWrittenAndNotErased) {
  struct Case {
    std::string what, sent;
    std::string row0, row1;
    std::size_t cursor_row, cursor_column;
  } cases[] = {
      {"text and a line end", "ab\r\ncd", "ab", "cd", 1, 2},
      {"blanks written at the end stay", "ab  ", "ab  ", "", 0, 4},
      {"a cell skipped by a move is a blank", "a\x1b[2Cb", "a  b", "", 0, 4},
      {"erased to the end of the row", "abcd\x1b[2D\x1b[K", "ab", "", 0, 2},
      {"erased to the end of the screen", "ab\r\ncd\x1b[A\r\x1b[J", "", "", 0, 0},
      {"back space and overwrite", "abc\bX", "abX", "", 0, 3},
      {"the right margin holds the cursor until the next character", "0123456789", "0123456789", "",
       0, 9},
      {"the next character wraps", "0123456789x", "0123456789", "x", 1, 1},
      {"Latin-1 bytes are characters", "\xe9\xff", "\xe9\xff", "", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen screen(10, 4);
    screen.feed(c.sent);
    EXPECT_EQ(screen.row(0), c.row0) << screen.dump();
    EXPECT_EQ(screen.row(1), c.row1) << screen.dump();
    EXPECT_EQ(screen.cursor_row(), c.cursor_row);
    EXPECT_EQ(screen.cursor_column(), c.cursor_column);
    EXPECT_EQ(screen.unknown(), "");
  }
}

TEST(Screen, RowsThatScrollAwayStay) {
  Screen screen(10, 3);
  // Three rows high and four lines sent: "one" scrolls away but stays as row 0, so "four" sits at
  // row 3 and used_rows() is 4.
  screen.follow("one\r\ntwo\r\nthree\r\nfour");
  EXPECT_EQ(screen.row(0), "one");
  EXPECT_EQ(screen.row(3), "four");
  EXPECT_EQ(screen.used_rows(), 4u);
  EXPECT_EQ(screen.cursor_row(), 3u);
  EXPECT_TRUE(screen.shows(3, "four", 4));
  // "three" does fill row 2, but "four" follows it on row 3, so shows() must refuse it.
  EXPECT_FALSE(screen.shows(2, "three", 5)) << "a row follows it";
}

TEST(Screen, FollowTakesOnlyWhatIsNew) {
  Screen screen(20, 4);
  std::string sent = "P? ab";
  screen.follow(sent);
  // The second follow() feeds only these new bytes: the cursor steps back over "b", "c" overwrites
  // it, giving "P? ac" with the cursor on cell 5.
  sent += "\x1b[Dc";
  EXPECT_TRUE(screen.follow(sent).shows(0, "P? ac", 5)) << screen.dump();
}

TEST(Screen, TellsTheBellAndWhatItDoesNotKnow) {
  Screen screen(20, 4);
  screen.feed("\a\a");
  EXPECT_EQ(screen.beeps(), 2);
  EXPECT_EQ(screen.unknown(), "");
  // A sequence this terminal does not handle lands in unknown() instead of on the screen.
  screen.feed("\x1b[?5W");
  EXPECT_NE(screen.unknown(), "");
}

}  // namespace
}  // namespace kit::testing
