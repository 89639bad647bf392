// The port's reader thread, and the received bytes kept for the drawing.

#include "pwmscope/live.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "kit/console.h"
#include "kit/text.h"

namespace pwmscope {
namespace {

constexpr std::size_t read_size = 65536;
// Bytes read back from the recording at a time, when the drawing holds fewer than these.
constexpr std::size_t read_back_size = 1 << 20;

// The lines that dropped bytes held: their line ends (CR LF, CR or LF). `after_cr` tells
// whether the bytes before them ended in a CR, and is left telling it for the next ones.
std::uint64_t line_ends(const char* bytes, std::size_t count, bool& after_cr) {
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\r' || (bytes[i] == '\n' && !after_cr)) ++lines;
    after_cr = bytes[i] == '\r';
  }
  return lines;
}

}  // namespace

LiveCapture::LiveCapture(SerialPort& port, Recording& recording, std::size_t memory_bound)
    : port_(port), recording_(recording), memory_bound_(memory_bound) {
  reader_ = std::thread([this] { read_port(); });
}

void LiveCapture::receive(const char* bytes, std::size_t count) {
  // Into the recording first: whatever is drawn has been recorded.
  bool recorded = false;
  int error = 0;
  {
    std::lock_guard lock(mutex_);
    error = record_errno_;
  }
  if (error == 0) {
    // A recording with a hole would replay to another picture: after a failed write
    // nothing more goes in.
    error = recording_.append(std::string_view(bytes, count));
    recorded = error == 0;
  }
  std::lock_guard lock(mutex_);
  if (!recorded) {
    if (record_errno_ == 0) record_errno_ = error;
    unrecorded_ = received_ + count - recording_.stored();
  }
  bool spilling = spill_end_ > kept_end_;
  bool room = cutter_.held() + count <= memory_bound_;
  if (!spilling && !dropping_ && room) {
    cutter_.append(std::string_view(bytes, count));
    kept_end_ += count;
  } else if (recorded && !dropping_) {
    // Kept by the recording alone; the drawing reads it back when it gets there.
    spill_end_ = received_ + count;
  } else if (!spilling && cutter_.held() + count <= memory_bound_ / 2) {
    // Room again after a gap, half of the bound at least, so that arrivals of other sizes
    // do not cut a line at every read: the line cut by the gap ends there.
    dropped_after_cr_ = false;
    cutter_.append("\n");
    cutter_.append(std::string_view(bytes, count));
    kept_end_ = spill_end_ = received_ + count;
    dropping_ = false;
  } else {
    dropping_ = true;
    skipped_lines_ += line_ends(bytes, count, dropped_after_cr_);
  }
  received_ += count;
  ++arrivals_;
  arrived_.notify_all();
}

void LiveCapture::read_port() {
  std::string buffer(read_size, '\0');
  for (;;) {
    // Once stopping, only what the port holds already is taken, without waiting.
    bool stopping = stopping_.load();
    long n = port_.read(buffer.data(), buffer.size(), stopping ? 0 : -1);
    if (n > 0) {
      receive(buffer.data(), std::size_t(n));
      continue;
    }
    if (n == 0) {
      if (stopping) return;
      continue;
    }
    break;  // the device has gone: hung up, pulled out, or failing
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  arrived_.notify_all();
}

void LiveCapture::stop() {
  if (!reader_.joinable()) return;
  stopping_.store(true);
  port_.wake();
  reader_.join();
}

LiveCapture::Take LiveCapture::take_item(std::string& item) {
  std::unique_lock lock(mutex_);
  bool more = false;  // an item waits for bytes that are in the recording
  for (;;) {
    bool spilling = spill_end_ > kept_end_;
    if (spilling && (more || cutter_.held() < read_back_size)) {
      more = false;
      // The recording is read without the lock: only this thread moves `kept_end_`.
      std::uint64_t from = kept_end_;
      std::size_t size = std::size_t(std::min<std::uint64_t>(spill_end_ - from, read_back_size));
      lock.unlock();
      read_back_buffer_.resize(size);
      long n = recording_.read_back(from, read_back_buffer_.data(), size);
      lock.lock();
      if (n > 0) {
        cutter_.append(std::string_view(read_back_buffer_).substr(0, std::size_t(n)));
        kept_end_ += std::uint64_t(n);
      } else {
        // The recording cannot give the bytes back: they are skipped.
        cutter_.append("\n");
        kept_end_ = spill_end_;
      }
      continue;
    }
    if (ended_ && !spilling) cutter_.end();
    Take taken = cutter_.take(item);
    if (taken == Take::waiting && spilling) {
      more = true;
      continue;
    }
    if (taken == Take::waiting) seen_arrivals_ = arrivals_;
    return taken;
  }
}

void LiveCapture::wait_for_bytes(int ms) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, std::chrono::milliseconds(ms),
                    [this] { return ended_ || arrivals_ != seen_arrivals_; });
}

std::string LiveCapture::recording_loss() const {
  std::lock_guard lock(mutex_);
  if (record_errno_ == 0) return {};
  std::string loss = kit::about(recording_.name(), kit::cannot("write", record_errno_));
  loss += "; " + std::to_string(unrecorded_) + " bytes received are not in the recording";
  if (skipped_lines_ > 0) {
    loss += "; " + std::to_string(skipped_lines_) + " lines were skipped, beyond what memory holds";
  }
  return loss;
}

bool LiveCapture::device_ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::uint64_t LiveCapture::received_bytes() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::uint64_t LiveCapture::taken_bytes() const {
  std::lock_guard lock(mutex_);
  return cutter_.taken();
}

std::uint64_t LiveCapture::skipped_lines() const {
  std::lock_guard lock(mutex_);
  return skipped_lines_;
}

}  // namespace pwmscope
