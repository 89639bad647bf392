// The texts and small console pieces that the plotter's sources and presenters share:
// its usage, its sign-on and window titles, a console line, and the picture's ending.
#pragma once

#include <string_view>

namespace pwmscope::tool {

inline constexpr std::string_view usage =
    "Usage: pwmscope CAPTURE\n"
    "       pwmscope --snapshot OUT.png CAPTURE\n"
    "       pwmscope --port DEVICE [--baud N] [--record FILE] [--snapshot OUT.png]\n"
    "Options come in any order, as --name VALUE or --name=VALUE.\n"
    "Replays a text capture of the PWM firmware as traces in a 1280 x 1024 picture, in a\n"
    "window that fits the screen (F11: full-screen).\n"
    "Keys: Space pause, s step, q/w delay up/down, z column 0, l zero synchro, x exit.\n"
    "With --snapshot the whole capture is drawn without a window and the picture is\n"
    "written to OUT.png.\n"
    "With --port the capture is drawn live from the serial device DEVICE (raw, 8 data\n"
    "bits, no parity, 1 stop bit, no flow control, N baud, 115200 by default), and every\n"
    "byte received is recorded into FILE (by default pwmscope-YYYYMMDD-HHMMSS.txt, with\n"
    "-2, -3 after the time for runs in the same second), which replays later to the same\n"
    "picture. With --snapshot, the drawing goes on without a window until the device\n"
    "ends, then the picture is written.\n";
inline constexpr std::string_view sign_on =
    "PWM capture plotter, freeware by the PIC18 kit authors, use at your own risk";
inline constexpr std::string_view start_title = "pwmscope - PIC18F4431 PWM capture replay";
inline constexpr std::string_view window_title = "pwmscope";

/// A console line.
void print_line(std::string_view text);

/// Whether a name ends in ".png", in any case.
bool ends_in_png(std::string_view name);

}  // namespace pwmscope::tool
