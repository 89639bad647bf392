// The serial port in the Windows build: ports are not drawn there yet. The call is
// refused with the command line, before anything is opened or created.

#include "pwmscope/live_source.h"

namespace pwmscope {

std::optional<Refusal> check_port_options(const Options& options) {
  if (!options.from_port) return std::nullopt;
  return Refusal{"--port: serial ports are drawn live only by the Linux build"};
}

struct LiveSource::State {};

LiveSource::LiveSource() : state_(std::make_unique<State>()) {}

LiveSource::~LiveSource() = default;

bool LiveSource::open(const Options&, std::string& error) {
  error = "serial ports are drawn live only by the Linux build";
  return false;
}

void LiveSource::start(kit::Recording&) {}

bool LiveSource::run(Replay&, WindowInput*) { return true; }

std::string LiveSource::finish() { return {}; }

}  // namespace pwmscope
