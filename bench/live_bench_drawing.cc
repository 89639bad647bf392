// The live run loop of the benchmark over a port.

#include "bench/live_bench_drawing.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "kit/platform.h"
#include "pwmscope/live.h"
#include "pwmscope/recording.h"
#include "pwmscope/replay.h"

namespace bench {

// Only differences between two values mean anything, because the steady clock's epoch is
// unspecified.
std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

LiveDrawing draw_live(pwmscope::SerialPort& port, std::uint64_t total_bytes,
                      const std::string& recording) {
  LiveDrawing result;
  // The old recording is removed first so the new one holds only this run's bytes.
  kit::platform::remove_file(recording.c_str());
  pwmscope::Recording recording_file;
  // A non-empty result from `create` ends the run at once with the defaults: zero lines and
  // `recorded` false.
  if (!recording_file.create(recording).empty()) return result;
  // Reserves room for one line every 20 bytes so that `push_back` rarely reallocates while lines
  // are being timed.
  result.drawn.reserve(std::size_t(total_bytes / 20));
  pwmscope::Replay replay;
  replay.set_up(nullptr);
  std::int64_t start = steady_ns();
  {
    pwmscope::LiveCapture live(port, recording_file);
    for (;;) {
      std::string item;
      auto taken = live.take_item(item);
      if (taken == pwmscope::LiveCapture::Take::waiting) {
        // Waiting ends the run only once every expected byte has arrived; before that it blocks
        // for more input.
        if (live.received_bytes() >= total_bytes) break;
        live.wait_for_bytes(100);
        continue;
      }
      if (taken == pwmscope::LiveCapture::Take::ended) break;
      std::uint64_t taken_end = live.taken_bytes();
      // Backlog is the number of received bytes not yet taken as items after this take.
      result.largest_backlog = std::max(result.largest_backlog, live.received_bytes() - taken_end);
      replay.scope.run_step(item, nullptr);
      result.drawn.push_back({taken_end, steady_ns()});
      ++result.lines;
    }
    // Elapsed time is measured before `stop`, so shutdown is not counted.
    result.seconds = double(steady_ns() - start) / 1e9;
    live.stop();
  }
  recording_file.close();
  std::error_code error;
  // True only when `file_size` raises no error and the recording is exactly `total_bytes` long.
  result.recorded = std::filesystem::file_size(recording, error) == total_bytes && !error;
  kit::platform::remove_file(recording.c_str());
  return result;
}

}  // namespace bench
