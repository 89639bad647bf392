// Pieces of the console that no tool calls: shared by the kit's own files, and open to
// its tests, fuzz targets and benches. Tools include kit/console.h only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/console.h"
#include "kit/platform.h"

namespace kit {

/// The 16-significant-digit text of a double ("%.16g" with an exponent of three digits
/// or more), without the blank that print_double adds: 1e+016, 1.234e-005, inf, nan.
std::string double_to_text(double value);

/// The output column of the console (characters since its last CR or LF).
std::int64_t console_column();

/// Why the console could not be written (the errno of the failed write: EPIPE for a
/// reader that stopped reading, ENOSPC, EIO...; EBADF for a standard output that was
/// closed when the program started), or 0 while every write has succeeded. After a
/// failure the console text is dropped and the tool goes on.
int console_write_error();

/// A number item as cut from the input: its characters (d and D of an exponent already
/// turned into e and E) and whether a ".", e, E, d or D marked it as a decimal fraction.
struct NumberItem {
  std::string text;
  bool fraction = false;
};

/// The value of a number item: "&H", "&O", "&B" and "&" radix numbers, short decimal
/// integers, and correctly rounded decimal fractions; anything else reads as 0.
double number_item_value(const NumberItem& item);

/// Cuts items from one typed line, as the input statements do; for tests and fuzz targets
/// that hold a line already.
class LineItems {
 public:
  explicit LineItems(std::string line) : line_(std::move(line)) {}
  std::string next_text();
  NumberItem next_number();
  /// True when every character of the line has been taken.
  bool exhausted() const { return at_ >= line_.size(); }

 private:
  std::string line_;
  std::size_t at_ = 0;
};

/// Bytes of physical memory available now, saturated to 32 bits.
std::uint32_t free_memory();

/// Writes bytes to the console as a print operation would, keeping its column.
void console_write_raw(std::string_view bytes);

/// Forgets the failures reported on standard error and recorded by the file table, so
/// that the exit status is again what it is at a program's start (for a test's child,
/// forked from a test process that has met failures of its own).
void forget_failures();

/// Sets the console column after text that the print operations did not count.
void console_set_column(std::int64_t column);

/// The installed console device, or nullptr for the standard streams.
ConsoleDevice* console_device();

/// Edits one line typed on the terminal behind standard input, drawn on that terminal.
/// When standard output goes to the same terminal, the prompt shown there left the cursor
/// `prompt_column` characters into its row; otherwise the editor shows `prompt` itself.
/// After a stop the line is drawn again, `prompt` first.
std::string edit_line(std::int64_t prompt_column, std::string_view prompt);

/// Installs the handlers that give the terminal its mode back and remove unfinished
/// outputs when the program is ended from outside (see platform.h). Runs at start.
using platform::install_signal_handlers;

}  // namespace kit
