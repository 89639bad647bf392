// The byte logic of the capture converters: hex pairs for dumpflip in both directions,
// the byte history of capsheet, and the output names both derive from their input name.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace capture {

// ---------------------------------------------------------------------------------
// dumpflip

/// True when the name ends in "_": the file is hex text to be turned back into bytes.
bool is_hex_text_name(std::string_view name);

/// The name of a dump: the last character replaced by "_" (data.bin gives data.bi_).
std::string dump_name(std::string_view name);

/// The name of restored bytes: the last character replaced by "1" (data.bi_ gives data.bi1).
std::string restore_name(std::string_view name);

/// The two upper-case hex digits of a byte, high nibble first ("05", "FF").
inline std::string_view hex_pair(std::uint8_t byte);

/// Writes the hex text of `count` bytes (2 * count characters) to `out`.
inline void hex_text(const std::uint8_t* bytes, std::size_t count, char* out);

/// The byte that a pair of characters spells: hex digits of either case are read from the
/// left until the first other character; no digit at all gives 0 ("4G" is 0x04, "G4" 0).
inline std::uint8_t pair_value(char first, char second);

/// The byte of a single character left over at the end of a text of odd length.
inline std::uint8_t single_value(char only);

/// Turns hex text back into bytes, one character at a time. Blank, tab, CR and LF are
/// skipped, so a dump with line ends restores byte for byte; every other character is
/// paired with the next one. Characters that are neither hex digits nor white space are
/// counted, with the offset of the first, for the tool to report.
class HexReader {
 public:
  /// Takes the character at the next offset of the text; returns true and sets `byte`
  /// when it completes a pair.
  inline bool take(char c, std::uint8_t& byte);

  /// Takes a block of the text, as take() for each of its characters; writes the bytes
  /// that it completes to `out` (room for half the block, rounded up) and returns how many.
  inline std::size_t take_block(std::string_view text, std::uint8_t* out);

  /// Ends the text: returns true and sets `byte` when one character was left unpaired.
  inline bool finish(std::uint8_t& byte);

  /// Characters taken so far that are neither hex digits nor white space.
  std::int64_t strange_count() const { return strange_count_; }

  /// Offset (from 0) of the first of them in the text; -1 while there is none.
  std::int64_t first_strange_offset() const { return first_strange_; }

 private:
  void note_strange() {
    if (strange_count_++ == 0) first_strange_ = offset_;
  }

  std::int64_t offset_ = 0;
  std::int64_t strange_count_ = 0;
  std::int64_t first_strange_ = -1;
  int pending_ = -1;  // the first character of a pair waiting for its partner
};

/// The console line that reports strange characters in hex text (without line end).
std::string strange_text_report(std::int64_t count, std::int64_t first_offset);

// ---------------------------------------------------------------------------------
// capsheet

/// The name of the spreadsheet text: the last three characters replaced by "Txt"
/// (cap01.bin gives cap01.Txt; a name of three characters gives Txt).
std::string sheet_name(std::string_view name);

constexpr std::int8_t line_feed = 0x0A;
constexpr std::int8_t carriage_return = 0x0D;
constexpr std::int8_t record_end = 0x3B;  // ";"

/// What one byte of a capture stream asks the converter to do.
enum class Event {
  none,            // a data byte entered the history, or a CR LF pair left it
  record,          // a ";" ended a record: write value()
  lone_line_feed,  // a 0x0A that followed no 0x0D: report it
};

/// The last three data bytes of a capture, newest first. The newest two make a record's
/// value; the third only comes back when a CR LF pair drops the CR.
class ByteHistory {
 public:
  inline Event take(std::int8_t byte);

  /// Takes a block of the stream, as take() for each byte: puts the value of each record
  /// into `values` (room for one a byte) and returns how many; adds the lone 0x0A bytes
  /// met to `lone_line_feeds`.
  std::size_t take_block(const std::uint8_t* bytes, std::size_t size, std::int32_t* values,
                         std::int64_t& lone_line_feeds);

  /// The value of a record ended now: the older byte low, the newer high, both signed.
  int value() const { return h2_ + 256 * h1_; }

  /// The lowest and highest values a record can have.
  static constexpr int lowest_value = -128 - 256 * 128;
  static constexpr int highest_value = 127 + 256 * 127;

 private:
  friend class SheetLines;

  // take_block, handing each record's value to record(value).
  template <class Record>
  void take_records(const std::uint8_t* bytes, std::size_t size, std::int64_t& lone_line_feeds,
                    Record record);

