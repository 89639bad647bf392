// pwmscope: replays a text capture of what the PIC18F4431 PWM firmware sent out of its
// USART (sine table, amplitude, scaled sine and duty cycle, each a tag and four hex
// digits) as oscilloscope traces in a 1280 x 1024 window, one capture line per step,
// under keyboard control.
//
//   pwmscope CAPTURE                    replay in a window; paused after the first line
//   pwmscope --snapshot OUT.png CAPTURE replay all of it without a window, write the picture
//   pwmscope --port DEVICE [--baud N] [--record FILE] [--snapshot OUT.png]
//                                       draw a serial port live, recording every byte

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kit/console.h"
#include "kit/files.h"
#include "pwmscope/capture.h"
#include "pwmscope/live_mode.h"
#include "pwmscope/png_snapshot.h"
#include "pwmscope/replay.h"
#include "pwmscope/tool_texts.h"
#include "pwmscope/window_sdl.h"

namespace {

using kit::console;
using kit::Ending;
using namespace pwmscope::tool;

// The opening lines; false after the report of a name too short to be a file.
bool start_up(std::string_view program, std::string_view capture_name) {
  print_line(sign_on);
  kit::print_text(console, "exe name= ", Ending::none);
  print_line(program);
  kit::print_text(console, "Input FileName= ", Ending::none);
  print_line(capture_name);
  if (capture_name.size() > 2) return true;
  print_line("Input File Name is too short");
  kit::print_text(console, "          ", Ending::none);
  print_line("Usage:");
  print_line("pwmscope.exe UsartOutFileName.bin");
  return false;
}

// Names given to --snapshot the wrong way round, or too short to be a capture, are
// refused before anything is read or written: a picture must never take the place of
// the capture. Returns the exit status of the refusal, or 0 when the names will do.
int check_snapshot_names(std::string_view picture_name, std::string_view capture_name) {
  if (capture_name.size() <= 2) {
    return refuse(capture_name, "the capture's name is too short (3 characters at least)",
                  misuse_status);
  }
  if (!ends_in_png(picture_name)) {
    return refuse(picture_name, "the picture's name must end in .png", misuse_status);
  }
  if (one_file(picture_name, capture_name)) {
    return refuse(picture_name, "is the capture itself, which the picture would overwrite",
                  misuse_status);
  }
  return 0;
}

// The headless replay: every line drawn without pause, wait or key, then the picture
// as it stands at the end prompt is written to `out_name`.
int snapshot(std::string_view program, std::string_view out_name, std::string_view capture_name) {
  start_up(program, capture_name);  // the name's length has been checked
  kit::file_open(capture_name, kit::FileMode::input, capture_file);
  if (kit::report_file_failures("pwmscope") > 0) return kit::exit_status();
  // A picture or other binary file given as the capture is no capture at all.
  bool empty_capture = kit::at_end(capture_file);
  std::string first_item = empty_capture ? "" : kit::read_item(capture_file);
  if (std::string_view why = pwmscope::not_a_text_capture(first_item); !why.empty()) {
    kit::file_close(capture_file);
    return refuse(capture_name, "not a text capture: " + std::string(why), 1);
  }

  std::string png;
  {
    pwmscope::Replay replay;
    replay.set_up(nullptr);
    if (!empty_capture) replay.scope.run_step(first_item, nullptr);
    replay.run(capture_file, nullptr);
    kit::print_text(console, capture_name, Ending::none);
    kit::print_text(console, " File Printed, Press Enter", Ending::none);
    png = pwmscope::encode_png(replay.picture);
  }

  // The capture stays open meanwhile, so that the kit refuses to write over it.
  if (kit::file_open(out_name, kit::FileMode::output, picture_file) == kit::status_ok) {
    kit::write_bytes(picture_file, png);
    kit::file_close(picture_file);
  }
  kit::file_close(capture_file);
  kit::report_file_failures("pwmscope");
  return kit::exit_status();
}

// The command line of a live drawing.
}  // namespace

int main(int argc, char** argv) {
  if (kit::answer_standard_option(argc, argv, "pwmscope", usage)) return kit::exit_status();
  std::string_view program = argc > 0 ? argv[0] : "pwmscope";
  if (pwmscope::is_live_call(argc, argv)) return pwmscope::live_mode(program, argc, argv);
  if (argc >= 2 && std::string_view(argv[1]) == "--snapshot") {
    if (argc < 4) {
      std::fputs("pwmscope: --snapshot needs the picture's name and the capture's name\n", stderr);
      std::fputs(usage.data(), stderr);
      return 2;
    }
    if (int refused = check_snapshot_names(argv[2], argv[3]); refused != 0) return refused;
    return snapshot(program, argv[2], argv[3]);
  }
  std::string capture_name = argc >= 2 ? argv[1] : "";

  // Start-up on the console; the window's title is known before it opens.
  pwmscope::Replay replay;
  pwmscope::SdlWindow window(replay.picture);
  window.set_title(start_title);
  if (!start_up(program, capture_name)) {
    kit::closing_wait("Press enter to Exit", false);
    return kit::exit_status();
  }
  print_help();

  // The capture is opened before the window, so that a name that cannot be read is
  // told on the console where the user typed it.
  kit::file_open(capture_name, kit::FileMode::input, capture_file);
  if (kit::report_file_failures("pwmscope") > 0) {
    kit::closing_wait("Press enter to Exit", false);
    return kit::exit_status();
  }
  std::string error;
  if (!window.open(error)) {
    kit::flush_console();
    std::fprintf(stderr, "pwmscope: cannot open the plot window: %s\n", error.c_str());
    kit::closing_wait("Press enter to Exit", false);
    kit::file_close(capture_file);
    return kit::exit_status(true);
  }

  // From here on the console is the window's text.
  window.set_title(window_title);
  replay.set_up(&window);

  // One capture line per run step, until the end of the capture or the key x.
  if (!replay.run(capture_file, &window)) {
    kit::file_close(capture_file);
    return kit::exit_status();
  }

  kit::print_text(console, capture_name, Ending::none);
  kit::closing_wait(" File Printed, Press Enter", false);
  kit::file_close(capture_file);
  return kit::exit_status();
}
