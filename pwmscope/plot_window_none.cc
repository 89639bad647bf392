// The plot window of a build without a display library: it never opens, and says why.

#include "pwmscope/plot_window.h"

namespace pwmscope {
namespace {

class NoWindow : public PlotWindow {
 public:
  void set_title(std::string_view) override {}
  bool open(std::string& error) override {
    error =
        "this pwmscope was built without a window (no SDL2); --snapshot OUT.png draws a picture";
    return false;
  }
  std::string key_poll() override { return {}; }
  std::string key_wait() override { return "x"; }
  bool closed() const override { return true; }
  void wait_ms(int) override {}
};

}  // namespace

std::unique_ptr<PlotWindow> make_plot_window(Picture&) { return std::make_unique<NoWindow>(); }

}  // namespace pwmscope
