// The plot window as the program uses it: a title, opening, and the keys. window_sdl.cc
// makes it with SDL2; a build without a display library has none (plot_window_none.cc).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pwmscope/picture.h"
#include "pwmscope/text_screen.h"

namespace pwmscope {

class PlotWindow : public WindowInput {
 public:
  /// Sets the window's title; before open() it is kept for the window to come.
  virtual void set_title(std::string_view title) = 0;

  /// Opens the window showing `picture`. Returns false, with the reason in `error`,
  /// when no window can be had.
  virtual bool open(std::string& error) = 0;
};

/// The window that shows `picture`, not yet open; in a build without one, nullptr with
/// the reason in `missing`.
std::unique_ptr<PlotWindow> make_plot_window(Picture& picture, std::string& missing);

}  // namespace pwmscope
