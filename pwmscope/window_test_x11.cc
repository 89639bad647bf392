// The X errors of the window test, made on a connection of the test's own.

#include <X11/Xlib.h>

namespace pwmscope {
namespace {

// Errors come to Xlib's handler when the connection is next synchronised.
void sync(Display* display) { XSync(display, False); }

}  // namespace

// Sends a message to a window that no longer exists, as SDL's wake-up does when the
// server has destroyed the window first, then asks to map it. Each request comes back as
// BadWindow, the first on X_SendEvent, the second on X_MapWindow. False when the display
// cannot be reached.
bool provoke_x_errors() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  sync(display);
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = gone;
  message.xclient.format = 32;
  XSendEvent(display, gone, False, NoEventMask, &message);
  sync(display);
  XMapWindow(display, gone);
  sync(display);
  XCloseDisplay(display);
  return true;
}

}  // namespace pwmscope
