// String operations on texts: byte strings with positions counted from 1. None of them
// fails; arguments outside a text give the empty text or 0 by fixed rules. Also the one
// rule of output columns that the file table and the console share, and the one wording
// of a failure that the file table, the console and the tools all tell. Built on the
// platform alone, for the system's error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kit {

/// Number of characters of s.
std::int64_t text_len(std::string_view s);

/// The first n characters: empty for n <= 0, all of s for n >= its length.
std::string text_left(std::string_view s, std::int64_t n);

/// The last n characters: empty for n <= 0, all of s for n >= its length.
std::string text_right(std::string_view s, std::int64_t n);

/// The piece from `start` for `count` characters, cut at the end of s; a negative count
/// runs to the end. Empty when start < 1, start > length or count = 0.
std::string text_mid(std::string_view s, std::int64_t start, std::int64_t count);

/// Overwrites dest from `start` with the first characters of src (all of it when count is
/// negative or larger); the length of dest never changes.
void text_overwrite(std::string& dest, std::int64_t start, std::int64_t count,
                    std::string_view src);

/// Position of the first occurrence of pattern at or after start, or 0. Patterns of two or
/// more characters are searched by Boyer-Moore.
std::int64_t text_find(std::int64_t start, std::string_view s, std::string_view pattern);

/// Position of the first character at or after start that occurs in set, or 0.
std::int64_t text_find_any(std::int64_t start, std::string_view s, std::string_view set);

/// s without blanks at both ends; zero bytes are dropped from the end as well.
std::string text_trim(std::string_view s);

/// Code 0-255 of the character at pos, or 0 outside s.
int text_code(std::string_view s, std::int64_t pos);

/// The signed 32-bit integer that s spells: decimal, or "&H", "&O", "&B" and "&" radix
/// digits, wrapping to 32 bits.
std::int32_t text_to_int(std::string_view s);

/// Digits of base 2, 8 or 16 read from the start of a text: their value modulo 2^64 and
/// how many there were. Callers that wrap at 32 bits keep the low 32 bits of the value.
struct RadixDigits {
  std::uint64_t value = 0;
  std::size_t count = 0;
};

/// Reads the digits of `base` (hexadecimal letters in either case) from the start of
/// `text` up to the first character that is not one.
inline RadixDigits radix_digits(std::string_view text, int base) {
  RadixDigits digits;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : 16;
    if (digit >= base) break;
    digits.value = digits.value * std::uint64_t(base) + std::uint64_t(digit);
    ++digits.count;
  }
  return digits;
}

/// The value of a radix number, modulo 2^64: `text` starts at its '&', then "H" or "h"
/// for hexadecimal digits, "O" or "o" or nothing for octal, "B" or "b" for binary.
/// Reading stops at the first character that is not a digit of the base.
std::uint64_t radix_number(std::string_view text);

/// Byte-wise comparison: negative, zero or positive; a prefix is the smaller.
int text_compare(std::string_view a, std::string_view b);

/// a followed by b.
std::string text_concat(std::string_view a, std::string_view b);

/// The last CR or LF among `bytes`, or nullptr when they hold none.
const char* last_line_break(std::string_view bytes);

/// The output column after `bytes` are written from `column` on: the characters after
/// the last CR or LF among them, or `column` plus their count when they hold none. The
/// console and the files keep their columns by this one rule.
std::int64_t column_after(std::int64_t column, std::string_view bytes);

/// What the user is told of something that failed: "cannot VERB: reason", such as
/// "cannot create: it is a device name that Windows reserves". Every failure of a file, a
/// port, the console or the window is worded here, and nowhere else.
std::string cannot(std::string_view verb, std::string_view reason);

/// The same with the system's text for an error number (platform::error_text): "cannot
/// open: No such file or directory".
std::string cannot(std::string_view verb, int error);

}  // namespace kit
