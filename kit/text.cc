// String operations with their fixed rules for empty texts and positions outside a text,
// and the wording of a failure.

#include "kit/text.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "kit/platform.h"

namespace kit {
namespace {

std::int64_t length(std::string_view s) { return std::int64_t(s.size()); }

}  // namespace

std::int64_t text_len(std::string_view s) { return length(s); }

// The first n bytes, with n cut down to the length: "ABC" with n = 9 gives "ABC".
std::string text_left(std::string_view s, std::int64_t n) {
  if (s.empty() || n <= 0) return {};
  return std::string(s.substr(0, std::size_t(std::min(n, length(s)))));
}

// substr starts at size - n, so "ABC" with n = 2 starts at offset 1 and gives "BC".
std::string text_right(std::string_view s, std::int64_t n) {
  if (s.empty() || n <= 0) return {};
  if (n >= length(s)) return std::string(s);
  return std::string(s.substr(s.size() - std::size_t(n)));
}

// Positions count from 1, and rest is the number of bytes from start to the end. For "ABCDEF" with
// start 5 and count 9, rest = 6 - 5 + 1 = 2, so take = 2 and the result is "EF".
std::string text_mid(std::string_view s, std::int64_t start, std::int64_t count) {
  if (s.empty() || start < 1 || start > length(s) || count == 0) return {};
  std::int64_t rest = length(s) - start + 1;
  std::int64_t take = count < 0 || count > rest ? rest : count;
  return std::string(s.substr(std::size_t(start - 1), std::size_t(take)));
}

// Writes in place with memcpy, so dest never grows or shrinks. k is cut first to the length of src
// and then to the room left in dest. For "ABCDEF" with start 5, count 3 and src "XYZ", k = 3 is
// cut to 6 - 5 + 1 = 2, which gives "ABCDXY".
void text_overwrite(std::string& dest, std::int64_t start, std::int64_t count,
                    std::string_view src) {
  if (dest.empty() || src.empty() || start < 1 || start > length(dest) || count == 0) return;
  std::int64_t k = count < 0 || count > length(src) ? length(src) : count;
  k = std::min(k, length(dest) - start + 1);
  std::memcpy(dest.data() + (start - 1), src.data(), std::size_t(k));
}

// A pattern longer than the whole of s returns 0 before any search; a pattern longer than only the
// rest after start is left to the search itself.
std::int64_t text_find(std::int64_t start, std::string_view s, std::string_view pattern) {
  if (s.empty() || pattern.empty() || start < 1 || start > length(s) || pattern.size() > s.size())
    return 0;
  // The search covers [first, last), but the result is counted from s.data(), so it is a position
  // in all of s. For text_find(2, "0x0x", "0x") the hit is at offset 2, which gives 3.
  const char* first = s.data() + (start - 1);
  const char* last = s.data() + s.size();
  // A single byte is found with memchr; the Boyer-Moore searcher is built only for patterns of two
  // bytes or more.
  if (pattern.size() == 1) {
    const void* hit = std::memchr(first, pattern[0], std::size_t(last - first));
    return hit ? static_cast<const char*>(hit) - s.data() + 1 : 0;
  }
  auto hit = std::search(first, last, std::boyer_moore_searcher(pattern.begin(), pattern.end()));
  return hit == last ? 0 : hit - s.data() + 1;
}

std::int64_t text_find_any(std::int64_t start, std::string_view s, std::string_view set) {
  if (s.empty() || set.empty() || start < 1 || start > length(s)) return 0;
  // A 256-entry table, indexed through unsigned char, so bytes above 127 never give a negative
  // index. Duplicates in set just set the same entry again.
  bool member[256] = {};
  for (unsigned char c : set) member[c] = true;
  for (std::size_t i = std::size_t(start - 1); i < s.size(); ++i) {
    if (member[static_cast<unsigned char>(s[i])]) return std::int64_t(i) + 1;
  }
  return 0;
}

// The end trim drops spaces and zero bytes in any mix, so "A \0 \0" gives "A". The front trim
// drops spaces only, so a leading tab or zero byte stays.
std::string text_trim(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\0')) --end;
  std::size_t begin = 0;
  while (begin < end && s[begin] == ' ') ++begin;
  return std::string(s.substr(begin, end - begin));
}

// The cast to unsigned char makes "\xff" give 255 rather than a negative value.
int text_code(std::string_view s, std::int64_t pos) {
  if (pos < 1 || pos > length(s)) return 0;
  return static_cast<unsigned char>(s[std::size_t(pos - 1)]);
}

// text[0] is taken to be the '&' and is skipped. A letter H, O or B at text[1] sets the base and
// skips two bytes. Any other byte there leaves octal from offset 1, so "&17" reads "17" = 15 and
// "&p7" reads nothing = 0. An empty text skips nothing.
std::uint64_t radix_number(std::string_view text) {
  int base = 8;
  std::size_t digits = std::min<std::size_t>(1, text.size());
  if (text.size() > 1) {
    switch (text[1]) {
      case 'H':
      case 'h':
        base = 16, digits = 2;
        break;
      case 'O':
      case 'o':
        base = 8, digits = 2;
        break;
      case 'B':
      case 'b':
        base = 2, digits = 2;
        break;
      default:
        break;
    }
  }
  return radix_digits(text.substr(digits), base).value;
}

std::int32_t text_to_int(std::string_view s) {
  // Only spaces are skipped before the '&' test; a lone "&" is shorter than 2 and so falls to the
  // decimal path, where it reads as 0.
  std::size_t at = 0;
  while (at < s.size() && s[at] == ' ') ++at;
  if (at == s.size()) return 0;

  if (s.size() - at >= 2 && s[at] == '&') {
    // The digits wrap modulo 2^32: the low 32 bits of their 64-bit value.
    return static_cast<std::int32_t>(std::uint32_t(radix_number(s.substr(at))));
  }

  // The decimal path also skips tabs and line breaks, then takes at most one sign, so "+-3" reads
  // no digits and gives 0.
  auto white = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (at < s.size() && white(s[at])) ++at;
  bool negative = false;
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
  std::uint64_t value = 0;
  for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
    value = value * 10 + std::uint64_t(s[at] - '0');
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // saturated; stays above the limit
  }
  std::uint32_t bits;
  // Values up to 2^32 - 1 keep their bit pattern, so "3000000000" gives 3000000000 - 2^32 =
  // -1294967296. Larger values saturate to 0xFFFFFFFF, which is -1.
  if (!negative) {
    bits = value > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(value);
  } else {
    // Beyond 32 bits a negative number saturates to the lowest value.
    bits = value > 0xFFFFFFFFull ? 0x80000000u : std::uint32_t(0u - std::uint32_t(value));
  }
  return static_cast<std::int32_t>(bits);
}

