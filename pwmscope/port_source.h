// The serial port as the source of a replay: the port taken and set raw, every byte it
// sends appended to a new recording at once by a reader of its own (live.h), and the
// drawing given the bytes item by item as they arrive, within a bound on memory. Where a
// capture file would end, the port's source waits for more, the window's keys still read.
#pragma once

#include <memory>
#include <string>

#include "pwmscope/options.h"
#include "pwmscope/source.h"

namespace pwmscope {

class PortSource : public Source {
 public:
  /// The port, rate and recording that `options` give.
  explicit PortSource(const Options& options);
  ~PortSource() override;

  /// Takes the port, then creates the recording and names it on the console; nothing is
  /// read from the port yet. A picture (`output`) that would be the recording, by any
  /// name or link, is refused with status 2 and the recording goes again.
  std::optional<Failure> open(std::string_view output) override;

  /// The recording's name: what the end prompt shows, and what replays to the same picture.
  const std::string& name() const override;

  /// Starts taking the port's bytes into the recording. The keys it returns hand out
  /// first those typed while no line was waiting; while paused, a loss of the recording
  /// shows at once.
  WindowInput* start(WindowInput* window, TextScreen& screen) override;

  /// The next line once all of it has arrived; waits for it, the window's x and its
  /// closing acting at once (quit). Ends when the device goes away or a byte 26 comes. A
  /// loss of the recording is shown in the window's text after every step.
  Next next(std::string& item) override;

  /// Stops taking bytes, after what the port holds has been recorded, gives the port back
  /// and closes the recording. Returns what the recording lost, empty when it holds every
  /// byte received.
  std::string close() override;

  /// Gives the port back and removes the recording, into which nothing was read.
  void abandon() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pwmscope
