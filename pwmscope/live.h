// Drawing a capture as it arrives from a serial port. A thread of its own takes every
// byte from the port, appends it to the recording at once and queues it for the
// drawing, so that nothing is lost while the window is paused or behind. The drawing
// takes the queued bytes item by item by the same rules as a capture file is read, and
// only whole items: the picture at the end is the one the recording replays to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "pwmscope/replay.h"
#include "pwmscope/serial_port.h"
#include "pwmscope/text_screen.h"

namespace pwmscope {

class LiveCapture {
 public:
  /// Starts taking bytes from the open `port` into the recording open as `recording_fd`,
  /// named `recording_name` in messages. The port stays open until stop().
  LiveCapture(SerialPort& port, int recording_fd, std::string recording_name);
  ~LiveCapture() { stop(); }
  LiveCapture(const LiveCapture&) = delete;
  LiveCapture& operator=(const LiveCapture&) = delete;

  enum class Take { item, waiting, ended };

  /// The next item when all of it has arrived (`item`); `waiting` while it has not;
  /// `ended` when the text is over: the device has gone and every item was taken, or a
  /// byte 26 has come, which ends the text as it ends a capture file.
  Take take_item(std::string& item);

  /// Waits at most `ms` milliseconds for bytes that arrived after the last `waiting`.
  void wait_for_bytes(int ms);

  /// Stops taking bytes, after what the port holds already has been recorded. Idempotent.
  void stop();

  /// Empty while the recording holds every byte received; otherwise what went wrong.
  std::string recording_loss() const;

  /// Whether the device has gone away (end of file or an error).
  bool device_ended() const;

  std::uint64_t received_bytes() const;
  /// Bytes of the received stream that the drawing has taken.
  std::uint64_t taken_bytes() const;

 private:
  void read_port();
  void receive(const char* bytes, std::size_t count);
  void record(const char* bytes, std::size_t count);

  SerialPort& port_;
  const int recording_fd_;
  const std::string recording_name_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::string queued_;            // received, from `queue_base_` on
  std::size_t next_ = 0;          // the next byte for the drawing, in `queued_`
  std::uint64_t queue_base_ = 0;  // received bytes dropped from the front of `queued_`
  std::uint64_t arrivals_ = 0;    // counts the reads that brought bytes
  std::uint64_t seen_arrivals_ = 0;
  bool ended_ = false;
  int record_errno_ = 0;  // the first failed write, then nothing more is written
  std::uint64_t unrecorded_ = 0;
  std::thread reader_;
};

/// The loss of the recording told in the window's text, one row above the text panel,
/// while the text cursor stays where it was.
void show_recording_loss(TextScreen& screen, const std::string& loss);

/// Draws the live capture one item per run step, as a replay of a file does; where a
/// file would end, waits for more. With `input`, keys are handled as in a replay, and
/// those typed while waiting are kept for the next step, x and a closed window acting at
/// once. Returns false when the user ended the program, true when the text is over.
bool run_live(Replay& replay, LiveCapture& live, WindowInput* input);

}  // namespace pwmscope
