// Reading pictures back for the tests.

#include "pwmscope/picture_reading.h"

#include <png.h>

#include "pwmscope/font.h"

namespace pwmscope {
namespace {

// Every pixel of the cell must match the glyph. Cells count from 1, so row 2, column 3 starts at x
// = 2 * glyph_width, y = glyph_height.
bool cell_shows(const Picture& picture, int row, int column, int code) {
  for (int dy = 0; dy < glyph_height; ++dy) {
    for (int dx = 0; dx < glyph_width; ++dx) {
      // The leftmost pixel of a glyph row is its highest bit.
      bool lit = font_8x16[code][dy] & (0x80 >> dx);
      std::uint8_t expected = lit ? white : black;
      if (picture.pixel((column - 1) * glyph_width + dx, (row - 1) * glyph_height + dy) !=
          expected) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

std::string cell_text(const Picture& picture, int row, int column, int count) {
  std::string text;
  for (int c = column; c < column + count; ++c) {
    char shown = '\0';
    for (int step = 0; step < 256; ++step) {
      // Code 32 is tried first and code 0 at step 224, so a glyph that two codes share reads as
      // the printable one.
      int code = (step + 32) % 256;  // printable ASCII is tried first
      if (cell_shows(picture, row, c, code)) {
        shown = char(code);
        break;
      }
    }
    text += shown;
  }
  return text;
}

std::string picture_rgb(const Picture& picture) {
  const std::array<Rgb, 256>& palette = default_palette();
  std::string rgb;
  // The size is computed in size_t so that the product cannot overflow an int.
  rgb.reserve(std::size_t(picture_width) * picture_height * 3);
  for (int y = 0; y < picture_height; ++y) {
    for (int x = 0; x < picture_width; ++x) {
      const Rgb& colour = palette[picture.pixel(x, y)];
      rgb += char(colour.red);
      rgb += char(colour.green);
      rgb += char(colour.blue);
    }
  }
  return rgb;
}

std::string png_rgb(const std::string& png) {
  int width = 0, height = 0;
  std::string rgb = png_rgb(png, width, height);
  // A PNG of another size gives empty, so it never matches picture_rgb.
  if (width != picture_width || height != picture_height) return {};
  return rgb;
}

std::string png_rgb(const std::string& png, int& width, int& height) {
  width = height = 0;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // libpng converts whatever the file stores into 3 bytes a pixel.
  image.format = PNG_FORMAT_RGB;
  std::string rgb(PNG_IMAGE_SIZE(image), '\0');
  // A stride of 0 lets libpng pack the rows one after another, as PNG_IMAGE_SIZE sized them.
  bool read = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr);
  if (!read) return {};
  width = int(image.width);
  height = int(image.height);
  return rgb;
}

}  // namespace pwmscope
