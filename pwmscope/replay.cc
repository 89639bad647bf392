// The replay's set-up and its one loop over a source.

#include "pwmscope/replay.h"

namespace pwmscope {

void Replay::set_up(WindowInput* keys) {
  device_.emplace(screen, keys);
  redirect_.emplace(*device_);
  scope.draw_zero_line();
}

bool Replay::run(Source& source, WindowInput* window) {
  WindowInput* keys = source.start(window, screen);
  std::string item;
  for (;;) {
    switch (source.next(item)) {
      case Source::Next::item:
        if (!scope.run_step(item, keys)) return false;
        break;
      case Source::Next::ended:
        return true;
      case Source::Next::quit:
        return false;
    }
  }
}

}  // namespace pwmscope
