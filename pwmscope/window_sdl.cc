// The SDL2 window: the picture's changed columns are copied through the palette into a
// texture, which is drawn into the largest rectangle of the picture's aspect that the
// window holds (black bars beside it): enlarged by the renderer, pixel by pixel, or
// first reduced here into a texture of the rectangle's size.

#include "pwmscope/window_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "pwmscope/display_errors.h"

namespace pwmscope {
namespace {

// Keys that wait beyond this many are dropped, as a full keyboard buffer would.
constexpr std::size_t key_buffer_size = 1024;

// How often the events are looked at while the picture is shown unchanged.
constexpr int idle_wait_ms = 100;

}  // namespace

std::unique_ptr<PlotWindow> make_plot_window(Picture& picture, std::string&) {
  return std::make_unique<SdlWindow>(picture);
}

SdlWindow::~SdlWindow() {
  if (texture_) SDL_DestroyTexture(texture_);
  if (reduced_) SDL_DestroyTexture(reduced_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (sdl_started_) SDL_Quit();
  // SDL_Quit has closed SDL's connections, so no error of theirs can come any more.
  if (x_handler_installed_) release_display_errors();
}

void SdlWindow::set_title(std::string_view title) {
  title_ = std::string(title);
  if (window_) SDL_SetWindowTitle(window_, title_.c_str());
}

bool SdlWindow::open(std::string& error) {
  // Installed before SDL connects: SDL's own handler hands errors on to the one it finds.
  guard_display_errors();
  x_handler_installed_ = true;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    error = SDL_GetError();
    return false;
  }
  sdl_started_ = true;
  // Without a display SDL falls back to drivers that draw into memory; a window nobody
  // sees is no window, unless the user asked for such a driver by name.
  std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* requested = SDL_getenv("SDL_VIDEODRIVER");
  if ((driver == "offscreen" || driver == "dummy") && !(requested && driver == requested)) {
    error = "no display (DISPLAY is not set or cannot be reached)";
    return false;
  }
  // Enlarged, the picture keeps its pixels sharp.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  window_ =
      SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                       picture_width, picture_height, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_) {
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 picture_width, picture_height);
  }
  if (!window_ || !renderer_ || !texture_) {
    error = SDL_GetError();
    return false;
  }
  const std::array<Rgb, 256>& palette = default_palette();
  for (std::size_t i = 0; i < argb_.size(); ++i) {
    argb_[i] = 0xFF000000u | std::uint32_t(palette[i].red) << 16 |
               std::uint32_t(palette[i].green) << 8 | palette[i].blue;
  }
  pixels_.assign(std::size_t(picture_width) * picture_height, argb_[0]);
  fit_to_display();
  SDL_ShowWindow(window_);
  // The decorations are known once the window is shown and the window manager's answer
  // taken from the events, where a window manager adds any.
  SDL_PumpEvents();
  fit_to_display();
  SDL_DisplayMode mode;
  int display = SDL_GetWindowDisplayIndex(window_);
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0) {
    frame_ms_ = std::max(1, 1000 / mode.refresh_rate);
  }
  SDL_StartTextInput();
  show_whole_picture();
  return true;
}

// 1:1 where the picture fits the display's usable area (without the taskbar and the
// window's decorations), else the largest size that fits with the picture's aspect;
// centred in that area.
void SdlWindow::fit_to_display() {
  int display = std::max(0, SDL_GetWindowDisplayIndex(window_));
  SDL_Rect usable;
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0) return;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) {
    top = left = bottom = right = 0;
  }
  int room_width = std::max(1, usable.w - left - right);
  int room_height = std::max(1, usable.h - top - bottom);
  int width = picture_width, height = picture_height;
  if (width > room_width || height > room_height) {
    if (std::int64_t(room_width) * picture_height >= std::int64_t(room_height) * picture_width) {
      height = room_height;
      width = int(std::int64_t(height) * picture_width / picture_height);
    } else {
      width = room_width;
      height = int(std::int64_t(width) * picture_height / picture_width);
    }
  }
  SDL_SetWindowSize(window_, width, height);
  // The position of the window's inside; SDL places the frame around it.
  SDL_SetWindowPosition(window_, usable.x + left + (room_width - width) / 2,
                        usable.y + top + (room_height - height) / 2);
}

namespace {

// The largest rectangle of the picture's aspect in an output of `width` x `height`,
// centred.
SDL_Rect picture_rectangle(int width, int height) {
  SDL_Rect shown{0, 0, width, height};
  if (std::int64_t(width) * picture_height > std::int64_t(height) * picture_width) {
    shown.w = int(std::int64_t(height) * picture_width / picture_height);
  } else {
    shown.h = int(std::int64_t(width) * picture_height / picture_width);
  }
  shown.x = (width - shown.w) / 2;
  shown.y = (height - shown.h) / 2;
  return shown;
}

}  // namespace

void SdlWindow::show_whole_picture() {
  std::array<bool, picture_width> changed;
  picture_.take_changed_columns(changed);
  changed.fill(true);
  reduced_width_ = 0;  // made afresh
  update_columns(changed);
  render();
}

void SdlWindow::present() {
  if (!window_) return;
  next_frame_ = SDL_GetTicks64() + frame_ms_;
  std::array<bool, picture_width> changed;
  if (!picture_.take_changed_columns(changed)) return;
  update_columns(changed);
  render();
}

// Brings the textures up to date for the picture's changed columns.
void SdlWindow::update_columns(const std::array<bool, picture_width>& changed) {
  update_full_size(changed);
  update_reduced(changed);
}

