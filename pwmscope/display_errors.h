// Errors that the display system reports about the window, outside SDL's own handling.
#pragma once

namespace pwmscope {

/// Installs, before SDL connects to the display, the handling of the display's errors:
/// told on standard error, and never the end of the program.
void guard_display_errors();

/// Puts back the handling that was there before; for after SDL_Quit.
void release_display_errors();

}  // namespace pwmscope
