// The replay's set-up and its loop over the capture.

#include "pwmscope/replay.h"

#include "kit/files.h"

namespace pwmscope {

void Replay::set_up(WindowInput* keys) {
  device_.emplace(screen, keys);
  redirect_.emplace(*device_);
  scope.draw_zero_line();
}

bool Replay::run(int file, WindowInput* input) {
  while (!kit::at_end(file)) {
    if (!scope.run_step(kit::read_item(file), input)) return false;
  }
  return true;
}

}  // namespace pwmscope
