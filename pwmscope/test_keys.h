// Keys typed in advance, for the tests' stand-ins of the window's input.
#pragma once

#include <deque>
#include <string>
#include <utility>

namespace pwmscope::testing {

/// The keys a test gives a window stand-in, taken one at a time.
class KeysAhead {
 public:
  explicit KeysAhead(std::deque<std::string> keys = {}) : keys(std::move(keys)) {}
  std::deque<std::string> keys;

  /// The next key, or an empty text when none is left.
  std::string take() {
    if (keys.empty()) return {};
    std::string key = keys.front();
    keys.pop_front();
    return key;
  }
};

}  // namespace pwmscope::testing
