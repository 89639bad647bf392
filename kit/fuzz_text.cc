// Fuzz target: every string operation with arbitrary texts and positions, checked against
// the bounds its rules give.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kit/text.h"

namespace {

// A false property aborts, which libFuzzer reports as a crash and keeps the input.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Three header bytes plus at least two bytes of text.
  if (size < 5) return 0;
  // Signed bytes give start and count from -128 to 127, so zero and negative values are covered.
  // The third byte, clamped to the length of the rest, splits it into s and pattern. For example,
  // split 2 with rest "abcd" gives s "ab" and pattern "cd".
  std::int64_t start = std::int8_t(data[0]);
  std::int64_t count = std::int8_t(data[1]);
  std::size_t split = data[2];
  std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
  split = std::min(split, rest.size());
  std::string s = rest.substr(0, split), pattern = rest.substr(split);
  std::int64_t length = std::int64_t(s.size());
  // Positions are 1-based, so only 1 to length lies inside s.
  bool start_inside = start >= 1 && start <= length;

  std::string mid = kit::text_mid(s, start, count);
  // text_mid gives nothing or the text of s starting at start, never longer than a non-negative
  // count. A start inside s with a nonzero count must give at least one character.
  check(mid.empty() || (start_inside && s.compare(std::size_t(start - 1), mid.size(), mid) == 0));
  check(count < 0 || std::int64_t(mid.size()) <= count);
  check(!start_inside || count == 0 || !mid.empty());

  std::string left = kit::text_left(s, count), right = kit::text_right(s, count);
  // text_left and text_right take count clamped to 0..length. On five characters, count -3 gives
  // nothing and count 9 gives all five.
  check(std::int64_t(left.size()) == std::clamp<std::int64_t>(count, 0, length));
  check(s.compare(0, left.size(), left) == 0);
  check(right.size() == left.size() &&
        s.compare(s.size() - right.size(), right.size(), right) == 0);

  std::int64_t found = kit::text_find(start, s, pattern);
  // text_find returns the 1-based position of the first match at or after start, or 0. An empty
  // pattern, a pattern longer than s, or a start outside s gives 0.
  if (start_inside && !pattern.empty() && pattern.size() <= s.size()) {
    std::size_t expected = s.find(pattern, std::size_t(start - 1));
    check(found == (expected == std::string::npos ? 0 : std::int64_t(expected) + 1));
  } else {
    check(found == 0);
  }

  std::int64_t any = kit::text_find_any(start, s, pattern);
  if (start_inside && !pattern.empty()) {
    std::size_t expected = s.find_first_of(pattern, std::size_t(start - 1));
    check(any == (expected == std::string::npos ? 0 : std::int64_t(expected) + 1));
  } else {
    check(any == 0);
  }

  std::string written = s;
  kit::text_overwrite(written, start, count, pattern);
  check(written.size() == s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // text_overwrite keeps the length and may change only bytes from start over the pattern's
    // length.
    bool in_range =
        std::int64_t(i) + 1 >= start && std::int64_t(i) + 1 < start + std::int64_t(pattern.size());
    if (!in_range) check(written[i] == s[i]);
  }

  std::string trimmed = kit::text_trim(s);
  // A trimmed text has no space at either end and no zero byte at its end, and it must occur
  // within s.
  check(trimmed.empty() ||
        (trimmed.front() != ' ' && trimmed.back() != ' ' && trimmed.back() != '\0'));
  check(s.find(trimmed) != std::string::npos);

  check(kit::text_code(s, start) ==
        (start_inside ? static_cast<unsigned char>(s[std::size_t(start - 1)]) : 0));
  // A leading space does not change text_to_int, and text_compare must order texts as std::string
  // does.
  check(kit::text_to_int(" " + s) == kit::text_to_int(s));
  int order = kit::text_compare(s, pattern);
  check((order == 0) == (s == pattern) && (order < 0) == (s < pattern));
  check(kit::text_concat(s, pattern) == s + pattern);
  return 0;
}
