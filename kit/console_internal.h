// Pieces of the console shared by the kit's own files; tools do not include this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kit/platform.h"

namespace kit {

class ConsoleDevice;

/// Writes bytes to the console as a print operation would, keeping its column.
void console_write_raw(std::string_view bytes);

/// The output column after `bytes` are written from `column` on: the characters after
/// the last CR or LF among them, or `column` plus their count when they hold none. The
/// console and the files keep their columns by this one rule.
std::int64_t column_after(std::int64_t column, std::string_view bytes);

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
