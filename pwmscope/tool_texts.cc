// The texts and console pieces shared by the plotter's modes.

#include "pwmscope/tool_texts.h"

#include <cctype>
#include <cstdio>

#include "kit/console.h"

namespace pwmscope::tool {

using kit::console;
using kit::Ending;

void print_line(std::string_view text) { kit::print_text(console, text, Ending::line); }

void print_help() {
  print_line("                    ");
  kit::print_text(console, "          ", Ending::none);
  print_line("Usage:");
  print_line("Space = Toggle Pause");
  print_line("Key x = Exit");
  print_line("Key s = Step");
  print_line("Key q = Increment Delay");
  print_line("Key w = Decrement Delay");
  print_line("Key z = Zero Output Column");
  print_line("Key l = Sinus Zero Sinchro Column");
  print_line("Yellow = Data from Sinus Table for reference");
  print_line("Cyan = Sinus Table * Amplitude normalized to screen");
  print_line("Red = Sinus Table * Amplitude truncated and normalized to screen");
  print_line("Green = PDC data  normalized to screen");
  print_line("                    ");
  print_line(" ==== Press Space to Un Pause ==== ");
}

namespace {

// Every message is the plotter's, also where its pieces run inside another program (the
// window's tests).
void tell(std::string_view text, kit::Severity severity) {
  kit::name_tool("pwmscope");
  kit::report(text, severity);
}

}  // namespace

int refuse(std::string_view text, int status, bool with_usage) {
  tell(text, kit::Severity::failure);
  if (with_usage) {
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    std::fflush(stderr);
  }
  return status;
}

void warn(std::string_view text) { tell(text, kit::Severity::warning); }

bool ends_in_png(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view end = name.substr(name.size() - 4);
  auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
  return end[0] == '.' && lower(end[1]) == 'p' && lower(end[2]) == 'n' && lower(end[3]) == 'g';
}

}  // namespace pwmscope::tool
