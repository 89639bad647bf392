// The item cutter: input items cut from a stream of characters, as the input statements
// cut them from a typed line or standard input and read_item from a text file. A tool that
// holds a stream of its own (pwmscope's live capture) cuts its items with it too.
//
// A Source offers peek(ahead), the character `ahead` places further on (0 for the next)
// or -1 past the end, and skip(), which consumes the next character. A source may also
// offer run(), characters ahead that it holds already and passes on unchanged (possibly
// none, never past the end), and skip_run(count), which consumes `count` of them: text
// items then take their ordinary characters from it a stretch at a time.
//
// Built on nothing of the kit: the file table (read_item) and the input statements above
// it cut with it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kit {

/// The most characters that an input item takes: a text item, and a number item.
inline constexpr std::size_t text_item_limit = 4096;
inline constexpr std::size_t number_item_limit = 67;

}  // namespace kit

namespace kit::items {

/// A text item (4096 characters at most) or a number item (67 at most).
enum class Kind { text, number };

struct Cut {
  std::string text;
  bool fraction = false;  // a number item holding ".", e, E, d or D before any "&"
};

/// Cuts the next item of `kind` from `in`: blanks before it skipped, quotes taken off a
/// quoted item, and the comma or line end after it consumed.
template <class Source>
Cut cut(Source& in, Kind kind);

/// A typed line as a source, from `at` on; cutting advances `at`.
struct LineSource {
  const std::string& line;
  std::size_t& at;
  int peek(std::size_t ahead) const {
    return at + ahead < line.size() ? static_cast<unsigned char>(line[at + ahead]) : -1;
  }
  void skip() { ++at; }
  std::string_view run() const {
    return at < line.size() ? std::string_view(line).substr(at) : std::string_view();
  }
  void skip_run(std::size_t count) { at += count; }
};

namespace detail {

template <class Source>
void skip_blanks(Source& in) {
  while (in.peek(0) == ' ' || in.peek(0) == '\t') in.skip();
}

// Consumes a line end at the cursor: LF, or CR with the LF after it if there is one.
template <class Source>
bool take_line_end(Source& in) {
  int c = in.peek(0);
  if (c == '\n') {
    in.skip();
    return true;
  }
  if (c == '\r') {
    in.skip();
    if (in.peek(0) == '\n') in.skip();
    return true;
  }
  return false;
}

// What may end an item besides its own closing character: a comma or a line end.
template <class Source>
void take_separator(Source& in) {
  if (in.peek(0) == ',') {
    in.skip();
  } else {
    take_line_end(in);
  }
}

}  // namespace detail

template <class Source>
Cut cut(Source& in, Kind kind) {
  using detail::skip_blanks;
  using detail::take_line_end;
  using detail::take_separator;
  const std::size_t limit = kind == Kind::text ? text_item_limit : number_item_limit;
  Cut item;
  skip_blanks(in);
  bool quoted = false;
  if (in.peek(0) == '"') {
    in.skip();
    quoted = true;
  }
  bool radix = false;
  for (;;) {
    if constexpr (requires { in.run(); }) {
      if (kind == Kind::text) {
        // Characters that neither end the item nor close its quotes go in as they stand.
        std::string_view run = in.run();
        std::size_t room = limit - item.text.size();
        if (run.size() > room) run = run.substr(0, room);
        const char stop = quoted ? '"' : ',';
        std::size_t plain = 0;
        while (plain < run.size() && run[plain] != stop && run[plain] != '\r' && run[plain] != '\n')
          ++plain;
        if (plain > 0) {
          item.text.append(run.data(), plain);
          in.skip_run(plain);
          if (item.text.size() >= limit) {
            skip_blanks(in);
            take_separator(in);
            break;
          }
          continue;
        }
      }
    }
    int c = in.peek(0);
    if (c < 0) break;
    if (c == '\r' || c == '\n') {
      take_line_end(in);
      break;
    }
    if (c == ',' && !quoted) {
      in.skip();
      break;
    }
    if (c == '"' && quoted) {
      in.skip();
      if (kind == Kind::text) {
        skip_blanks(in);
        take_separator(in);
        break;
      }
      quoted = false;  // inside a number the closing quote only ends quote mode
      continue;
    }
    if ((c == ' ' || c == '\t') && !quoted && kind == Kind::number) {
      skip_blanks(in);
      take_separator(in);
      break;
    }
    in.skip();
    if (kind == Kind::number) {
      if (c == '&') radix = true;
      if (!radix && (c == '.' || c == 'e' || c == 'E' || c == 'd' || c == 'D')) {
        item.fraction = true;
        if (c == 'd') c = 'e';
        if (c == 'D') c = 'E';
      }
    }
    item.text.push_back(char(c));
    if (item.text.size() >= limit) {
      skip_blanks(in);
      take_separator(in);
      break;
    }
  }
  return item;
}

}  // namespace kit::items
