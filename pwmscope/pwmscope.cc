// pwmscope: replays a text capture of what the PIC18F4431 PWM firmware sent out of its
// USART (sine table, amplitude, scaled sine and duty cycle, each a tag and four hex
// digits) as oscilloscope traces in a 1280 x 1024 window, one capture line per step,
// under keyboard control.
//
// One flow for every form of the command line (options.h has them all): the options,
// the start-up lines, a presenter (the window, or a PNG written at the end) and a source
// (a capture file, or a serial port drawn live and recorded), the source replayed into
// the presenter, and the end.

#include <memory>
#include <string>
#include <string_view>

#include "kit/console.h"
#include "pwmscope/file_source.h"
#include "pwmscope/options.h"
#include "pwmscope/port_source.h"
#include "pwmscope/presenter.h"
#include "pwmscope/replay.h"
#include "pwmscope/tool_texts.h"

namespace {

using kit::console;
using kit::Ending;
using namespace pwmscope;
using tool::print_line;

// The opening lines; false after the report of a capture's name too short to be a file.
bool start_up(std::string_view program, const Options& options) {
  print_line(tool::sign_on);
  kit::print_text(console, "exe name= ", Ending::none);
  print_line(program);
  kit::print_text(console, "Input FileName= ", Ending::none);
  print_line(options.from_port ? options.device : options.capture);
  if (!capture_name_too_short(options)) return true;
  print_line("Input File Name is too short");
  kit::print_text(console, "          ", Ending::none);
  print_line("Usage:");
  print_line("pwmscope.exe UsartOutFileName.bin");
  return false;
}

std::unique_ptr<Presenter> make_presenter(const Options& options, Replay& replay) {
  if (options.snapshot.empty()) return make_window_presenter(replay);
  return make_png_presenter(replay, options.snapshot);
}

std::unique_ptr<Source> make_source(const Options& options) {
  if (options.from_port) return std::make_unique<PortSource>(options);
  // A picture drawn without a window is seen by no one until it is written: a file that is
  // no text capture is refused rather than drawn.
  return std::make_unique<FileSource>(options.capture, !options.snapshot.empty());
}

// A run that ends before its replay: told on standard error, then what the presenter asks
// of the user.
int stop(const Failure& failure, Presenter& presenter) {
  if (failure.status == kit::misuse_status) return kit::refuse_command_line(failure.text);
  if (!failure.text.empty()) kit::report(failure.text);
  kit::report_file_failures();
  presenter.after_failure();
  return kit::exit_status(true);
}

}  // namespace

int main(int argc, char** argv) {
  if (kit::answer_standard_option(argc, argv, "pwmscope", tool::usage)) return kit::exit_status();

  // The options: a command line that is refused shows and opens nothing.
  Options options;
  if (std::optional<Refusal> refusal = parse_options(argc, argv, options)) {
    return kit::refuse_command_line(refusal->text, refusal->usage ? tool::usage : "");
  }

  // The start-up lines, then the presenter's (a build without a window refuses one here,
  // before showing anything of it).
  Replay replay;
  std::unique_ptr<Presenter> presenter = make_presenter(options, replay);
  std::unique_ptr<Source> source = make_source(options);
  if (!start_up(argc > 0 ? argv[0] : "pwmscope", options)) {
    kit::closing_wait("Press enter to Exit", false);
    return kit::exit_status();
  }
  if (std::optional<Failure> failure = presenter->announce()) return stop(*failure, *presenter);

  // The source opened, then the presenter; a failure is told on the console where the
  // user typed, and gives the port back.
  if (std::optional<Failure> failure = source->open(presenter->output())) {
    source->abandon();
    return stop(*failure, *presenter);
  }
  if (std::optional<Failure> failure = presenter->open()) {
    source->abandon();  // nothing was read from it
    return stop(*failure, *presenter);
  }

  // The replay, one item per run step, to the end of the text or the key x.
  if (replay.run(*source, presenter->keys())) {
    kit::print_text(console, source->name(), Ending::none);
    presenter->end_prompt();
  }

  // The end: the picture written, the source closed, and any loss told.
  presenter->finish();
  std::string loss = source->close();
  if (!loss.empty()) kit::report(loss);
  kit::report_file_failures();
  return kit::exit_status(!loss.empty());
}
