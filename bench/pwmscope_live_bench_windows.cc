// The drawing side of the live benchmark in the Windows build, started under wine by
// pwmscope_live_bench --windows, which feeds the COM port and takes the figures:
//
//   pwmscope_live_bench.exe --port COMn BYTES
//
// Prints "ready NS" once the port is set up (NS: the steady clock), then, when BYTES
// have been drawn, "drawing LINES BACKLOG SECONDS RECORDED" and a line "END NS" for
// every capture line drawn.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/live_bench_drawing.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "--port") {
    std::fputs("usage: pwmscope_live_bench --port COMn BYTES\n", stderr);
    return 2;
  }
  pwmscope::SerialPort port;
  std::string error;
  if (!port.open(argv[2], 1000000, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[2], error.c_str());
    return 1;
  }
  std::printf("ready %lld\n", (long long)bench::steady_ns());
  std::fflush(stdout);
  bench::LiveDrawing drawing =
      bench::draw_live(port, std::strtoull(argv[3], nullptr, 10), "pwmscope_live_bench.rec");
  std::printf("drawing %llu %llu %.6f %d\n", (unsigned long long)drawing.lines,
              (unsigned long long)drawing.largest_backlog, drawing.seconds, drawing.recorded);
  for (const bench::DrawnLine& line : drawing.drawn) {
    std::printf("%llu %lld\n", (unsigned long long)line.end, (long long)line.drawn_ns);
  }
  return drawing.recorded ? 0 : 1;
}
