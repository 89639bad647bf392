// The picture written as a PNG, for machines without a display.

#include <string>

#include "kit/console.h"
#include "kit/files.h"
#include "pwmscope/png_snapshot.h"
#include "pwmscope/presenter.h"

namespace pwmscope {
namespace {

constexpr int picture_file = 2;

class PngPresenter : public Presenter {
 public:
  PngPresenter(Replay& replay, std::string name) : replay_(replay), name_(std::move(name)) {}

  std::string_view output() const override { return name_; }

  std::optional<Failure> open() override {
    replay_.set_up(nullptr);
    return std::nullopt;
  }

  WindowInput* keys() override { return nullptr; }

  // Shown in the picture, as the window shows it; nobody is there to answer.
  void end_prompt() override {
    kit::print_text(kit::console, " File Printed, Press Enter", kit::Ending::none);
  }

  void finish() override {
    std::string png = encode_png(replay_.picture);
    if (kit::file_open(name_, kit::FileMode::output, picture_file) == kit::status_ok) {
      kit::write_bytes(picture_file, png);
      kit::file_close(picture_file);
    }
  }

 private:
  Replay& replay_;
  std::string name_;
};

}  // namespace

std::unique_ptr<Presenter> make_png_presenter(Replay& replay, std::string name) {
  return std::make_unique<PngPresenter>(replay, std::move(name));
}

}  // namespace pwmscope
