#include "capture/capture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kit/console.h"

namespace capture {
namespace detail {

// Character classes for hex text: 0-15 a digit's value, then white space, then the rest.
constexpr std::uint8_t white = 16;
constexpr std::uint8_t strange = 17;

constexpr char upper_digits[] = "0123456789ABCDEF";

const std::array<std::uint8_t, 256> char_class = [] {
  std::array<std::uint8_t, 256> classes{};
  classes.fill(strange);
  for (int i = 0; i < 10; ++i) classes['0' + i] = std::uint8_t(i);
  for (int i = 0; i < 6; ++i) {
    classes['A' + i] = std::uint8_t(10 + i);
    classes['a' + i] = std::uint8_t(10 + i);
  }
  for (char c : {' ', '\t', '\r', '\n'}) classes[std::uint8_t(c)] = white;
  return classes;
}();

const std::array<std::array<char, 2>, 256> hex_pairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (int byte = 0; byte < 256; ++byte)
    pairs[byte] = {upper_digits[byte >> 4], upper_digits[byte & 15]};
  return pairs;
}();

}  // namespace detail

namespace {

// Eight bytes at once, as the machine holds them: the byte at the lowest address is the
// lowest byte of the number.
std::uint64_t load_eight(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

constexpr std::uint64_t each_byte(std::uint8_t value) { return 0x0101010101010101u * value; }

// Eight characters that are all hex digits, as four bytes (the first pair in the lowest
// byte); false when any of them is not a hex digit. Each byte of the word is worked on
// at once with the others: its top bit says whether it is at least a bound.
bool eight_hex_digits(std::uint64_t chars, std::uint32_t& four) {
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
bool sixteen_hex_digits(const char* at, std::uint8_t* eight) {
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

}  // namespace

std::string_view hex_pair(std::uint8_t byte) { return {detail::hex_pairs[byte].data(), 2}; }

std::uint8_t pair_value(char first, char second) {
  std::uint8_t high = detail::char_class[static_cast<std::uint8_t>(first)];
  if (high > 15) return 0;
  std::uint8_t low = detail::char_class[static_cast<std::uint8_t>(second)];
  if (low > 15) return high;
  return std::uint8_t(high * 16 + low);
}

std::uint8_t single_value(char only) { return pair_value(only, '\0'); }

bool HexReader::take(char c, std::uint8_t& byte) {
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

void hex_text(const std::uint8_t* bytes, std::size_t count, char* out) {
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

std::size_t HexReader::take_block(std::string_view text, std::uint8_t* out) {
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

bool HexReader::finish(std::uint8_t& byte) {
  if (pending_ < 0) return false;
  byte = single_value(char(pending_));
  pending_ = -1;
  return true;
}

Event ByteHistory::take(std::int8_t byte) {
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

bool is_hex_text_name(std::string_view name) { return !name.empty() && name.back() == '_'; }

std::string strange_text_report(std::int64_t count, std::int64_t first_offset) {
  std::string offset = std::to_string(first_offset);
  if (count == 1)
    return "Not hex text: 1 character that is neither a hex digit nor white space, at offset " +
           offset;
  return "Not hex text: " + std::to_string(count) +
         " characters that are neither hex digits nor white space, the first at offset " + offset;
}

std::string sheet_line(int value) { return kit::signed_number_text(value) + ";\r\n"; }

SheetLines::SheetLines() {
  for (int value = ByteHistory::lowest_value; value <= ByteHistory::highest_value; ++value) {
    std::string text = sheet_line(value);
    Entry& entry = entries_[std::size_t(value - ByteHistory::lowest_value)];
    std::memcpy(entry.text, text.data(), text.size());
    entry.size = std::uint8_t(text.size());
    // The index spells the record's two bytes, the first low, each with its top bit flipped.
    std::uint8_t first = std::uint8_t(value - ByteHistory::lowest_value) ^ 0x80;
    std::uint8_t second = std::uint8_t((value - ByteHistory::lowest_value) >> 8) ^ 0x80;
    auto is_data = [](std::uint8_t byte) {
      return byte != std::uint8_t(line_feed) && byte != std::uint8_t(record_end);
    };
    entry.plain = is_data(first) && is_data(second);
  }
}

namespace {

#if defined(__SSE2__)
// Bit i tells whether at[i] is 0x0A or 0x3B, for sixteen bytes.
unsigned sixteen_line_feeds_and_record_ends(const std::uint8_t* at) {
  __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i found = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(line_feed)),
                               _mm_cmpeq_epi8(chunk, _mm_set1_epi8(record_end)));
  return unsigned(std::uint16_t(_mm_movemask_epi8(found)));
}
#endif

// Bit i tells whether bytes[i] is 0x0A or 0x3B, for `count` bytes (64 at most).
std::uint64_t line_feeds_and_record_ends(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t mask = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16)
    mask |= std::uint64_t(sixteen_line_feeds_and_record_ends(bytes + i)) << i;
#endif
  for (; i < count; ++i) {
    if (bytes[i] == std::uint8_t(line_feed) || bytes[i] == std::uint8_t(record_end))
      mask |= std::uint64_t(1) << i;
  }
  return mask;
}

// Four bytes at once, the first in the lowest byte of the number.
std::uint32_t load_four(const std::uint8_t* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// The offset of the first 0x0A or 0x3B in bytes[from, size), or size when there is none.
std::size_t next_line_feed_or_record_end(const std::uint8_t* bytes, std::size_t from,
                                         std::size_t size) {
  std::size_t at = from;
#if defined(__SSE2__)
  for (; at + 16 <= size; at += 16) {
    if (unsigned mask = sixteen_line_feeds_and_record_ends(bytes + at))
      return at + std::size_t(std::countr_zero(mask));
  }
#endif
  for (; at < size; ++at) {
    if (bytes[at] == std::uint8_t(line_feed) || bytes[at] == std::uint8_t(record_end)) return at;
  }
  return size;
}

}  // namespace

template <class Record>
void ByteHistory::take_records(const std::uint8_t* bytes, std::size_t size,
                               std::int64_t& lone_line_feeds, Record record) {
  // Meanwhile the history lives in one register: H1 in the lowest byte, H3 in the third.
  std::uint32_t history = std::uint8_t(h1_) | std::uint32_t(std::uint8_t(h2_)) << 8 |
                          std::uint32_t(std::uint8_t(h3_)) << 16;
  // A run of data bytes before `end` shifts in; only its last three can stay. Away from
  // the block's start the three bytes before `end` are at hand, and as many of them as
  // the run holds shift in without a branch.
  auto shift_in = [&](std::size_t run_start, std::size_t end) {
    std::size_t run = std::min<std::size_t>(end - run_start, 3);
    if (end >= 3) {
      std::uint32_t recent = std::uint32_t(bytes[end - 1]) | std::uint32_t(bytes[end - 2]) << 8 |
                             std::uint32_t(bytes[end - 3]) << 16;
      std::uint32_t kept = (std::uint32_t(1) << (8 * run)) - 1;
      history = ((history << (8 * run)) | (recent & kept)) & 0xFFFFFF;
    } else {
      for (std::size_t i = end - run; i < end; ++i) history = (history << 8 | bytes[i]) & 0xFFFFFF;
    }
  };
  std::size_t run_start = 0;
  // The 0x0A and 0x3B bytes are found 64 at a time; the data bytes between them are
  // never looked at one by one.
  for (std::size_t chunk = 0; chunk < size; chunk += 64) {
    std::uint64_t mask =
        line_feeds_and_record_ends(bytes + chunk, std::min<std::size_t>(64, size - chunk));
    for (; mask != 0; mask &= mask - 1) {
      std::size_t special = chunk + std::size_t(std::countr_zero(mask));
      shift_in(run_start, special);
      if (bytes[special] == std::uint8_t(record_end)) [[likely]] {
        record(std::int8_t(history >> 8) + 256 * std::int8_t(history));
      } else if (std::int8_t(history) == carriage_return) {
        history = (history >> 8) | (history & 0xFF0000);
      } else {
        ++lone_line_feeds;
      }
      run_start = special + 1;
    }
  }
  shift_in(run_start, size);
  h1_ = std::int8_t(history);
  h2_ = std::int8_t(history >> 8);
  h3_ = std::int8_t(history >> 16);
}

std::size_t ByteHistory::take_block(const std::uint8_t* bytes, std::size_t size,
                                    std::int32_t* values, std::int64_t& lone_line_feeds) {
  std::int32_t* next_value = values;
  take_records(bytes, size, lone_line_feeds, [&](std::int32_t value) { *next_value++ = value; });
  return std::size_t(next_value - values);
}

char* SheetLines::write(const std::int32_t* values, std::size_t count, char* out) const {
  // Every line is copied as its whole 16-byte slot; the next one starts where it ends.
  for (std::size_t k = 0; k < count; ++k) {
    const Entry& entry = entries_[std::size_t(values[k] - ByteHistory::lowest_value)];
    std::memcpy(out, &entry, sizeof entry);
    out += entry.size;
  }
  return out;
}

char* SheetLines::convert(ByteHistory& history, const std::uint8_t* bytes, std::size_t size,
                          char* out, std::int64_t& lone_line_feeds) const {
  // The history lives in one register meanwhile: H1 in the lowest byte, H3 in the third.
  std::uint32_t held = std::uint8_t(history.h1_) | std::uint32_t(std::uint8_t(history.h2_)) << 8 |
                       std::uint32_t(std::uint8_t(history.h3_)) << 16;
  auto put_line = [&](const Entry& entry) {
    std::memcpy(out, &entry, sizeof entry);
    out += entry.size;
  };
  std::size_t at = 0;
  while (at < size) {
    // Most of a capture is records of exactly two plain data bytes and ";", and CR LF
    // pairs between them. Such records are taken two at a time from eight bytes read at
    // once, and the history is only set from the last two when the run ends.
    std::size_t run_start = at;
    for (; at + 8 <= size; at += 6) {
      std::uint64_t word = load_eight(reinterpret_cast<const char*>(bytes + at));
      constexpr std::uint64_t ends = std::uint64_t(std::uint8_t(record_end)) << 16 |
                                     std::uint64_t(std::uint8_t(record_end)) << 40;
      if ((word & (std::uint64_t(0xFF) << 16 | std::uint64_t(0xFF) << 40)) != ends) break;
      const Entry& first = entries_[(word & 0xFFFF) ^ 0x8080];
      const Entry& second = entries_[((word >> 24) & 0xFFFF) ^ 0x8080];
      if (!(first.plain & second.plain)) break;
      put_line(first);
      put_line(second);
    }
    if (at != run_start) {
      // H1 and H2 are the second record's bytes, H3 the first record's second byte.
      held = std::uint32_t(bytes[at - 2]) | std::uint32_t(bytes[at - 3]) << 8 |
             std::uint32_t(bytes[at - 5]) << 16;
    }
    // One such record, or a CR LF pair, four bytes read at once.
    if (at + 4 <= size) {
      std::uint32_t word = load_four(bytes + at);
      const Entry& entry = entries_[(word & 0xFFFF) ^ 0x8080];
      if (((word >> 16) & 0xFF) == std::uint8_t(record_end) && entry.plain) [[likely]] {
        put_line(entry);
        // The first byte becomes H2, the second H1, and the old H1 moves to H3.
        held = (held & 0xFF) << 16 | (word & 0xFF) << 8 | ((word >> 8) & 0xFF);
        at += 3;
        continue;
      }
      if ((word & 0xFFFF) == (std::uint32_t(line_feed) << 8 | std::uint32_t(carriage_return))) {
        // The CR comes in and the LF drops it again: only H2 is left in H3 as well.
        held = (held & 0xFFFF) | (held & 0xFF00) << 8;
        at += 2;
        continue;
      }
    }
    // Anything else: the data bytes up to the next 0x0A or 0x3B shift in (only their
    // last three can stay), and that byte takes its effect.
    std::size_t special = next_line_feed_or_record_end(bytes, at, size);
    for (std::size_t i = special - std::min<std::size_t>(special - at, 3); i < special; ++i)
      held = (held << 8 | bytes[i]) & 0xFFFFFF;
    if (special == size) break;
    if (bytes[special] == std::uint8_t(record_end)) {
      put_line(entries_[(((held >> 8) & 0xFF) | (held & 0xFF) << 8) ^ 0x8080]);
    } else if (std::int8_t(held) == carriage_return) {
      held = (held >> 8) | (held & 0xFF0000);
    } else {
      ++lone_line_feeds;
    }
    at = special + 1;
  }
  history.h1_ = std::int8_t(held);
  history.h2_ = std::int8_t(held >> 8);
  history.h3_ = std::int8_t(held >> 16);
  return out;
}

}  // namespace capture
