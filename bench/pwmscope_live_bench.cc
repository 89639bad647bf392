// The plotter drawing a serial port live, headless: a pty fed at the rate of 1,000,000
// baud (100,000 bytes a second: 100 bytes every millisecond on a fixed schedule) for
// ten seconds with the delay at 0. Reports the lines drawn per second, the largest
// backlog of received bytes not yet drawn, and the delay from the arrival of a line's
// last byte at the pty to the end of its drawing (median and 99th percentile).
//
//   build/bin/pwmscope_live_bench [seconds]

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/files.h"
#include "pwmscope/live.h"
#include "pwmscope/replay.h"
#include "pwmscope/serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t bytes_per_ms = 100;

// Capture lines like the firmware's: a row number, the sine values and the duty cycle.
std::string capture_text(std::size_t size) {
  std::string text = "%0800@0800\n";
  char line[64];
  for (unsigned row = 1; text.size() < size; ++row) {
    std::snprintf(line, sizeof line, "#%04X~%04X=%04X*%04X+%04X$%04X\n", row & 0xFFFF,
                  (row * 7) & 0xFF, (row * 13) & 0x3FF, 0x8000 + (row * 31) % 0x1000,
                  0x6000 + (row * 17) % 0x1000, 0x0F00 + (row * 5) % 0x200);
    text += line;
  }
  text.resize(size);
  return text;
}

struct Sent {
  std::uint64_t end;  // bytes written in all after this write
  Clock::time_point at;
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pty");
    return 1;
  }
  std::string device = ptsname(master);
  pwmscope::SerialPort port;
  std::string error;
  if (!port.open(device, pwmscope::baud_constant(1000000), error)) {
    std::fprintf(stderr, "%s: %s\n", device.c_str(), error.c_str());
    return 1;
  }
  std::filesystem::path recording =
      std::filesystem::temp_directory_path() / ("pwmscope_live_bench_" + std::to_string(getpid()));
  std::filesystem::remove(recording);
  kit::Recording recording_file;
  if (int error = recording_file.create(recording.string()); error != 0) {
    std::fprintf(stderr, "%s: %s\n", recording.c_str(), std::strerror(error));
    return 1;
  }

  const std::string text = capture_text(std::size_t(seconds) * 1000 * bytes_per_ms);
  std::vector<Sent> sent;
  sent.reserve(std::size_t(seconds) * 1000 + 1);
  std::mutex sent_mutex;

  pwmscope::Replay replay;
  replay.set_up(nullptr);
  pwmscope::LiveCapture live(port.fd(), recording_file);

  Clock::time_point start = Clock::now();
  std::thread feeder([&] {
    for (std::size_t at = 0, tick = 0; at < text.size(); ++tick) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
      std::size_t n = std::min(bytes_per_ms, text.size() - at);
      for (std::size_t done = 0; done < n;) {
        ssize_t w = ::write(master, text.data() + at + done, n - done);
        if (w <= 0) return;
        done += std::size_t(w);
      }
      at += n;
      std::lock_guard lock(sent_mutex);
      sent.push_back({at, Clock::now()});
    }
  });

  // The live run loop without keys, timing each line at the end of its drawing.
  std::vector<double> delays_ms;
  std::uint64_t backlog = 0, lines = 0;
  std::size_t sent_index = 0;
  for (;;) {
    std::string item;
    auto taken = live.take_item(item);
    if (taken == pwmscope::LiveCapture::Take::waiting) {
      if (live.received_bytes() >= text.size()) break;
      live.wait_for_bytes(100);
      continue;
    }
    if (taken == pwmscope::LiveCapture::Take::ended) break;
    std::uint64_t taken_end = live.taken_bytes();
    backlog = std::max(backlog, live.received_bytes() - taken_end);
    replay.scope.run_step(item, nullptr);
    Clock::time_point drawn = Clock::now();
    ++lines;
    std::lock_guard lock(sent_mutex);
    while (sent_index < sent.size() && sent[sent_index].end < taken_end) ++sent_index;
    if (sent_index < sent.size()) {
      delays_ms.push_back(
          std::chrono::duration<double, std::milli>(drawn - sent[sent_index].at).count());
    }
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  feeder.join();
  live.stop();
  recording_file.close();
  bool recorded = std::filesystem::file_size(recording) == text.size();
  std::filesystem::remove(recording);
  ::close(master);

  std::sort(delays_ms.begin(), delays_ms.end());
  auto percentile = [&](double p) {
    return delays_ms.empty() ? 0.0 : delays_ms[std::size_t(p * double(delays_ms.size() - 1))];
  };
  std::printf("pwmscope live: %d s at 100000 bytes/s through a pty, delay 0, headless\n", seconds);
  std::printf("  lines drawn:          %llu (%.0f per second)\n", (unsigned long long)lines,
              double(lines) / elapsed);
  std::printf("  largest backlog:      %llu bytes\n", (unsigned long long)backlog);
  std::printf("  arrival to drawing:   median %.3f ms, 99th percentile %.3f ms, largest %.3f ms\n",
              percentile(0.5), percentile(0.99), delays_ms.empty() ? 0.0 : delays_ms.back());
  std::printf("  recording complete:   %s\n", recorded ? "yes" : "NO");
  return recorded ? 0 : 1;
}