int text_compare(std::string_view a, std::string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  // memcmp compares bytes as unsigned, so "\xff" sorts after "a". When one text is empty, memcmp
  // is not called at all.
  int order = common ? std::memcmp(a.data(), b.data(), common) : 0;
  // Any memcmp sign is reduced to -1 or 1.
  if (order != 0) return order < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string text_concat(std::string_view a, std::string_view b) {
  std::string joined;
  // A single allocation for both parts.
  joined.reserve(a.size() + b.size());
  joined.append(a).append(b);
  return joined;
}

// Searched from the end, where the last line break of a text usually is. The C library's
// memrchr, where it has one, looks at many bytes at a time.
const char* last_line_break(std::string_view bytes) {
#ifdef __GLIBC__
  const void* lf = memrchr(bytes.data(), '\n', bytes.size());
  const void* cr = memrchr(bytes.data(), '\r', bytes.size());
  // The later of the last LF and the last CR is the last line break.
  return static_cast<const char*>(std::max(lf, cr));
#else
  // Walks back from the end and stops at the first CR or LF it meets.
  for (std::size_t i = bytes.size(); i-- > 0;) {
    if (bytes[i] == '\n' || bytes[i] == '\r') return bytes.data() + i;
  }
  return nullptr;
#endif
}

// Starting from column 5, "ab\r\ncd" gives 2, the bytes after the LF, while "xyz" gives 5 + 3 = 8.
// Both branches follow the same rule.
std::int64_t column_after(std::int64_t column, std::string_view bytes) {
  // Most prints are a few characters: a short loop costs less than two library calls.
  if (bytes.size() <= 32) {
    for (std::size_t i = bytes.size(); i-- > 0;) {
      if (bytes[i] == '\r' || bytes[i] == '\n') return std::int64_t(bytes.size() - 1 - i);
    }
    return column + std::int64_t(bytes.size());
  }
  const char* last = last_line_break(bytes);
  if (!last) return column + std::int64_t(bytes.size());
  // Counts the bytes after the break, the same value that the short loop computes with size - 1 -
  // i.
  return std::int64_t(bytes.data() + bytes.size() - last - 1);
}

std::string cannot(std::string_view verb, std::string_view reason) {
  return std::string("cannot ").append(verb).append(": ").append(reason);
}

// Words the failure through platform::error_text, so every error number reaches the user in the
// same "cannot VERB: reason" form.
std::string cannot(std::string_view verb, int error) {
  return cannot(verb, platform::error_text(error));
}

}  // namespace kit
