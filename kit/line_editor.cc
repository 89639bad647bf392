// The line editor for typed input on a terminal: raw mode, one key at a time, and on the
// screen only what changed. Keys come from standard input and the line is drawn on that
// same terminal, never into a redirected standard output. Keys that are already waiting
// (a paste) are all taken before the screen is updated once. The terminal itself, raw
// mode and the keys are the platform's; the editing and the drawing are the same
// everywhere.

#include <string>

#include "kit/console_internal.h"
#include "kit/platform.h"

namespace kit {
namespace {

std::string move_code(std::size_t count, char direction) {
  if (count == 0) return {};
  if (count == 1) return std::string("\x1b[") + direction;
  return "\x1b[" + std::to_string(count) + direction;
}

// The text being edited, and what the screen shows of it. Screen positions count cells
// from the start of the row where the prompt began; the editable text starts at `start_`
// and wraps every `width_` cells. The cursor is never left in the margin state in which
// a terminal holds it after the last column of a row: a text that fills its row up is
// followed by a line end, so the cursor is always in the cell its position names.
class Editor {
 public:
  Editor(platform::Terminal& terminal, std::string_view prompt, std::int64_t prompt_column)
      : terminal_(terminal),
        width_(std::size_t(terminal.width())),
        prompt_(prompt),
        shows_console_(terminal.shows_console()) {
    // Only what follows the prompt's last line end is on the prompt's row.
    std::size_t line_end = prompt_.find_last_of("\r\n");
    if (line_end != std::string::npos) prompt_.erase(0, line_end + 1);
    start_ = shows_console_ ? std::size_t(prompt_column) % width_ : 0;
  }

  std::string run() {
    if (!shows_console_) draw_all();
    for (;;) {
      int key = terminal_.read_key();
      if (key == platform::key_resumed) {
        draw_all();
        continue;
      }
      if (key == platform::key_end_of_input || key == 13 || key == 10) {
        finish();
        return text_;
      }
      edit(key);
      if (!terminal_.keys_waiting()) refresh();
    }
  }

 private:
  void edit(int key) {
    switch (key) {
      case 8:
      case 127:  // what most terminals send for Backspace
        if (pos_ > 0) text_.erase(--pos_, 1);
        break;
      case platform::key_delete:
        if (pos_ < text_.size()) {
          text_.erase(pos_, 1);
        } else {
          put("\a");
        }
        break;
      case platform::key_left:
        if (pos_ > 0) --pos_;
        break;
      case platform::key_right:
        if (pos_ < text_.size()) ++pos_;
        break;
      case platform::key_home:
        pos_ = 0;
        break;
      case platform::key_end:
        pos_ = text_.size();
        break;
      case platform::key_up:
        if (pos_ >= width_) pos_ -= width_;
        break;
      case platform::key_down:
        if (pos_ + width_ <= text_.size()) pos_ += width_;
        break;
      case 9:
        text_.insert(pos_, 8 - pos_ % 8, ' ');
        pos_ += 8 - pos_ % 8;
        break;
      case 27:
        text_.clear();
        pos_ = 0;
        break;
      default:
        if (key >= 32 && key <= 255) text_.insert(pos_++, 1, char(key));
        break;
    }
  }

  // Brings the screen up to date: the text from its first changed character on, an erase
  // when it got shorter, and the cursor moved to its place.
  void refresh() {
    std::string out;
    if (text_ != shown_) {
      std::size_t same = 0;
      std::size_t common = std::min(text_.size(), shown_.size());
      while (same < common && text_[same] == shown_[same]) ++same;
      move_to(out, same);
      out.append(text_, same, std::string::npos);
      cursor_ = text_.size();
      if (text_.size() > same && (start_ + cursor_) % width_ == 0) out += "\r\n";
      if (text_.size() < shown_.size()) out += "\x1b[J";
      shown_ = text_;
    }
    move_to(out, pos_);
    put(out);
  }

  // Appends the shortest usual moves from the cursor to text position `target`.
  void move_to(std::string& out, std::size_t target) {
    std::size_t from = start_ + cursor_, to = start_ + target;
    std::size_t from_row = from / width_, to_row = to / width_;
    std::size_t from_column = from % width_, to_column = to % width_;
    if (to_row < from_row) out += move_code(from_row - to_row, 'A');
    if (to_row > from_row) out += move_code(to_row - from_row, 'B');
    if (to_column == 0 && from_column != 0) {
      out += '\r';
    } else if (to_column + 1 == from_column) {
      out += '\b';
    } else if (to_column < from_column) {
      out += move_code(from_column - to_column, 'D');
    } else if (to_column > from_column) {
      out += move_code(to_column - from_column, 'C');
    }
    cursor_ = target;
  }

  // Draws the prompt and the text afresh on the cursor's row, which is taken to be empty
  // or to hold the line itself: after a stop the shell has left the cursor on a new row.
  void draw_all() {
    std::string out = "\r\x1b[J" + prompt_;
    if (!prompt_.empty() && prompt_.size() % width_ == 0) out += "\r\n";
    put(out);
    start_ = prompt_.size() % width_;
    shown_.clear();
    cursor_ = 0;
    refresh();
  }

  // Enter: the cursor goes to the end of the text. A text that fills its last row up has
  // the cursor on the row below; it goes back to the last column so that the line end
  // after it leaves no empty row.
  void finish() {
    pos_ = text_.size();
    refresh();
    std::string out;
    if (!text_.empty() && (start_ + text_.size()) % width_ == 0) {
      out += "\x1b[A\r" + move_code(width_ - 1, 'C');
    }
    if (!shows_console_) out += "\r\n";
    put(out);
  }

  void put(const std::string& bytes) { terminal_.draw(bytes); }

  platform::Terminal& terminal_;
  std::size_t width_;
  std::string prompt_;
  bool shows_console_;
  std::size_t start_ = 0;
  std::string text_;
  std::size_t pos_ = 0;
  std::string shown_;       // the text as the screen shows it
  std::size_t cursor_ = 0;  // where the screen's cursor is, as a text position
};

}  // namespace

std::string edit_line(std::int64_t prompt_column, std::string_view prompt) {
  platform::Terminal terminal;
  if (!terminal.active()) return {};
  Editor editor(terminal, prompt, prompt_column);
  return editor.run();
}

}  // namespace kit
