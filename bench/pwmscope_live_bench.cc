// The plotter drawing a serial port live, headless: a pty fed at the rate of 1,000,000
// baud (100,000 bytes a second: 100 bytes every millisecond on a fixed schedule) for
// ten seconds with the delay at 0. Reports the lines drawn per second, the largest
// backlog of received bytes not yet drawn, and the delay from the arrival of a line's
// last byte at the pty to the end of its drawing (median and 99th percentile).
//
//   build/bin/pwmscope_live_bench [SECONDS]
//   build/bin/pwmscope_live_bench [SECONDS] --windows build-windows/bin/pwmscope_live_bench.exe
//
// With --windows the drawing side is the Windows build's, run under wine by
// scripts/wine-tool with the pty as its COM7; this program feeds the pty as before and
// takes the times of the drawn lines from its output. The times of both sides are then
// read from the system's raw monotonic clock, which is wine's performance counter and so
// the Windows build's steady clock.

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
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

#include "bench/live_bench_drawing.h"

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
  std::int64_t at_ns;
};

// The clock of wine's performance counter.
std::int64_t raw_monotonic_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Writes `text` to the pty's master on the fixed schedule, noting when each piece went
// by the drawing side's clock, `clock`.
void feed(int master, const std::string& text, std::vector<Sent>& sent, std::int64_t (*clock)()) {
  std::int64_t start = bench::steady_ns();
  for (std::size_t at = 0, tick = 0; at < text.size(); ++tick) {
    std::this_thread::sleep_until(
        Clock::time_point(std::chrono::nanoseconds(start) + std::chrono::milliseconds(tick)));
    std::size_t n = std::min(bytes_per_ms, text.size() - at);
    for (std::size_t done = 0; done < n;) {
      ssize_t w = ::write(master, text.data() + at + done, n - done);
      if (w <= 0) return;
      done += std::size_t(w);
    }
    at += n;
    sent.push_back({at, clock()});
  }
}

// The drawing side in the Windows build, under wine: its figures from its output.
bool draw_under_wine(const std::string& program, const std::string& device, const std::string& text,
                     int master, std::vector<Sent>& sent, bench::LiveDrawing& drawing) {
  std::string tool = KIT_SOURCE_ROOT "/scripts/wine-tool";
  std::string folder =
      std::filesystem::temp_directory_path() / ("pwmscope_live_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::string command = "cd '" + folder + "' && KIT_WINE_PORTS='COM7=" + device + "' '" + tool +
                        "' '" + program + "' pwmscope_live_bench.exe --port COM7 " +
                        std::to_string(text.size());
  FILE* out = popen(command.c_str(), "r");
  if (!out) return false;
  char line[256];
  long long ready_ns = 0;
  bool ready = false;
  while (!ready && std::fgets(line, sizeof line, out)) {
    ready = std::sscanf(line, "ready %lld", &ready_ns) == 1;
  }
  std::thread feeder;
  if (ready) feeder = std::thread([&] { feed(master, text, sent, raw_monotonic_ns); });
  unsigned long long lines = 0, backlog = 0;
  double seconds = 0;
  int recorded = 0;
  bool summary = false;
  while (std::fgets(line, sizeof line, out)) {
    unsigned long long end;
    long long ns;
    if (!summary) {
      summary =
          std::sscanf(line, "drawing %llu %llu %lf %d", &lines, &backlog, &seconds, &recorded) == 4;
    } else if (std::sscanf(line, "%llu %lld", &end, &ns) == 2) {
      drawing.drawn.push_back({end, ns});
    }
  }
  if (feeder.joinable()) feeder.join();
  int status = pclose(out);
  std::filesystem::remove_all(folder);
  drawing.lines = lines;
  drawing.largest_backlog = backlog;
  drawing.seconds = seconds;
  drawing.recorded = recorded != 0;
  return ready && summary && status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  std::string windows_program;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--windows") == 0 && i + 1 < argc) {
      windows_program = std::filesystem::absolute(argv[++i]);
    } else {
      seconds = std::atoi(argv[i]);
    }
  }
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pty");
    return 1;
  }
  std::string device = ptsname(master);
  const std::string text = capture_text(std::size_t(seconds) * 1000 * bytes_per_ms);
  std::vector<Sent> sent;
  sent.reserve(std::size_t(seconds) * 1000 + 1);
  bench::LiveDrawing drawing;

  if (windows_program.empty()) {
    pwmscope::SerialPort port;
    std::string error;
    if (!port.open(device, 1000000, error)) {
      std::fprintf(stderr, "%s: %s\n", device.c_str(), error.c_str());
      return 1;
    }
    std::thread feeder([&] { feed(master, text, sent, bench::steady_ns); });
    std::filesystem::path recording = std::filesystem::temp_directory_path() /
                                      ("pwmscope_live_bench_" + std::to_string(getpid()));
    drawing = bench::draw_live(port, text.size(), recording.string());
    feeder.join();
  } else if (!draw_under_wine(windows_program, device, text, master, sent, drawing)) {
    std::fprintf(stderr, "%s: the drawing side under wine failed\n", windows_program.c_str());
  }
  ::close(master);

  // A line's delay runs from the write that brought its last byte to its drawing.
  std::vector<double> delays_ms;
  std::size_t sent_index = 0;
  for (const bench::DrawnLine& line : drawing.drawn) {
    while (sent_index < sent.size() && sent[sent_index].end < line.end) ++sent_index;
    if (sent_index == sent.size()) break;
    delays_ms.push_back(double(line.drawn_ns - sent[sent_index].at_ns) / 1e6);
  }
  std::sort(delays_ms.begin(), delays_ms.end());
  auto percentile = [&](double p) {
    return delays_ms.empty() ? 0.0 : delays_ms[std::size_t(p * double(delays_ms.size() - 1))];
  };
  std::printf("pwmscope live%s: %d s at 100000 bytes/s through a pty, delay 0, headless\n",
              windows_program.empty() ? "" : " (Windows build under wine, the pty as COM7)",
              seconds);
  std::printf("  lines drawn:          %llu (%.0f per second)\n", (unsigned long long)drawing.lines,
              drawing.seconds > 0 ? double(drawing.lines) / drawing.seconds : 0.0);
  std::printf("  largest backlog:      %llu bytes\n", (unsigned long long)drawing.largest_backlog);
  std::printf("  arrival to drawing:   median %.3f ms, 99th percentile %.3f ms, largest %.3f ms\n",
              percentile(0.5), percentile(0.99), delays_ms.empty() ? 0.0 : delays_ms.back());
  std::printf("  recording complete:   %s\n", drawing.recorded ? "yes" : "NO");
  return drawing.recorded ? 0 : 1;
}
