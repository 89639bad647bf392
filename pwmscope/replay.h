// One replay of a capture: the picture it draws, the text on it, the console that the
// replay sends there, the scope that takes the capture line by line, and the one loop
// that takes the items of any source (source.h) into it. The tool, its tests, the fuzz
// target and the benchmark all replay through it.
#pragma once

#include <optional>
#include <string_view>

#include "pwmscope/picture.h"
#include "pwmscope/scope.h"
#include "pwmscope/source.h"
#include "pwmscope/text_screen.h"

namespace pwmscope {

class Replay {
 public:
  /// A black picture with its text screen and scope; the console is still the terminal.
  Replay() = default;
  Replay(const Replay&) = delete;
  Replay& operator=(const Replay&) = delete;

  /// The window's set-up: from here until the replay ends, the kit's console prints into
  /// the picture's text and reads typed lines from `keys` (with none, a typed line is
  /// empty at once); the dotted zero line is drawn.
  void set_up(WindowInput* keys);

  /// Replays the items of the open `source` until its text is over, one run step each:
  /// with the window's keys `window`, under the keys and with the delay; without, at once.
  /// Returns false when the user ended the program (x, or the window closed).
  bool run(Source& source, WindowInput* window);

  Picture picture;
  TextScreen screen{picture};
  Scope scope{picture, screen};

 private:
  std::optional<ScreenConsole> device_;
  std::optional<ConsoleRedirect> redirect_;
};

}  // namespace pwmscope
