// Where a replay takes its capture from, item by item: a capture file (file_source.h), or
// a serial port drawn live while it is recorded (port_source.h). The replay's one loop
// does not care which; a new source is one new file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pwmscope/text_screen.h"

namespace pwmscope {

/// What ends a run before its replay: told on standard error after "pwmscope: " (when
/// empty, the kit's file table has recorded it), and the exit status it ends with.
struct Failure {
  std::string text;
  int status = 1;
};

class Source {
 public:
  enum class Next {
    item,   // the next item has come
    ended,  // the text is over
    quit,   // the user ended the program while the source waited
  };

  virtual ~Source() = default;

  /// Opens the source. `output`, a file that the run writes (or empty), must not be one
  /// that the source needs. Returns what keeps it from opening, told nowhere yet.
  virtual std::optional<Failure> open(std::string_view output) = 0;

  /// The name that the end prompt shows.
  virtual const std::string& name() const = 0;

  /// Called once before the first item, with the window's keys (nullptr without a window)
  /// and the replay's text screen; returns the keys that the run steps read.
  virtual WindowInput* start(WindowInput* window, TextScreen&) { return window; }

  /// The next item, into `item` when there is one.
  virtual Next next(std::string& item) = 0;

  /// Closes the source after its replay, keeping what it made. Returns what the user must
  /// still be told of, as told after "pwmscope: ", or an empty text.
  virtual std::string close() = 0;

  /// Closes the source of a run that ends before its replay, keeping nothing it made.
  virtual void abandon() = 0;
};

}  // namespace pwmscope
