// The window as the replay's presenter: its title before it opens, the key help on the
// console, and the console's waits for Enter once the window has opened or failed to.

#include "kit/console.h"
#include "kit/text.h"
#include "pwmscope/plot_window.h"
#include "pwmscope/presenter.h"
#include "pwmscope/tool_texts.h"

namespace pwmscope {
namespace {

using tool::print_line;

// The help on the keys, shown before the window opens.
void print_help() {
  print_line("                    ");
  kit::print_text(kit::console, "          ", kit::Ending::none);
  print_line("Usage:");
  print_line("Space = Toggle Pause");
  print_line("Key x = Exit");
  print_line("Key s = Step");
  print_line("Key q = Increment Delay");
  print_line("Key w = Decrement Delay");
  print_line("Key z = Zero Output Column");
  print_line("Key l = Sinus Zero Sinchro Column");
  print_line("Yellow = Data from Sinus Table for reference");
  print_line("Cyan = Sinus Table * Amplitude normalized to screen");
  print_line("Red = Sinus Table * Amplitude truncated and normalized to screen");
  print_line("Green = PDC data  normalized to screen");
  print_line("                    ");
  print_line(" ==== Press Space to Un Pause ==== ");
}

class WindowPresenter : public Presenter {
 public:
  // The window's title is known before it opens.
  explicit WindowPresenter(Replay& replay)
      : replay_(replay), window_(make_plot_window(replay.picture, missing_)) {
    if (window_) window_->set_title(tool::start_title);
  }

  std::optional<Failure> announce() override {
    if (!window_) return Failure{kit::cannot("open the plot window", missing_)};
    print_help();
    return std::nullopt;
  }

  std::optional<Failure> open() override {
    std::string error;
    if (!window_->open(error)) return Failure{kit::cannot("open the plot window", error)};
    window_->set_title(tool::window_title);  // from here on the console is the window's text
    replay_.set_up(window_.get());
    return std::nullopt;
  }

  WindowInput* keys() override { return window_.get(); }

  // In the window, which reads the line typed into it.
  void end_prompt() override { kit::closing_wait(" File Printed, Press Enter", false); }

  // Told on the console where the user typed, who then ends it.
  void after_failure() override { kit::closing_wait("Press enter to Exit", false); }

 private:
  Replay& replay_;
  std::string missing_;  // why this build has no window, when it has none
  std::unique_ptr<PlotWindow> window_;
};

}  // namespace

std::unique_ptr<Presenter> make_window_presenter(Replay& replay) {
  return std::make_unique<WindowPresenter>(replay);
}

}  // namespace pwmscope
