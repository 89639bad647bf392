// The serial port drawn live: its rate checked, the port opened, and its bytes taken into
// the recording and the drawing.

#include "pwmscope/live_source.h"

#include <cerrno>
#include <cstdlib>

#include "kit/console.h"
#include "pwmscope/live.h"
#include "pwmscope/serial_port.h"

namespace pwmscope {
namespace {

// Empty --baud gives default_baud; text that is not wholly a decimal number, or overflows (errno
// set), gives 0, so "9600x" stops at 'x' and yields 0.
long rate_of(const Options& options) {
  if (options.baud.empty()) return default_baud;
  char* end = nullptr;
  errno = 0;
  long baud = std::strtol(options.baud.c_str(), &end, 10);
  return errno != 0 || *end != '\0' ? 0 : baud;
}

}  // namespace

std::optional<Refusal> check_port_options(const Options& options) {
  // Without --port no rate is checked, so --baud alone is never refused here.
  if (!options.from_port || baud_accepted(rate_of(options))) return std::nullopt;
  return Refusal{
      kit::about("--baud " + options.baud, "not a rate the port takes; one of " + accepted_bauds()),
      true};
}

struct LiveSource::State {
  SerialPort port;
  std::optional<LiveCapture> capture;
};

LiveSource::LiveSource() : state_(std::make_unique<State>()) {}

// Finishing here closes the port even when the caller never called finish().
LiveSource::~LiveSource() { finish(); }

bool LiveSource::open(const Options& options, std::string& error) {
  return state_->port.open(options.device, rate_of(options), error);
}

void LiveSource::start(Recording& recording) {
  state_->capture.emplace(state_->port, recording);
}

bool LiveSource::run(Replay& replay, WindowInput* input) {
  // run() needs start() first, since the capture is dereferenced unchecked.
  if (!run_live(replay, *state_->capture, input)) return false;
  // The loss is shown in the window only when there is window input.
  if (std::string loss = state_->capture->recording_loss(); !loss.empty() && input) {
    show_recording_loss(replay.screen, loss);
  }
  return true;
}

std::string LiveSource::finish() {
  std::string loss;
  // Stopping first lets the last bytes count towards the loss, and the capture, made from the
  // port, goes before the port is closed.
  if (state_->capture) {
    state_->capture->stop();
    loss = state_->capture->recording_loss();
    state_->capture.reset();
  }
  state_->port.close();
  return loss;
}

}  // namespace pwmscope
