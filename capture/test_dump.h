// What dumpflip makes of bytes, worked out for the tests apart from the tool.
#pragma once

#include <string>
#include <string_view>

namespace capture::testing {

/// Every byte as two upper-case hex digits, as dumpflip dumps a binary file.
inline std::string dump_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * bytes.size());
  for (unsigned char byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

}  // namespace capture::testing
