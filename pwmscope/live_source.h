// The serial port as the source of a capture: every use of the port is here. The port
// is taken and set raw, what it sends goes to the recording as it comes, and the drawing
// takes it item by item.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pwmscope/options.h"
#include "pwmscope/recording.h"
#include "pwmscope/replay.h"

namespace pwmscope {

/// Why this build cannot draw the port as `options` ask (a rate it does not take, for
/// one), or nothing: checked with the command line, before anything is opened.
std::optional<Refusal> check_port_options(const Options& options);

class LiveSource {
 public:
  LiveSource();
  ~LiveSource();
  LiveSource(const LiveSource&) = delete;
  LiveSource& operator=(const LiveSource&) = delete;

  /// Takes the port of `options` at their rate. False, with the reason (without the
  /// device's name) in `error`, when it cannot.
  bool open(const Options& options, std::string& error);

  /// Starts taking bytes into `recording`, which stays open until finish(); nothing is
  /// read from the port before.
  void start(Recording& recording);

  /// Draws the items as they arrive, as a replay of a file does; where a file would end,
  /// waits for more. Returns false when the user ended the program, true when the text
  /// is over (the device gone, or a byte 26), a loss of the recording then shown.
  bool run(Replay& replay, WindowInput* input);

  /// Stops taking bytes, after what the port holds has been recorded, and gives the port
  /// its settings back. Returns what the recording lost, empty when it holds every byte.
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pwmscope
