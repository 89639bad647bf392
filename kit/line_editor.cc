// The line editor for typed input on a terminal: raw mode, one key at a time, and on the
// screen only what changed. Keys come from standard input and the line is drawn on that
// same terminal, never into a redirected standard output. Keys that are already waiting
// (a paste) are all taken before the screen is updated once.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kit/console_internal.h"

namespace kit {
namespace {

// What read_byte gives besides bytes.
constexpr int end_of_input = -1;
constexpr int timed_out = -2;
constexpr int resumed = -3;  // continued after a stop: redraw

enum Key { key_none = -100, key_left, key_right, key_up, key_down, key_home, key_end, key_delete };

// Reads one byte of standard input; waits at most `timeout_ms` when it is not negative.
int read_byte(int timeout_ms = -1) {
  for (;;) {
    pollfd waiting[2] = {{0, POLLIN, 0}, {resume_descriptor(), POLLIN, 0}};
    int ready = poll(waiting, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return end_of_input;
    if (ready == 0) return timed_out;
    if (waiting[1].revents & POLLIN) return resumed;
    unsigned char byte;
    ssize_t n = ::read(0, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return end_of_input;  // the terminal hung up
  }
}

bool input_waiting() {
  int count = 0;
  return ioctl(0, FIONREAD, &count) == 0 && count > 0;
}

// Turns the bytes after an Escape into a key; a lone Escape stays 27.
int read_escape() {
  int first = read_byte(50);
  if (first == timed_out || first == end_of_input) return 27;
  if (first != '[' && first != 'O') return key_none;
  std::string body;
  for (;;) {
    int c = read_byte(50);
    if (c < 0) return key_none;
    body.push_back(char(c));
    if ((c >= 'A' && c <= 'Z') || c == '~' || (c >= 'a' && c <= 'z')) break;
    if (body.size() > 8) return key_none;
  }
  char last = body.back();
  std::string params = body.substr(0, body.size() - 1);
  std::string number = params.substr(0, params.find(';'));
  switch (last) {
    case 'A':
      return key_up;
    case 'B':
      return key_down;
    case 'C':
      return key_right;
    case 'D':
      return key_left;
    case 'H':
      return key_home;
    case 'F':
      return key_end;
    case '~':
      if (number == "1" || number == "7") return key_home;
      if (number == "4" || number == "8") return key_end;
      if (number == "3") return key_delete;
      return key_none;
    default:
      return key_none;
  }
}

// The terminal the editor draws on: standard input itself when it is open for writing
// too (as a shell opens the terminal), else that terminal opened again by its name.
struct DrawingTerminal {
  int fd = -1;
  bool owned = false;

  DrawingTerminal() {
    int flags = fcntl(0, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) {
      fd = 0;
      return;
    }
    char name[256];
    if (ttyname_r(0, name, sizeof name) == 0) fd = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    owned = fd >= 0;
  }
  ~DrawingTerminal() {
    if (owned) ::close(fd);
  }
  DrawingTerminal(const DrawingTerminal&) = delete;
  DrawingTerminal& operator=(const DrawingTerminal&) = delete;

  // True when standard output reaches this terminal too: the console's prompt is then
  // on the screen already, and the console also ends the line.
  bool shows_console() const {
    struct stat drawn, console;
    return fd >= 0 && fstat(fd, &drawn) == 0 && fstat(1, &console) == 0 && S_ISCHR(drawn.st_mode) &&
           S_ISCHR(console.st_mode) && drawn.st_rdev == console.st_rdev;
  }

  int width() const {
    struct winsize size;
    for (int candidate : {0, fd}) {
      if (candidate >= 0 && ioctl(candidate, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    }
    return 80;
  }
};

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
  Editor(int out, int width, std::string_view prompt, std::int64_t prompt_column,
         bool shows_console)
      : out_(out), width_(std::size_t(width)), prompt_(prompt), shows_console_(shows_console) {
    // Only what follows the prompt's last line end is on the prompt's row.
    std::size_t line_end = prompt_.find_last_of("\r\n");
    if (line_end != std::string::npos) prompt_.erase(0, line_end + 1);
    start_ = shows_console ? std::size_t(prompt_column) % width_ : 0;
  }

  std::string run() {
    if (!shows_console_) draw_all();
    for (;;) {
      if (take_resume()) draw_all();
      int key = read_byte();
      if (key == resumed) continue;
      if (key == end_of_input || key == 13 || key == 10) {
        finish();
        return text_;
      }
      if (key == 27) key = read_escape();
      edit(key);
      if (!input_waiting()) refresh();
    }
  }

 private:
  void edit(int key) {
    switch (key) {
      case 8:
      case 127:  // what most terminals send for Backspace
        if (pos_ > 0) text_.erase(--pos_, 1);
        break;
      case key_delete:
        if (pos_ < text_.size()) {
          text_.erase(pos_, 1);
        } else {
          put("\a");
        }
        break;
      case key_left:
        if (pos_ > 0) --pos_;
        break;
      case key_right:
        if (pos_ < text_.size()) ++pos_;
        break;
      case key_home:
        pos_ = 0;
        break;
      case key_end:
        pos_ = text_.size();
        break;
      case key_up:
        if (pos_ >= width_) pos_ -= width_;
        break;
      case key_down:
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

  void put(const std::string& bytes) {
    std::size_t done = 0;
    while (out_ >= 0 && done < bytes.size()) {
      ssize_t n = ::write(out_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        out_ = -1;  // the terminal is gone: edit on without drawing
        return;
      }
      done += std::size_t(n);
    }
  }

  int out_;
  std::size_t width_;
  std::string prompt_;
  bool shows_console_;
  std::size_t start_ = 0;
  std::string text_;
  std::size_t pos_ = 0;
  std::string shown_;       // the text as the screen shows it
  std::size_t cursor_ = 0;  // where the screen's cursor is, as a text position
};

// Raw mode for as long as the editor runs, whichever way it is left.
struct RawMode {
  bool entered;
  RawMode() : entered(enter_raw_mode(0)) {}
  ~RawMode() {
    if (entered) leave_raw_mode();
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
};

}  // namespace

std::string edit_line(std::int64_t prompt_column, std::string_view prompt) {
  RawMode raw;
  if (!raw.entered) return {};
  DrawingTerminal terminal;
  Editor editor(terminal.fd, terminal.width(), prompt, prompt_column, terminal.shows_console());
  return editor.run();
}

}  // namespace kit
