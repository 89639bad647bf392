// The live mode: the serial port taken and set raw, a recording created beside the
// drawing, the window (or, with --snapshot, the picture at the end).

#include "pwmscope/live_mode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "kit/console.h"
#include "kit/files.h"
#include "kit/platform.h"
#include "pwmscope/live.h"
#include "pwmscope/png_snapshot.h"
#include "pwmscope/replay.h"
#include "pwmscope/serial_port.h"
#include "pwmscope/tool_texts.h"
#include "pwmscope/window_sdl.h"

namespace pwmscope {
namespace {

using kit::console;
using kit::Ending;
using namespace tool;

// Settings of a live run; `baud` keeps `default_baud` unless an accepted `--baud` replaces it.
struct LiveOptions {
  std::string device;
  long baud = default_baud;
  std::string record;    // empty: a name from the date and time
  std::string snapshot;  // empty: a window
};

// Reads "--name VALUE" and "--name=VALUE"; the message of a misuse goes to `error`.
bool parse_live_options(int argc, char** argv, LiveOptions& options, std::string& error) {
  // The rate is kept as text until every argument is read, so that it is checked once; left empty,
  // the default rate stands.
  std::string baud_text;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string* target = nullptr;
    std::string_view name;
    // Each argument is matched against the four names; a repeated option overwrites the earlier
    // value.
    for (auto [option, value] : {std::pair{std::string_view("--port"), &options.device},
                                 std::pair{std::string_view("--baud"), &baud_text},
                                 std::pair{std::string_view("--record"), &options.record},
                                 std::pair{std::string_view("--snapshot"), &options.snapshot}}) {
      // The name alone, or the name followed at once by '=': "--baud=9600" matches "--baud", but
      // "--baudx" matches nothing.
      if (arg == option || (arg.starts_with(option) && arg.substr(option.size(), 1) == "=")) {
        target = value;
        name = option;
      }
    }
    // Anything that is not one of the names, a stray value included, is refused; the message names
    // --port because that option is what chose live mode.
    if (!target) {
      error = "unexpected argument '" + std::string(arg) + "' with --port";
      return false;
    }
    // Longer than the name means the "=VALUE" form: for "--baud=9600" the name's 6 characters and
    // the '=' are skipped, leaving "9600"; otherwise the next argument is taken as the value and
    // skipped by the loop.
    if (arg.size() > name.size()) {
      *target = std::string(arg.substr(name.size() + 1));
    } else if (i + 1 < argc) {
      *target = argv[++i];
    } else {
      error = std::string(name) + " needs a value";
      return false;
    }
    // "--record=" or an empty next argument gives an empty value, which is refused as well.
    if (target->empty()) {
      error = std::string(name) + " needs a value";
      return false;
    }
  }
  if (!baud_text.empty()) {
    char* end = nullptr;
    errno = 0;
    // `errno` catches a value out of range, and `*end` catches text after the digits, as in "96x".
    long baud = std::strtol(baud_text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || !baud_accepted(baud)) {
      error = "--baud " + baud_text + ": not a rate the port takes; one of " + accepted_bauds();
      return false;
    }
    options.baud = baud;
  }
  if (!options.snapshot.empty() && !ends_in_png(options.snapshot)) {
    error = options.snapshot + ": the picture's name must end in .png";
    return false;
  }
  // Checked only when both names are given.
  if (!options.snapshot.empty() && !options.record.empty() &&
      one_file(options.snapshot, options.record)) {
    error = options.snapshot + ": is the recording, which the picture would replace";
    return false;
  }
  return true;
}

// pwmscope-YYYYMMDD-HHMMSS.txt, in local time.
std::string default_recording_name() {
  // Two runs started within the same second get the same name, and the second is refused with
  // EEXIST.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  kit::platform::local_time(now, local);
  char name[64];
  std::strftime(name, sizeof name, "pwmscope-%Y%m%d-%H%M%S.txt", &local);
  return name;
}

// Creates the recording; an existing file is never written over.
int create_recording(const std::string& name, std::string& error) {
  int fd = -1;
  int failure = kit::platform::create_new_file(kit::native_path(name), fd);
  if (failure != 0) {
    // EEXIST gets its own message, pointing to --record as the way out.
    error = failure == EEXIST ? "exists already; the recording needs a new file (--record)"
                              : std::string("cannot create: ") + std::strerror(failure);
    return -1;
  }
  return fd;
}

// Ends the recording: the device's last bytes are taken, the file is closed, and a
// recording that lost bytes is told on standard error. True when it is complete.
bool finish_recording(LiveCapture& live, int recording_fd, const std::string& name) {
  // The reader thread is stopped first, so that the port's last bytes are recorded before the loss
  // is read and the file closed.
  live.stop();
  std::string loss = live.recording_loss();
  // A failed close is told only when nothing failed before it, so the first failure is the one
  // reported.
  if (int failure = kit::platform::close_file(recording_fd); failure != 0 && loss.empty()) {
    loss = name + ": cannot write: " + std::strerror(failure);
  }
  if (loss.empty()) return true;
  // Console output goes out before the message on standard error, keeping them in order.
  kit::flush_console();
  std::fprintf(stderr, "pwmscope: %s\n", loss.c_str());
  return false;
}

int live(std::string_view program, const LiveOptions& options) {
  bool windowed = options.snapshot.empty();
  Replay replay;
  std::optional<SdlWindow> window;
  if (windowed) {
    window.emplace(replay.picture);
    window->set_title(start_title);
  }
  print_line(sign_on);
  kit::print_text(console, "exe name= ", Ending::none);
  print_line(program);
  kit::print_text(console, "Input FileName= ", Ending::none);
  print_line(options.device);
  if (windowed) print_help();
  // The error is told; with a window, the run waits for Enter so that the message stays readable;
  // the status returned is a failure.
  auto fail = [&](std::string_view name, std::string_view reason) {
    refuse(name, reason, 1);
    if (windowed) kit::closing_wait("Press enter to Exit", false);
    return kit::exit_status(true);
  };

  // The port first: without it, no recording is created.
  SerialPort port;
  std::string error;
  if (!port.open(options.device, options.baud, error)) {
    return fail(options.device, error);
  }
  // The name comes from the date and time only after the port has opened.
  std::string record_name = options.record.empty() ? default_recording_name() : options.record;
  int recording_fd = create_recording(record_name, error);
  if (recording_fd < 0) return fail(record_name, error);
  kit::print_text(console, "Recording to ", Ending::none);
  print_line(record_name);
  kit::flush_console();

  LiveCapture capture(port, recording_fd, record_name);
  // Without a window the capture is drawn to its end, and the picture is encoded before the
  // recording is finished.
  if (!windowed) {
    std::string png;
    replay.set_up(nullptr);
    run_live(replay, capture, nullptr);
    kit::print_text(console, record_name, Ending::none);
    kit::print_text(console, " File Printed, Press Enter", Ending::none);
    png = encode_png(replay.picture);
    bool recorded = finish_recording(capture, recording_fd, record_name);
    port.close();
    if (kit::file_open(options.snapshot, kit::FileMode::output, picture_file) == kit::status_ok) {
      kit::write_bytes(picture_file, png);
      kit::file_close(picture_file);
    }
    kit::report_file_failures("pwmscope");
    // The exit status tells whether the recording is complete, not whether the picture was
    // written.
    return kit::exit_status(!recorded);
  }

  // The recording is closed before the empty-file check, so that every byte the port held is
  // counted.
  if (!window->open(error)) {
    finish_recording(capture, recording_fd, record_name);
    // A recording that never received a byte is no recording: it goes.
    if (capture.received_bytes() == 0) {
      kit::platform::remove_file(kit::native_path(record_name).c_str());
    }
    return fail("the plot window", "cannot be opened: " + error);
  }
  window->set_title(window_title);
  replay.set_up(&*window);
  // Only when `run_live` returns true is any recording loss shown on the screen and Enter awaited.
  if (run_live(replay, capture, &*window)) {
    if (std::string loss = capture.recording_loss(); !loss.empty()) {
      show_recording_loss(replay.screen, loss);
    }
    kit::print_text(console, record_name, Ending::none);
    kit::closing_wait(" File Printed, Press Enter", false);
  }
  // Reached on both outcomes of `run_live`, so the recording is always finished before returning.
  bool recorded = finish_recording(capture, recording_fd, record_name);
  return kit::exit_status(!recorded);
}

}  // namespace

// Only "--port" exactly or "--port=..." selects live mode; "--portx" does not.
bool is_live_call(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" || arg.starts_with("--port=")) return true;
  }
  return false;
}

// On misuse nothing is opened or created: the message and the usage text go to standard error with
// `misuse_status`.
int live_mode(std::string_view program, int argc, char** argv) {
  LiveOptions options;
  std::string error;
  if (!parse_live_options(argc, argv, options, error)) {
    std::fprintf(stderr, "pwmscope: %s\n", error.c_str());
    std::fputs(usage.data(), stderr);
    return misuse_status;
  }
  return live(program, options);
}

}  // namespace pwmscope
