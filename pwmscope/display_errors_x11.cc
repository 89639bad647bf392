// The X server's errors about the window: Xlib's own handler ends the program on any.

#include <X11/Xlib.h>
#include <X11/Xproto.h>

// Xlib's macro, which nothing here uses, would rename the kit's enumeration of that name.
#undef Status

#include <string>

#include "kit/console.h"
#include "pwmscope/display_errors.h"

namespace pwmscope {
namespace {

// Errors beyond this many are not told, so that one repeated in every frame does not
// flood the console.
constexpr int x_errors_told_at_most = 10;

XErrorHandler x_error_handler_before = nullptr;
int x_errors_told = 0;

// SDL ends a wait for events by sending a message to its window over a second connection
// to the X server, and it does so for every event that arrives during the wait, the key
// that ends the program included. The window goes with the first connection when the
// program ends; a busy server may take that first and answer the message, still on its
// way, with BadWindow, which Xlib's own handler would turn into an exit with status 1.
// That message asked for nothing the tool needs. Other errors are told, and the replay
// goes on: a picture that may lack a detail is no reason to stop.
int tolerate_x_error(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  if (x_errors_told++ < x_errors_told_at_most) {
    char text[256];
    XGetErrorText(display, error->error_code, text, sizeof text);
    kit::report("the X server reported an error: " + std::string(text) + " (request " +
                    std::to_string(int(error->request_code)) + ")",
                kit::Severity::warning);
  }
  return 0;
}

}  // namespace

void guard_display_errors() { x_error_handler_before = XSetErrorHandler(tolerate_x_error); }

void release_display_errors() { XSetErrorHandler(x_error_handler_before); }

}  // namespace pwmscope
