// pwmscope: replays a text capture of what the PIC18F4431 PWM firmware sent out of its
// USART (sine table, amplitude, scaled sine and duty cycle, each a tag and four hex
// digits) as oscilloscope traces in a 1280 x 1024 window, one capture line per step,
// under keyboard control.
//
// One flow for every form of the command line (options.h has them all): the options,
// the start-up lines, the source opened (a capture file, or a serial port drawn live
// and recorded), the presenter opened (the window, or a PNG written at the end), the
// source replayed into it, and the end.

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kit/console.h"
#include "kit/files.h"
#include "pwmscope/capture.h"
#include "pwmscope/live_source.h"
#include "pwmscope/options.h"
#include "pwmscope/plot_window.h"
#include "pwmscope/png_snapshot.h"
#include "pwmscope/recording.h"
#include "pwmscope/replay.h"
#include "pwmscope/tool_texts.h"

namespace {

using kit::console;
using kit::Ending;
using namespace pwmscope;
using namespace pwmscope::tool;

// The opening lines; false after the report of a capture's name too short to be a file.
bool start_up(std::string_view program, const Options& options) {
  print_line(sign_on);
  kit::print_text(console, "exe name= ", Ending::none);
  print_line(program);
  kit::print_text(console, "Input FileName= ", Ending::none);
  print_line(options.from_port ? options.device : options.capture);
  if (options.from_port || options.capture.size() > 2) return true;
  print_line("Input File Name is too short");
  kit::print_text(console, "          ", Ending::none);
  print_line("Usage:");
  print_line("pwmscope.exe UsartOutFileName.bin");
  return false;
}

// The recording's name in messages, before it has one of its own.
std::string recording_name(const Options& options, const Recording& recording) {
  if (!recording.name().empty()) return recording.name();
  return options.record.empty() ? "the recording" : options.record;
}

// The picture of the replay, written under `name` (the source still open, so that the
// kit refuses to write over a capture file by any other way to it).
void write_picture(const Replay& replay, const std::string& name) {
  std::string png = encode_png(replay.picture);
  if (kit::file_open(name, kit::FileMode::output, picture_file) == kit::status_ok) {
    kit::write_bytes(picture_file, png);
    kit::file_close(picture_file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (kit::answer_standard_option(argc, argv, "pwmscope", usage)) return kit::exit_status();
  std::string_view program = argc > 0 ? argv[0] : "pwmscope";

  // The options: a command line that is refused shows and opens nothing.
  Options options;
  std::optional<Refusal> refusal = parse_options(argc, argv, options);
  if (!refusal) refusal = check_port_options(options);
  if (!refusal) refusal = check_names(options);
  if (refusal) return refuse(refusal->text, misuse_status, refusal->usage);
  const bool windowed = options.snapshot.empty();

  // The start-up lines; the window's title is known before it opens.
  Replay replay;
  std::unique_ptr<PlotWindow> window;
  if (windowed) {
    window = make_plot_window(replay.picture);
    window->set_title(start_title);
  }
  if (!start_up(program, options)) {
    kit::closing_wait("Press enter to Exit", false);
    return kit::exit_status();
  }
  if (windowed) print_help();
  // A failure to open: told on the console where the user typed, then the closing wait.
  auto fail = [&](std::string_view text) {
    if (!text.empty()) refuse(text, 1);
    if (windowed) kit::closing_wait("Press enter to Exit", false);
    return kit::exit_status(true);
  };

  // The source: the capture file, or the port and a new recording of what it sends.
  LiveSource port;
  Recording recording;
  std::string capture_first_item;
  bool capture_empty = false;
  if (options.from_port) {
    std::string error;
    if (!port.open(options, error)) return fail(kit::about(options.device, error));
    std::string why = options.record.empty() ? recording.create_dated("pwmscope", ".txt")
                                             : recording.create(options.record);
    if (!why.empty()) return fail(kit::about(recording_name(options, recording), why));
    // Compared as files, now that the recording is one: by any name, it is not the picture.
    if (!windowed && recording.is(options.snapshot)) {
      recording.discard();
      return refuse(kit::about(options.snapshot, kit::overwrite_refusal), misuse_status);
    }
    kit::print_text(console, "Recording to ", Ending::none);
    print_line(recording.name());
    kit::flush_console();
  } else {
    kit::file_open(options.capture, kit::FileMode::input, capture_file);
    if (kit::report_file_failures("pwmscope") > 0) return fail("");
    // A picture or other binary file given as the capture is no capture to draw a picture of.
    if (!windowed) {
      capture_empty = kit::at_end(capture_file);
      if (!capture_empty) capture_first_item = kit::read_item(capture_file);
      if (std::string_view why = not_a_text_capture(capture_first_item); !why.empty()) {
        kit::file_close(capture_file);
        return refuse(kit::about(options.capture, "not a text capture: " + std::string(why)), 1);
      }
    }
  }

  // The presenter: the window, or the picture drawn without one.
  if (windowed) {
    std::string error;
    if (!window->open(error)) {
      recording.discard();  // nothing was read into it
      kit::file_close(capture_file);
      return fail("cannot open the plot window: " + error);
    }
    window->set_title(window_title);  // from here on the console is the window's text
  }
  replay.set_up(window.get());

  // The replay, one item per run step, to the end of the text or the key x.
  bool to_the_end;
  if (options.from_port) {
    port.start(recording);
    to_the_end = port.run(replay, window.get());
  } else {
    if (!windowed && !capture_empty) replay.scope.run_step(capture_first_item, nullptr);
    to_the_end = replay.run(capture_file, window.get());
  }
  const std::string& end_name = options.from_port ? recording.name() : options.capture;
  if (to_the_end) {
    kit::print_text(console, end_name, Ending::none);
    if (windowed) {
      kit::closing_wait(" File Printed, Press Enter", false);
    } else {
      kit::print_text(console, " File Printed, Press Enter", Ending::none);
    }
  }

  // The end: the picture written, the source closed, and any loss told.
  if (!windowed) write_picture(replay, options.snapshot);
  std::string loss = port.finish();
  if (int closed = recording.close(); closed != 0 && loss.empty()) {
    loss = kit::about(recording.name(), "cannot write: " + std::string(std::strerror(closed)));
  }
  kit::file_close(capture_file);
  if (!loss.empty()) refuse(loss, 1);
  kit::report_file_failures("pwmscope");
  return kit::exit_status(!loss.empty());
}
