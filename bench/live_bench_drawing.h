// The drawing side of the live benchmark, the same in both builds: the live run loop
// without keys or window over a port that is being fed, timing each line at the end of
// its drawing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pwmscope/serial_port.h"

namespace bench {

struct DrawnLine {
  std::uint64_t end;      // bytes of the received stream taken when the line was drawn
  std::int64_t drawn_ns;  // when its drawing ended, on the steady clock
};

struct LiveDrawing {
  std::uint64_t lines = 0;
  std::uint64_t largest_backlog = 0;  // bytes received and not yet drawn
  double seconds = 0;                 // from the start to the last line drawn
  bool recorded = false;              // the recording holds every byte sent
  std::vector<DrawnLine> drawn;
};

/// The steady clock's time in nanoseconds.
std::int64_t steady_ns();

/// Draws what `port` receives until `total_bytes` have come and are drawn, or the device
/// ends, recording into `recording` (made anew, removed at the end).
LiveDrawing draw_live(pwmscope::SerialPort& port, std::uint64_t total_bytes,
                      const std::string& recording);

}  // namespace bench
