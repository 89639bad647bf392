// A build without a display library has no plot window, and says why.

#include "pwmscope/plot_window.h"

namespace pwmscope {

std::unique_ptr<PlotWindow> make_plot_window(Picture&, std::string& missing) {
  missing =
      "this pwmscope was built without a window (no SDL2); --snapshot OUT.png draws a picture";
  return nullptr;
}

}  // namespace pwmscope
