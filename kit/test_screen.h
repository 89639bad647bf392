// A small model of a terminal's screen for the tests on a real pseudo-terminal: it
// interprets what a program sent (printable bytes, CR, LF, BS, BEL, the cursor moves and
// erases of the line editor, and the margin at which a terminal holds the cursor until
// the next character wraps); and a few words about a program on a terminal: the mode it
// left, the prompt it waits at, the keys that send signals.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kit/test_support.h"

namespace kit::testing {

class Screen {
 public:
  Screen(std::size_t width, std::size_t height) : width_(width), height_(height) {}

  void feed(std::string_view bytes) {
    for (char c : bytes) take(static_cast<unsigned char>(c));
  }

  /// Feeds what it has not taken yet of `shown`, everything a program has sent so far.
  /// Returns itself, so that a check can read `screen.follow(job.screen()).row(0)`.
  const Screen& follow(std::string_view shown) {
    if (shown.size() > taken_) feed(shown.substr(taken_));
    taken_ = shown.size();
    return *this;
  }

  /// The cells written in a row, counted from the first row the program wrote on (rows
  /// that scrolled away stay), without what was erased.
  std::string row(std::size_t index) const { return index < rows_.size() ? rows_[index] : ""; }
  /// One more than the last row that holds anything.
  std::size_t used_rows() const {
    std::size_t used = rows_.size();
    while (used > 0 && rows_[used - 1].empty()) --used;
    return used;
  }
  std::size_t cursor_row() const { return row_; }
  std::size_t cursor_column() const { return column_; }
  int beeps() const { return beeps_; }
  /// Control bytes and sequences that the model does not know, as sent.
  const std::string& unknown() const { return unknown_; }

  /// True when `line` (a prompt and its text) fills the rows from `first_row` on, wrapped
  /// at the width, nothing follows it, and the cursor is on cell `cursor` of it.
  bool shows(std::size_t first_row, std::string_view line, std::size_t cursor) const {
    std::size_t row_count = std::max<std::size_t>(1, (line.size() + width_ - 1) / width_);
    for (std::size_t i = 0; i < row_count; ++i) {
      std::string_view part = line.substr(std::min(line.size(), i * width_), width_);
      if (row(first_row + i) != part) return false;
    }
    if (used_rows() > first_row + row_count) return false;
    return row_ == first_row + cursor / width_ && column_ == cursor % width_;
  }

  /// The rows from `first_row` on, one a line, with the cursor, for failure messages.
  std::string dump(std::size_t first_row = 0) const {
    std::string out;
    for (std::size_t i = first_row; i < std::max(rows_.size(), row_ + 1); ++i) {
      out += '|';
      out += row(i);
      out += "|\n";
    }
    out += "cursor at row " + std::to_string(row_) + ", column " + std::to_string(column_);
    if (!unknown_.empty()) out += "; unknown: " + ::testing::PrintToString(unknown_);
    return out;
  }

 private:
  void take(unsigned char c) {
    if (!sequence_.empty()) return take_sequence(c);
    if (c == 27) {
      sequence_ = "\x1b";
    } else if (c == '\r') {
      column_ = 0;
      held_ = false;
    } else if (c == '\n') {
      line_feed();
    } else if (c == '\b') {
      if (column_ > 0) --column_;
      held_ = false;
    } else if (c == '\a') {
      ++beeps_;
    } else if (c < 32 || c == 127) {
      unknown_ += char(c);
    } else {
      put(char(c));
    }
  }

  void take_sequence(unsigned char c) {
    sequence_ += char(c);
    if (sequence_.size() == 2) {
      if (c != '[') {
        unknown_ += sequence_;
        sequence_.clear();
      }
      return;
    }
    if ((c >= '0' && c <= '9') || c == ';') return;
    std::string params = sequence_.substr(2, sequence_.size() - 3);
    std::size_t count = params.empty() ? 1 : std::stoul(params);
    held_ = false;
    switch (c) {
      case 'A':
        row_ = row_ >= top() + count ? row_ - count : top();
        break;
      case 'B':
        row_ = std::min(row_ + count, bottom());
        break;
      case 'C':
        column_ = std::min(column_ + count, width_ - 1);
        break;
      case 'D':
        column_ = column_ >= count ? column_ - count : 0;
        break;
      case 'J':
      case 'K':
        if (params.empty() || params == "0") {
          if (row_ < rows_.size() && rows_[row_].size() > column_) rows_[row_].resize(column_);
          if (c == 'J' && rows_.size() > row_ + 1) rows_.resize(row_ + 1);
          break;
        }
        [[fallthrough]];
      default:
        unknown_ += sequence_;
        break;
    }
    sequence_.clear();
  }

  void put(char c) {
    if (held_) {
      column_ = 0;
      line_feed();
    }
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    std::string& line = rows_[row_];
    if (line.size() <= column_) line.resize(column_ + 1, ' ');
    line[column_] = c;
    if (column_ + 1 == width_) {
      held_ = true;  // the next character wraps first
    } else {
      ++column_;
    }
  }

  void line_feed() {
    held_ = false;
    if (row_ == bottom()) ++bottom_;
    ++row_;
  }

  std::size_t bottom() const { return std::max(bottom_, height_ - 1); }
  std::size_t top() const { return bottom() + 1 - height_; }

  std::size_t width_, height_;
  std::vector<std::string> rows_;
  std::size_t row_ = 0, column_ = 0, bottom_ = 0;
  bool held_ = false;
  int beeps_ = 0;
  std::size_t taken_ = 0;
  std::string sequence_;
  std::string unknown_;
};

/// The line editor's mode: keys come one by one, and the terminal does not echo them.
inline bool raw_mode(const struct termios& mode) {
  return !(mode.c_lflag & ICANON) && !(mode.c_lflag & ECHO);
}

/// The mode a shell leaves: lines, echoed by the terminal.
inline bool cooked_mode(const struct termios& mode) {
  return (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO);
}

/// Reads what `program` shows until `prompt` is there (from byte `from` on) and its
/// terminal is raw: the line editor waits for keys, and keys typed now are not echoed by
/// the terminal itself.
inline bool wait_for_prompt(Process& program, std::string_view prompt, std::size_t from = 0) {
  return program.read_until([&] {
    return program.screen().find(prompt, from) != std::string::npos &&
           raw_mode(program.terminal_mode());
  });
}

/// The key that the terminal turns into `signal_number` (SIGINT, SIGQUIT or SIGTSTP).
inline std::string key_for(const Process& program, int signal_number) {
  struct termios mode = program.terminal_mode();
  cc_t key = signal_number == SIGINT    ? mode.c_cc[VINTR]
             : signal_number == SIGQUIT ? mode.c_cc[VQUIT]
                                        : mode.c_cc[VSUSP];
  return std::string(1, char(key));
}

}  // namespace kit::testing