  std::int8_t h1_ = 0, h2_ = 0, h3_ = 0;
};

/// The line of the spreadsheet text for one record: the value as print_int writes it,
/// ";" and CR LF.
std::string sheet_line(int value);

/// The lines of every record value at hand, for converting a capture block by block.
class SheetLines {
 public:
  SheetLines();
  static constexpr std::size_t longest = 9;  // "-32896;" and CR LF
  /// Writes the lines of `count` record values to `out` (room for `longest` bytes a line
  /// and 16 more); returns the end of what it wrote.
  char* write(const std::int32_t* values, std::size_t count, char* out) const;

  /// Takes a block of a capture into `history` and writes the lines of its records to
  /// `out` (room for `longest` bytes a byte of the block and 16 more); returns the end of
  /// what it wrote and adds the lone 0x0A bytes met to `lone_line_feeds`.
  char* convert(ByteHistory& history, const std::uint8_t* bytes, std::size_t size, char* out,
                std::int64_t& lone_line_feeds) const;

  /// The line of `value`.
  std::string_view line(int value) const {
    const Entry& entry = entries_[std::size_t(value - ByteHistory::lowest_value)];
    return {entry.text, entry.size};
  }

 private:
  // A line padded to 16 bytes, copied whole and advanced over by its size. `plain` tells
  // whether neither of the two bytes that make the value is 0x0A or 0x3B, so that a record
  // of just those two bytes and ";" needs no closer look.
  struct Entry {
    char text[14];
    bool plain;
    std::uint8_t size;
  };
  static_assert(sizeof(Entry) == 16);
  std::array<Entry, ByteHistory::highest_value - ByteHistory::lowest_value + 1> entries_;
};

// ---------------------------------------------------------------------------------
// The per-byte operations run for every byte of large files, so they are inline.

namespace detail {

// Character classes for hex text: 0-15 a digit's value, then white space, then the rest.
constexpr std::uint8_t white = 16;
constexpr std::uint8_t strange = 17;
extern const std::array<std::uint8_t, 256> char_class;
extern const std::array<std::array<char, 2>, 256> hex_pairs;

}  // namespace detail

inline std::string_view hex_pair(std::uint8_t byte) { return {detail::hex_pairs[byte].data(), 2}; }

inline std::uint8_t pair_value(char first, char second) {
  std::uint8_t high = detail::char_class[static_cast<std::uint8_t>(first)];
  if (high > 15) return 0;
  std::uint8_t low = detail::char_class[static_cast<std::uint8_t>(second)];
  if (low > 15) return high;
  return std::uint8_t(high * 16 + low);
}

inline std::uint8_t single_value(char only) { return pair_value(only, '\0'); }

inline bool HexReader::take(char c, std::uint8_t& byte) {
  std::uint8_t cls = detail::char_class[static_cast<std::uint8_t>(c)];
  if (cls == detail::white) {
    ++offset_;
    return false;
  }
  if (cls == detail::strange) note_strange();
  ++offset_;
  if (pending_ < 0) {
    pending_ = static_cast<std::uint8_t>(c);
    return false;
  }
  byte = pair_value(char(pending_), c);
  pending_ = -1;
  return true;
}

