// The texts and console pieces shared by the plotter's modes.

#include "pwmscope/tool_texts.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "kit/console.h"
#include "kit/files.h"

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

int refuse(std::string_view text, int status, bool with_usage) {
  kit::flush_console();
  std::fprintf(stderr, "pwmscope: %.*s\n", int(text.size()), text.data());
  if (with_usage) std::fputs(usage.data(), stderr);
  return status;
}

bool ends_in_png(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view end = name.substr(name.size() - 4);
  auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
  return end[0] == '.' && lower(end[1]) == 'p' && lower(end[2]) == 'n' && lower(end[3]) == 'g';
}

bool one_file(std::string_view a, std::string_view b) {
  std::filesystem::path first = std::filesystem::path(kit::native_path(a)).lexically_normal();
  std::filesystem::path second = std::filesystem::path(kit::native_path(b)).lexically_normal();
  return first == second || kit::same_file(a, b);
}

}  // namespace pwmscope::tool