// The picture at 1:1, in spans of changed columns.
void SdlWindow::update_full_size(const std::array<bool, picture_width>& changed) {
  for (int x = 0; x < picture_width;) {
    if (!changed[x]) {
      ++x;
      continue;
    }
    int first = x;
    for (; x < picture_width && changed[x]; ++x) {
      const std::uint8_t* column = picture_.column(x);
      for (int y = 0; y < picture_height; ++y) {
        pixels_[std::size_t(y) * picture_width + x] = argb_[column[y]];
      }
    }
    SDL_Rect span{first, 0, x - first, picture_height};
    SDL_UpdateTexture(texture_, &span, pixels_.data() + first, picture_width * 4);
  }
}

// For a window smaller than the picture, the reduced picture.
void SdlWindow::update_reduced(const std::array<bool, picture_width>& changed) {
  int output_width = 0, output_height = 0;
  SDL_GetRendererOutputSize(renderer_, &output_width, &output_height);
  SDL_Rect shown = picture_rectangle(output_width, output_height);
  if (shown.w >= picture_width || shown.w <= 0 || shown.h <= 0) return;
  // A window smaller than the picture: the reduced picture, remade whole when the size
  // changes, else in the columns that hold changed ones.
  bool whole = shown.w != reduced_width_ || shown.h != reduced_height_ || !reduced_;
  if (whole) {
    if (reduced_) SDL_DestroyTexture(reduced_);
    reduced_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 shown.w, shown.h);
    if (!reduced_) return;
    reduced_width_ = shown.w;
    reduced_height_ = shown.h;
    reduced_pixels_.assign(std::size_t(shown.w) * shown.h, argb_[0]);
  }
  const int width = reduced_width_, height = reduced_height_;
  for (int dx = 0; dx < width;) {
    // Window column dx shows picture columns [dx * W / width, (dx + 1) * W / width).
    auto from = [&](int column) { return int(std::int64_t(column) * picture_width / width); };
    auto touched = [&](int column) {
      if (whole) return true;
      for (int x = from(column); x < std::max(from(column + 1), from(column) + 1); ++x) {
        if (changed[x]) return true;
      }
      return false;
    };
    if (!touched(dx)) {
      ++dx;
      continue;
    }
    int first = dx;
    for (; dx < width && touched(dx); ++dx) {
      int x0 = from(dx), x1 = std::max(from(dx + 1), x0 + 1);
      for (int dy = 0; dy < height; ++dy) {
        int y0 = int(std::int64_t(dy) * picture_height / height);
        int y1 = std::max(int(std::int64_t(dy + 1) * picture_height / height), y0 + 1);
        std::uint8_t brightest = 0;
        for (int x = x0; x < x1; ++x) {
          const std::uint8_t* column = picture_.column(x);
          for (int y = y0; y < y1; ++y) brightest = std::max(brightest, column[y]);
        }
        reduced_pixels_[std::size_t(dy) * width + dx] = argb_[brightest];
      }
    }
    SDL_Rect span{first, 0, dx - first, height};
    SDL_UpdateTexture(reduced_, &span, reduced_pixels_.data() + first, width * 4);
  }
}

// The whole picture each time: what the window showed before may be gone.
void SdlWindow::render() {
  int output_width = 0, output_height = 0;
  SDL_GetRendererOutputSize(renderer_, &output_width, &output_height);
  SDL_Rect shown = picture_rectangle(output_width, output_height);
  bool reduced = shown.w < picture_width && reduced_ && shown.w == reduced_width_ &&
                 shown.h == reduced_height_;
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, reduced ? reduced_ : texture_, nullptr, &shown);
  SDL_RenderPresent(renderer_);
}

void SdlWindow::present_if_due() {
  if (SDL_GetTicks64() >= next_frame_) present();
}

void SdlWindow::push_key(std::string key) {
  if (keys_.size() < key_buffer_size) keys_.push_back(std::move(key));
}

void SdlWindow::handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      closed_ = true;
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        closed_ = true;
      } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        show_whole_picture();
      }
      break;
    case SDL_TEXTINPUT:
      // A character as typed; one that takes more than a byte matches no command.
      push_key(event.text.text);
      break;
    case SDL_KEYDOWN:
      switch (event.key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
          push_key("\r");
          break;
        case SDLK_BACKSPACE:
          push_key("\b");
          break;
        case SDLK_ESCAPE:
          push_key("\x1b");
          break;
        case SDLK_TAB:
          push_key("\t");
          break;
        case SDLK_F11: {
          // Full-screen and back; the picture is scaled to whatever the window becomes.
          bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
          SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
          break;
        }
        default:  // characters arrive as text input; other keys mean nothing here
          break;
      }
      break;
    default:
      break;
  }
}

void SdlWindow::take_events() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) handle(event);
}

std::string SdlWindow::key_poll() {
  if (!window_) return {};
  // Events and the screen are looked after once per refresh, so a fast replay spends
  // its time drawing, not talking to the display.
  if (SDL_GetTicks64() >= next_frame_) {
    take_events();
    present();
  }
  if (closed_) return "x";
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

std::string SdlWindow::key_wait() {
  if (!window_) return "x";
  for (;;) {
    take_events();
    if (closed_) return "x";
    if (!keys_.empty()) {
      std::string key = std::move(keys_.front());
      keys_.pop_front();
      return key;
    }
    present();
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, idle_wait_ms)) handle(event);
  }
}

void SdlWindow::wait_ms(int ms) {
  if (!window_ || ms <= 0) return;
  std::uint64_t deadline = SDL_GetTicks64() + std::uint64_t(ms);
  for (std::uint64_t now = SDL_GetTicks64(); now < deadline; now = SDL_GetTicks64()) {
    present_if_due();
    SDL_Event event;
    std::uint64_t until = std::min(deadline, next_frame_);
    int left = until > now ? int(until - now) : 1;
    if (SDL_WaitEventTimeout(&event, left)) handle(event);
  }
}

}  // namespace pwmscope
