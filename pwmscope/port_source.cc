// The serial port drawn live: the port taken, the recording made, and the live capture's
// items handed to the replay with the window's keys kept meanwhile.

#include "pwmscope/port_source.h"

#include <deque>
#include <optional>

#include "kit/console.h"
#include "kit/files.h"
#include "kit/text.h"
#include "pwmscope/live.h"
#include "pwmscope/recording.h"
#include "pwmscope/serial_port.h"

namespace pwmscope {
namespace {

constexpr int loss_row = 29;
constexpr int loss_column = 17;
// While waiting for bytes, the window's keys are looked at this often.
constexpr int key_interval_ms = 5;
// Without a window, a wait for bytes ends at the latest after this long.
constexpr int headless_wait_ms = 1000;

// The loss of the recording told in the window's text, one row above the text panel,
// while the text cursor stays where it was.
void show_recording_loss(TextScreen& screen, const std::string& loss) {
  int row = screen.row();
  int column = screen.column();
  screen.locate(loss_row, loss_column);
  kit::print_text(kit::console, "Recording lost! " + loss, kit::Ending::none);
  kit::flush_console();
  screen.locate(row, column);
}

// The window's keys, with those taken while the source waited for bytes handed out
// first. While the replay waits for a key (paused), a loss of the recording shows at once.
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

// The capture and the keys, which use the port and the recording, are declared after
// them, so that they go first.
struct PortSource::State {
  std::string device;
  long baud;
  std::string record;  // as given; empty for a name from the date and time
  SerialPort port;
  Recording recording;
  std::string name;  // the recording's, or what messages call it before it has one
  std::optional<LiveCapture> capture;
  std::optional<KeptKeys> keys;
  WindowInput* window = nullptr;
  TextScreen* screen = nullptr;
  bool item_given = false;  // an item was handed out and not yet followed by a look at the loss

  void show_loss() {
    if (std::string loss = capture->recording_loss(); !loss.empty()) {
      show_recording_loss(*screen, loss);
    }
  }
};

PortSource::PortSource(const Options& options) : state_(std::make_unique<State>()) {
  state_->device = options.device;
  state_->baud = options.baud;
  state_->record = options.record;
  state_->name = options.record.empty() ? "the recording" : options.record;
}

PortSource::~PortSource() { close(); }

std::optional<Failure> PortSource::open(std::string_view output) {
  State& state = *state_;
  std::string error;
  if (!state.port.open(state.device, state.baud, error)) {
    return Failure{kit::about(state.device, error)};
  }
  std::string why = state.record.empty() ? state.recording.create_dated("pwmscope", ".txt")
                                         : state.recording.create(state.record);
  if (!why.empty()) return Failure{kit::about(state.name, why)};
  state.name = state.recording.name();
  // Compared as files, now that the recording is one: by any name, it is not the picture.
  if (!output.empty() && state.recording.is(output)) {
    abandon();
    return Failure{kit::about(output, kit::overwrite_refusal()), kit::misuse_status};
  }
  kit::print_text(kit::console, "Recording to ", kit::Ending::none);
  kit::print_text(kit::console, state.name, kit::Ending::line);
  kit::flush_console();
  return std::nullopt;
}

const std::string& PortSource::name() const { return state_->name; }

WindowInput* PortSource::start(WindowInput* window, TextScreen& screen) {
  State& state = *state_;
  state.capture.emplace(state.port, state.recording);
  state.window = window;
  state.screen = &screen;
  if (!window) return nullptr;
  state.keys.emplace(*window, *state.capture, screen);
  return &*state.keys;
}

Source::Next PortSource::next(std::string& item) {
  State& state = *state_;
  if (state.item_given) state.show_loss();
  state.item_given = false;
  for (;;) {
    LiveCapture::Take taken = state.capture->take_item(item);
    if (taken == LiveCapture::Take::ended) {
      if (state.window) state.show_loss();
      return Next::ended;
    }
    if (taken == LiveCapture::Take::item) {
      state.item_given = true;
      return Next::item;
    }
    if (!state.window) {
      state.capture->wait_for_bytes(headless_wait_ms);
    } else {
      // Keys typed meanwhile wait for the next step; x and a closed window end now.
      std::string key = state.window->key_poll();
      if (state.window->closed() || key == "x") return Next::quit;
      if (!key.empty()) state.keys->kept.push_back(std::move(key));
      state.capture->wait_for_bytes(key_interval_ms);
    }
    state.show_loss();
  }
}

std::string PortSource::close() {
  State& state = *state_;
  std::string loss;
  state.keys.reset();
  if (state.capture) {
    state.capture->stop();
    loss = state.capture->recording_loss();
    state.capture.reset();
  }
  state.port.close();
  if (int closed = state.recording.close(); closed != 0 && loss.empty()) {
    loss = kit::about(state.name, kit::cannot("write", closed));
  }
  return loss;
}

void PortSource::abandon() {
  State& state = *state_;
  state.keys.reset();
  state.capture.reset();
  state.port.close();
  state.recording.discard();
}

}  // namespace pwmscope
