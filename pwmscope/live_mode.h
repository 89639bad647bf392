// The live mode of the plotter: a serial port drawn as it sends, every byte recorded.
#pragma once

#include <string_view>

namespace pwmscope {

/// Whether the arguments ask for the live mode (--port).
bool is_live_call(int argc, char** argv);

/// Runs the live mode for the arguments; returns the exit status.
int live_mode(std::string_view program, int argc, char** argv);

}  // namespace pwmscope
