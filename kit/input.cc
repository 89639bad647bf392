// Input statements: prompts, typed lines, and items cut from them or from standard input.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "kit/console.h"
#include "kit/console_internal.h"
#include "kit/items.h"
#include "kit/platform.h"
#include "kit/text.h"

namespace kit {
namespace {

// Standard input as a source of items, when it is a file, a pipe or a socket. Whatever
// follows the last item taken belongs to whoever reads the stream next (`{ steptab2;
// steptab3; } < answers`), so the tool must not keep it: a regular file is read in
// blocks and, after every item, its offset is put back to the end of that item; a pipe,
// or a socket of a byte stream, is read one byte at a time, and the byte that an item
// looks at to know it has ended (the LF that may follow a CR, the character after
// blanks) is only looked at in the stream, not taken, until the item takes it. Any other
// stream is read one byte at a time, so that nothing is taken beyond that one byte.
class StdinSource {
 public:
  int peek(std::size_t ahead) {
    if (!ensure(ahead + 1)) return -1;
    return static_cast<unsigned char>(buffer_[next_ + ahead]);
  }
  void skip() {
    if (++next_ == end_ && looked_at_ && !take_looked_at()) ended_ = true;
  }
  // What is buffered already and taken from the stream; nothing more is read for it.
  std::string_view run() const {
    return std::string_view(buffer_ + next_, end_ - next_ - (looked_at_ ? 1 : 0));
  }
  void skip_run(std::size_t count) { next_ += count; }

  // Hands back to the stream what was read beyond the last item, where the stream allows.
  void give_back() {
    if (mode_ != Mode::seekable || next_ == end_) return;
    if (!platform::give_back_standard_input(end_ - next_)) return;
    next_ = end_ = 0;
    ended_ = false;
  }

 private:
  enum class Mode { unknown, seekable, pipe, stream };

  Mode mode() {
    if (mode_ == Mode::unknown)
      mode_ = platform::standard_input_seekable() ? Mode::seekable : Mode::pipe;
    return mode_;
  }

  // Takes from the pipe the byte that was only looked at so far (it is in the buffer
  // already). False when the stream fails.
  bool take_looked_at() {
    looked_at_ = false;
    char taken;
    while (platform::read_some(0, &taken, 1) < 0) {
      bool waiting = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (!waiting || !platform::wait_for_standard_input()) return false;
    }
    return true;
  }

  bool ensure(std::size_t count) {
    while (end_ - next_ < count) {
      if (ended_) return false;
      if (next_ > 0) {
        std::memmove(buffer_, buffer_ + next_, end_ - next_);
        end_ -= next_;
        next_ = 0;
      }
      long n;
      if (mode() == Mode::pipe) {
        // A byte further on is wanted: the one looked at is taken, the next looked at.
        if (looked_at_ && !take_looked_at()) {
          ended_ = true;
          continue;
        }
        n = platform::look_at_standard_input(buffer_ + end_, 1);
        if (n < 0 && errno == EINVAL) {
          mode_ = Mode::stream;  // neither pipe nor socket: read as any other stream
          continue;
        }
        looked_at_ = n > 0;
      } else {
        std::size_t wanted = mode() == Mode::seekable ? sizeof buffer_ - end_ : count - end_;
        n = platform::read_some(0, buffer_ + end_, wanted);
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A stream left non-blocking by whoever started the tool: wait for its data.
        if (platform::wait_for_standard_input()) continue;
      }
      if (n <= 0) {
        ended_ = true;
        return end_ - next_ >= count;
      }
      end_ += std::size_t(n);
    }
    return true;
  }

  char buffer_[1 << 16];
  std::size_t next_ = 0, end_ = 0;
  bool ended_ = false;
  bool looked_at_ = false;  // pipe mode: the byte at end_ - 1 is still in the pipe
  Mode mode_ = Mode::unknown;
};

struct InputState {
  bool from_line = false;  // items come from the last typed line, not from the stream
  std::string line;
  std::size_t at = 0;
  StdinSource stdin_source;
};

InputState& state() {
  static InputState* instance = new InputState;
  return *instance;
}

items::Cut next_item(items::Kind kind) {
  InputState& s = state();
  if (s.from_line) {
    items::LineSource source{s.line, s.at};
    return items::cut(source, kind);
  }
  items::Cut item = items::cut(s.stdin_source, kind);
  s.stdin_source.give_back();
  return item;
}

std::size_t skip_leading_blanks(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

double short_integer_value(std::string_view text) {
  std::size_t at = skip_leading_blanks(text);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::int64_t value = 0;  // 18 characters hold at most 18 digits: no overflow
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    value = value * 10 + (text[at] - '0');
  return double(negative ? -value : value);
}

// Text that is not a number reads as 0 without a sign, even after a "-" ("-.", "-e5");
// only a number that is there and negative keeps its sign, zero included ("-0.0").
double decimal_value(std::string_view text) {
  std::size_t at = skip_leading_blanks(text);
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // Only digits or a point may begin the number: no "inf", "nan" or second sign.
  if (at >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.'))
    return 0.0;
  double value = 0;
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error == std::errc::invalid_argument) return 0.0;
  if (error == std::errc::result_out_of_range) {
    // strtod rounds the same digits to an infinity or to the nearest tiny value.
    std::string digits(first, end);
    value = std::strtod(digits.c_str(), nullptr);
  }
  return negative ? -value : value;
}

}  // namespace

double number_item_value(const NumberItem& item) {
  std::string_view text = item.text;
  if (!text.empty() && text[0] == '&') return double(static_cast<std::int64_t>(radix_number(text)));
  if (!item.fraction && text.size() <= 18) return short_integer_value(text);
  return decimal_value(text);
}

std::string LineItems::next_text() {
  items::LineSource source{line_, at_};
  return items::cut(source, items::Kind::text).text;
}

NumberItem LineItems::next_number() {
  items::LineSource source{line_, at_};
  items::Cut cut = items::cut(source, items::Kind::number);
  return {std::move(cut.text), cut.fraction};
}

void input_prompt(std::string_view prompt, bool question_mark) {
  InputState& s = state();
  ConsoleDevice* device = console_device();
  if (!device && !platform::is_terminal(0)) {
    s.from_line = false;  // items come straight from the stream; nothing is shown
    flush_console();      // whoever feeds the stream may be waiting to see the output
    return;
  }
  print_text(console, prompt, Ending::none);
  if (question_mark) print_text(console, "? ", Ending::none);
  if (device) {
    s.line = device->read_line();
  } else {
    flush_console();
    s.line = edit_line(console_column(), std::string(prompt) + (question_mark ? "? " : ""));
  }
  s.at = 0;
  s.from_line = true;
  print_text(console, "", Ending::line);
}

void input_text(std::string& variable) { variable = next_item(items::Kind::text).text; }

void input_double(double& variable) {
  items::Cut cut = next_item(items::Kind::number);
  variable = number_item_value(NumberItem{std::move(cut.text), cut.fraction});
}

void closing_wait(std::string_view prompt, bool question_mark) {
  std::string discarded;
  input_prompt(prompt, question_mark);
  input_text(discarded);
  flush_console();
}

}  // namespace kit
