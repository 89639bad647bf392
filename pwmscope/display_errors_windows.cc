// On Windows the window system reports nothing that would end the program: SDL's own
// handling is all there is.

#include "pwmscope/display_errors.h"

namespace pwmscope {

void guard_display_errors() {}

void release_display_errors() {}

}  // namespace pwmscope
