// The port's reader thread, the queue of received bytes and the live run loop.

#include "pwmscope/live.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>

#include "kit/console.h"
#include "kit/items.h"
#include "kit/platform.h"

namespace pwmscope {
namespace {

constexpr std::size_t read_size = 65536;
// Taken bytes are dropped from the queue's front once they are this many.
constexpr std::size_t drop_after = 1 << 20;
constexpr int loss_row = 29;
constexpr int loss_column = 17;
// While waiting for bytes, the window's keys are looked at this often.
constexpr int key_interval_ms = 5;

// The received bytes read as a text file is: CR LF as LF, a byte 26 ending the text. A
// character that cannot be known yet (nothing received, or a CR whose next byte decides)
// reads as the end, and marks the cut as premature.
struct ReceivedSource {
  const std::string& bytes;
  std::size_t at;
  bool device_ended;
  bool premature = false;

  // The width in bytes of the character at `i`, or 0 when it is not there (yet).
  std::size_t width(std::size_t i) {
    if (i >= bytes.size()) {
      premature = premature || !device_ended;
      return 0;
    }
    if (bytes[i] == '\x1a') return 0;
    if (bytes[i] != '\r') return 1;
    if (i + 1 < bytes.size()) return bytes[i + 1] == '\n' ? 2 : 1;
    premature = premature || !device_ended;
    return device_ended ? 1 : 0;
  }

  int peek(std::size_t ahead) {
    std::size_t i = at;
    for (std::size_t n = 0;; ++n) {
      std::size_t w = width(i);
      if (w == 0) return -1;
      if (n == ahead) return w == 2 ? '\n' : static_cast<unsigned char>(bytes[i]);
      i += w;
    }
  }

  void skip() { at += width(at); }
};

// The window's keys, with those taken while the loop waited for bytes handed out first.
// While the replay waits for a key (paused), a loss of the recording shows at once.
class KeptKeys : public WindowInput {
 public:
  KeptKeys(WindowInput& window, LiveCapture& live, TextScreen& screen)
      : window_(window), live_(live), screen_(screen) {}
  std::deque<std::string> kept;

  std::string key_poll() override { return kept.empty() ? window_.key_poll() : take(); }
  std::string key_wait() override {
    if (!kept.empty()) return take();
    for (;;) {
      std::string key = window_.key_poll();
      if (!key.empty()) return key;
      if (std::string loss = live_.recording_loss(); !loss.empty()) {
        show_recording_loss(screen_, loss);
      }
      window_.wait_ms(key_interval_ms);
    }
  }
  bool closed() const override { return window_.closed(); }
  void wait_ms(int ms) override { window_.wait_ms(ms); }

 private:
  std::string take() {
    std::string key = std::move(kept.front());
    kept.pop_front();
    return key;
  }
  WindowInput& window_;
  LiveCapture& live_;
  TextScreen& screen_;
};

}  // namespace

LiveCapture::LiveCapture(SerialPort& port, int recording_fd, std::string recording_name)
    : port_(port), recording_fd_(recording_fd), recording_name_(std::move(recording_name)) {
  reader_ = std::thread([this] { read_port(); });
}

void LiveCapture::record(const char* bytes, std::size_t count) {
  if (recording_fd_ < 0) return;
  {
    std::lock_guard lock(mutex_);
    if (record_errno_ != 0) {
      unrecorded_ += count;
      return;
    }
  }
  std::size_t done = 0;
  while (done < count) {
    long n = kit::platform::write_some(recording_fd_, bytes + done, count - done);
    if (n > 0) {
      done += std::size_t(n);
    } else {
      // A recording with a hole would replay to another picture: nothing more goes in.
      int error = n < 0 ? errno : ENOSPC;
      std::lock_guard lock(mutex_);
      record_errno_ = error;
      unrecorded_ += count - done;
      return;
    }
  }
}

void LiveCapture::receive(const char* bytes, std::size_t count) {
  // Into the recording first: whatever is drawn has been recorded.
  record(bytes, count);
  std::lock_guard lock(mutex_);
  queued_.append(bytes, count);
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
  std::lock_guard lock(mutex_);
  ReceivedSource source{queued_, next_, ended_};
  if (source.peek(0) < 0) {
    if (!source.premature) return Take::ended;
    seen_arrivals_ = arrivals_;
    return Take::waiting;
  }
  kit::items::Cut cut = kit::items::cut(source, kit::items::Kind::text);
  if (source.premature) {
    seen_arrivals_ = arrivals_;
    return Take::waiting;
  }
  item = std::move(cut.text);
  next_ = source.at;
  if (next_ >= drop_after) {
    queued_.erase(0, next_);
    queue_base_ += next_;
    next_ = 0;
  }
  return Take::item;
}

void LiveCapture::wait_for_bytes(int ms) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, std::chrono::milliseconds(ms),
                    [this] { return ended_ || arrivals_ != seen_arrivals_; });
}

std::string LiveCapture::recording_loss() const {
  std::lock_guard lock(mutex_);
  if (record_errno_ == 0) return {};
  return recording_name_ + ": cannot write: " + std::strerror(record_errno_) + "; " +
         std::to_string(unrecorded_) + " bytes received are not in the recording";
}

bool LiveCapture::device_ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::uint64_t LiveCapture::received_bytes() const {
  std::lock_guard lock(mutex_);
  return queue_base_ + queued_.size();
}

std::uint64_t LiveCapture::taken_bytes() const {
  std::lock_guard lock(mutex_);
  return queue_base_ + next_;
}

void show_recording_loss(TextScreen& screen, const std::string& loss) {
  int row = screen.row();
  int column = screen.column();
  screen.locate(loss_row, loss_column);
  kit::print_text(kit::console, "Recording lost! " + loss, kit::Ending::none);
  kit::flush_console();
  screen.locate(row, column);
}

bool run_live(Replay& replay, LiveCapture& live, WindowInput* input) {
  std::optional<KeptKeys> keys;
  if (input) keys.emplace(*input, live, replay.screen);
  for (;;) {
    std::string item;
    LiveCapture::Take taken = live.take_item(item);
    if (taken == LiveCapture::Take::ended) return true;
    if (taken == LiveCapture::Take::item) {
      if (!replay.scope.run_step(item, keys ? &*keys : nullptr)) return false;
    } else if (!keys) {
      live.wait_for_bytes(1000);
    } else {
      // Keys typed meanwhile wait for the next step; x and a closed window end now.
      std::string key = input->key_poll();
      if (input->closed() || key == "x") return false;
      if (!key.empty()) keys->kept.push_back(std::move(key));
      live.wait_for_bytes(key_interval_ms);
    }
    if (std::string loss = live.recording_loss(); !loss.empty()) {
      show_recording_loss(replay.screen, loss);
    }
  }
}

}  // namespace pwmscope
