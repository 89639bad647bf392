// Reading a picture back, for the tests: the characters its text cells show, and its
// pixels (or a PNG file's) as red, green and blue bytes.
#pragma once

#include <string>

#include "pwmscope/picture.h"

namespace pwmscope {

/// The characters shown by `count` cells from `row`, `column` (from 1), each the first
/// byte (printable ASCII first) whose glyph matches the cell; a zero byte for a cell that
/// shows no glyph in white on black.
std::string cell_text(const Picture& picture, int row, int column, int count);

/// The picture through the default palette, row by row, 3 bytes a pixel.
std::string picture_rgb(const Picture& picture);

/// A PNG file's pixels in the same form; empty when it is no PNG of a picture's size.
std::string png_rgb(const std::string& png);

/// A PNG file's pixels in the same form whatever its size, which goes to `width` and
/// `height`; empty when it is no PNG.
std::string png_rgb(const std::string& png, int& width, int& height);

}  // namespace pwmscope
