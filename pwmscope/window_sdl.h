// The desktop window of the plotter, made with SDL2: it shows the picture and hands over
// the keys typed into it. All drawing happens in the picture; this layer only copies the
// columns that changed to the screen, at most once per refresh of the display. The
// window opens at 1:1 where the picture fits the display's usable area, else at the
// largest size that fits with the picture's aspect; it can be resized and made
// full-screen (F11), the picture scaled to it with its aspect kept: enlarged pixel by
// pixel, reduced so that a lit pixel is never lost between samples (each pixel of the
// window shows the brightest palette entry of the picture's pixels under it).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "pwmscope/picture.h"
#include "pwmscope/plot_window.h"
#include "pwmscope/text_screen.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace pwmscope {

class SdlWindow : public PlotWindow {
 public:
  explicit SdlWindow(Picture& picture) : picture_(picture) {}
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  /// Sets the window's title; before open() it is kept for the window to come.
  void set_title(std::string_view title) override;

  /// Opens the window showing the picture, sized to the display. Returns false, with the
  /// reason in `error`, when no window can be had (no display, for one). From here until
  /// the window goes, an error reported by the X server does not end the program.
  bool open(std::string& error) override;

  std::string key_poll() override;
  std::string key_wait() override;
  bool closed() const override { return closed_; }
  void wait_ms(int ms) override;

  /// Brings the screen up to date with the picture now.
  void present();

 private:
  void take_events();
  void handle(const SDL_Event& event);
  void push_key(std::string key);
  void present_if_due();
  void show_whole_picture();
  void fit_to_display();
  void update_columns(const std::array<bool, picture_width>& changed);
  void update_full_size(const std::array<bool, picture_width>& changed);
  void update_reduced(const std::array<bool, picture_width>& changed);
  void render();

  Picture& picture_;  // read, and its record of changed columns taken
  std::string title_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;  // the picture at 1:1
  SDL_Texture* reduced_ = nullptr;  // the picture reduced to a window smaller than it
  int reduced_width_ = 0, reduced_height_ = 0;
  std::vector<std::uint32_t> reduced_pixels_;
  std::vector<std::uint32_t> pixels_;      // the picture through the palette, as ARGB
  std::array<std::uint32_t, 256> argb_{};  // the palette as ARGB
  bool sdl_started_ = false;
  bool x_handler_installed_ = false;  // X errors are tolerated while the window lives
  bool closed_ = false;
  std::deque<std::string> keys_;
  std::uint64_t frame_ms_ = 16;
  std::uint64_t next_frame_ = 0;
};

}  // namespace pwmscope
