// The live mode in the Windows build: serial ports are not drawn there yet. The call is
// refused as a misuse, before anything is created, with the reason.

#include <cstdio>

#include "pwmscope/live_mode.h"
#include "pwmscope/tool_texts.h"

namespace pwmscope {

bool is_live_call(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" || arg.starts_with("--port=")) return true;
  }
  return false;
}

int live_mode(std::string_view, int, char**) {
  return tool::refuse("--port", "serial ports are drawn live only by the Linux build",
                      tool::misuse_status);
}

}  // namespace pwmscope
