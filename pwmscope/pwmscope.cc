// pwmscope: replays a text capture of what the PIC18F4431 PWM firmware sent out of its
// USART (sine table, amplitude, scaled sine and duty cycle, each a tag and four hex
// digits) as oscilloscope traces in a 1280 x 1024 window, one capture line per step,
// under keyboard control.
//
//   pwmscope CAPTURE                    replay in a window; paused after the first line
//   pwmscope --snapshot OUT.png CAPTURE replay all of it without a window, write the picture

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "kit/console.h"
#include "kit/files.h"
#include "pwmscope/capture.h"
#include "pwmscope/png_snapshot.h"
#include "pwmscope/replay.h"
#include "pwmscope/window_sdl.h"

namespace {

using kit::console;
using kit::Ending;

constexpr std::string_view usage =
    "Usage: pwmscope CAPTURE\n"
    "       pwmscope --snapshot OUT.png CAPTURE\n"
    "Replays a text capture of the PWM firmware as traces in a 1280 x 1024 window.\n"
    "Keys: Space pause, s step, q/w delay up/down, z column 0, l zero synchro, x exit.\n"
    "With --snapshot the whole capture is drawn without a window and the picture is\n"
    "written to OUT.png.\n";
constexpr std::string_view sign_on =
    "PWM capture plotter, freeware by the PIC18 kit authors, use at your own risk";
constexpr std::string_view start_title = "pwmscope - PIC18F4431 PWM capture replay";
constexpr std::string_view window_title = "pwmscope";
constexpr int capture_file = 1;
constexpr int picture_file = 2;
constexpr int misuse_status = 2;

void print_line(std::string_view text) { kit::print_text(console, text, Ending::line); }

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

void print_help() {
  print_line("                    ");
  kit::print_text(console, "          ", Ending::none);
  print_line("Usage:");
  print_line("Space = Toggle Pause");
  print_line("Key x = Exit");
  print_line("Key s = Step");
  print_line("Key q = Increment Delay");
  print_line("Key w = Decrement Delay");
  print_line("Key z = Zero Output Column");
  print_line("Key l = Sinus Zero Sinchro Column");
  print_line("Yellow = Data from Sinus Table for reference");
  print_line("Cyan = Sinus Table * Amplitude normalized to screen");
  print_line("Red = Sinus Table * Amplitude truncated and normalized to screen");
  print_line("Green = PDC data  normalized to screen");
  print_line("                    ");
  print_line(" ==== Press Space to Un Pause ==== ");
}

// Tells on standard error why `name` is refused and gives the exit status.
int refuse(std::string_view name, std::string_view reason, int status) {
  kit::flush_console();
  std::fprintf(stderr, "pwmscope: %.*s: %.*s\n", int(name.size()), name.data(), int(reason.size()),
               reason.data());
  return status;
}

bool ends_in_png(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view end = name.substr(name.size() - 4);
  auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
  return end[0] == '.' && lower(end[1]) == 'p' && lower(end[2]) == 'n' && lower(end[3]) == 'g';
}

// Names that lead to one file: the same path spelt two ways, or two links to one file.
bool one_file(std::string_view a, std::string_view b) {
  std::filesystem::path first = std::filesystem::path(kit::native_path(a)).lexically_normal();
  std::filesystem::path second = std::filesystem::path(kit::native_path(b)).lexically_normal();
  return first == second || kit::same_file(a, b);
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

}  // namespace

int main(int argc, char** argv) {
  if (kit::answer_standard_option(argc, argv, "pwmscope", usage)) return kit::exit_status();
  std::string_view program = argc > 0 ? argv[0] : "pwmscope";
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
