// The texts and console pieces shared by the plotter's sources and presenters.

#include "pwmscope/tool_texts.h"

#include <cctype>

#include "kit/console.h"

namespace pwmscope::tool {

void print_line(std::string_view text) { kit::print_text(kit::console, text, kit::Ending::line); }

bool ends_in_png(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view end = name.substr(name.size() - 4);
  auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
  return end[0] == '.' && lower(end[1]) == 'p' && lower(end[2]) == 'n' && lower(end[3]) == 'g';
}

}  // namespace pwmscope::tool