// Eight bytes at once, as the machine holds them: the byte at the lowest address is the
// lowest byte of the number.
inline std::uint64_t load_eight(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

constexpr std::uint64_t each_byte(std::uint8_t value) { return 0x0101010101010101u * value; }

// Eight characters that are all hex digits, as four bytes (the first pair in the lowest
// byte); false when any of them is not a hex digit. Each byte of the word is worked on
// at once with the others: its top bit says whether it is at least a bound.
inline bool eight_hex_digits(std::uint64_t chars, std::uint32_t& four) {
  constexpr std::uint64_t tops = each_byte(0x80);
  if (chars & tops) return false;
  auto at_least = [](std::uint64_t word, std::uint8_t bound) {
    return (word + each_byte(std::uint8_t(0x80 - bound))) & tops;
  };
  std::uint64_t digit = at_least(chars, '0') & ~at_least(chars, '9' + 1);
  std::uint64_t lower = chars | each_byte(0x20);
  std::uint64_t letter = at_least(lower, 'a') & ~at_least(lower, 'f' + 1);
  if ((digit | letter) != tops) return false;
  // A digit's value is its low four bits, plus 9 for a letter (bit 6 set).
  std::uint64_t values = (chars & each_byte(0x0F)) + ((chars >> 6) & each_byte(1)) * 9;
  constexpr std::uint64_t low_of_pairs = 0x00FF00FF00FF00FFu;
  std::uint64_t pairs = ((values & low_of_pairs) << 4) | ((values >> 8) & low_of_pairs);
  pairs = (pairs | (pairs >> 8)) & 0x0000FFFF0000FFFFu;
  four = std::uint32_t(pairs | (pairs >> 16));
  return true;
}

#if defined(__SSE2__)
// Sixteen characters that are all hex digits, as eight bytes; false when any of them is
// not a hex digit.
inline bool sixteen_hex_digits(const char* at, std::uint8_t* eight) {
  __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Characters above 127 count as negative, below every bound.
  __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8('0' - 1)),
                                _mm_cmplt_epi8(chars, _mm_set1_epi8('9' + 1)));
  __m128i lower = _mm_or_si128(chars, _mm_set1_epi8(0x20));
  __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                 _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
  __m128i values = _mm_add_epi8(_mm_and_si128(chars, _mm_set1_epi8(0x0F)),
                                _mm_and_si128(letter, _mm_set1_epi8(9)));
  // Each 16-bit lane holds a pair, its first character in the low byte.
  __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00FF)), 4),
                               _mm_srli_epi16(values, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(eight), _mm_packus_epi16(pairs, pairs));
  return true;
}
#endif

inline void hex_text(const std::uint8_t* bytes, std::size_t count, char* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: each nibble becomes '0' + n, plus 7 from 10 on ('A' - '9' - 1).
  for (; i + 16 <= count; i += 16, out += 32) {
    __m128i byte = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i low_nibble = _mm_set1_epi8(0x0F);
    __m128i high = _mm_and_si128(_mm_srli_epi16(byte, 4), low_nibble);
    __m128i low = _mm_and_si128(byte, low_nibble);
    auto digits = [](__m128i nibble) {
      __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibble, _mm_set1_epi8(9)), _mm_set1_epi8(7));
      return _mm_add_epi8(_mm_add_epi8(nibble, _mm_set1_epi8('0')), letters);
    };
    __m128i high_digits = digits(high), low_digits = digits(low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(high_digits, low_digits));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16),
                     _mm_unpackhi_epi8(high_digits, low_digits));
  }
#endif
  for (; i < count; ++i, out += 2) std::memcpy(out, detail::hex_pairs[bytes[i]].data(), 2);
}

inline std::size_t HexReader::take_block(std::string_view text, std::uint8_t* out) {
  const std::int64_t base = offset_;
  std::uint8_t* next = out;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    // Clean hex text comes in aligned pairs of digits, many characters at a time.
#if defined(__SSE2__)
    if (pending_ < 0 && i + 16 <= size && sixteen_hex_digits(text.data() + i, next)) {
      next += 8;
      i += 16;
      continue;
    }
#endif
    std::uint32_t four;
    if (pending_ < 0 && i + 8 <= size && eight_hex_digits(load_eight(text.data() + i), four)) {
      for (int k = 0; k < 4; ++k) next[k] = std::uint8_t(four >> (8 * k));
      next += 4;
      i += 8;
      continue;
    }
    std::uint8_t high = detail::char_class[static_cast<std::uint8_t>(text[i])];
    if (pending_ < 0 && high < 16 && i + 1 < size) {
      std::uint8_t low = detail::char_class[static_cast<std::uint8_t>(text[i + 1])];
      if (low < 16) {
        *next++ = std::uint8_t(high * 16 + low);
        i += 2;
        continue;
      }
    }
    offset_ = base + std::int64_t(i);
    if (take(text[i], *next)) ++next;
    ++i;
  }
  offset_ = base + std::int64_t(size);
  return std::size_t(next - out);
}

inline bool HexReader::finish(std::uint8_t& byte) {
  if (pending_ < 0) return false;
  byte = single_value(char(pending_));
  pending_ = -1;
  return true;
}

inline Event ByteHistory::take(std::int8_t byte) {
  if (byte == line_feed) {
    if (h1_ != carriage_return) return Event::lone_line_feed;
    h1_ = h2_;
    h2_ = h3_;
    return Event::none;
  }
  if (byte == record_end) return Event::record;
  h3_ = h2_;
  h2_ = h1_;
  h1_ = byte;
  return Event::none;
}

}  // namespace capture
