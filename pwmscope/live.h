// Drawing a capture as it arrives from a serial port. A thread of its own takes every
// byte from the port and appends it to the recording at once, so that nothing is lost
// while the window is paused or behind. The drawing takes the bytes item by item by the
// same rules as a capture file is read, and only whole items: the picture at the end is
// the one the recording replays to. What the drawing has not taken is kept in memory up
// to a bound; beyond it the drawing reads the bytes back from the recording when it gets
// there, so a long pause costs disk, not memory. Only when the recording has failed too
// are bytes beyond the bound dropped, and the lines they held are counted as skipped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "pwmscope/item_cutter.h"
#include "pwmscope/recording.h"
#include "pwmscope/serial_port.h"

namespace pwmscope {

/// Bytes received and not yet drawn that are kept in memory at most.
constexpr std::size_t live_memory_bound = std::size_t(16) << 20;

class LiveCapture {
 public:
  /// Starts taking bytes from the open `port` into `recording`; both must stay open while
  /// this lives. At most `memory_bound` bytes not yet drawn are kept in memory.
  LiveCapture(SerialPort& port, Recording& recording, std::size_t memory_bound = live_memory_bound);
  ~LiveCapture() { stop(); }
  LiveCapture(const LiveCapture&) = delete;
  LiveCapture& operator=(const LiveCapture&) = delete;

  using Take = ItemCutter::Take;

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
  /// Lines dropped unread because neither memory nor the recording could keep them.
  std::uint64_t skipped_lines() const;

 private:
  void read_port();
  void receive(const char* bytes, std::size_t count);

  SerialPort& port_;
  Recording& recording_;
  const std::size_t memory_bound_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  ItemCutter cutter_;
  std::uint64_t received_ = 0;
  std::uint64_t kept_end_ = 0;     // the received stream is in `cutter_` up to here
  std::uint64_t spill_end_ = 0;    // bytes from `kept_end_` to here are in the recording only
  bool dropping_ = false;          // bytes beyond the bound are being dropped
  bool dropped_after_cr_ = false;  // the last byte dropped was a CR
  std::uint64_t skipped_lines_ = 0;
  std::uint64_t arrivals_ = 0;  // counts the reads that brought bytes
  std::uint64_t seen_arrivals_ = 0;
  bool ended_ = false;
  int record_errno_ = 0;  // the first failed write, then nothing more is written
  std::uint64_t unrecorded_ = 0;
  std::string read_back_buffer_;
  std::thread reader_;
};

}  // namespace pwmscope
