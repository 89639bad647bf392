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

// Output names overwrite the end of the input name in place; a name shorter than the
// replacement becomes the replacement.
std::string overwrite_end(std::string_view name, std::string_view end) {
  if (name.size() < end.size()) return std::string(end);
  std::string result(name.substr(0, name.size() - end.size()));
  result += end;
  return result;
}

}  // namespace

bool is_hex_text_name(std::string_view name) { return !name.empty() && name.back() == '_'; }

std::string dump_name(std::string_view name) { return overwrite_end(name, "_"); }

std::string restore_name(std::string_view name) { return overwrite_end(name, "1"); }

std::string strange_text_report(std::int64_t count, std::int64_t first_offset) {
  std::string offset = std::to_string(first_offset);
  if (count == 1)
    return "Not hex text: 1 character that is neither a hex digit nor white space, at offset " +
           offset;
  return "Not hex text: " + std::to_string(count) +
         " characters that are neither hex digits nor white space, the first at offset " + offset;
}

std::string sheet_name(std::string_view name) { return overwrite_end(name, "Txt"); }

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

// Bit i tells whether bytes[i] is 0x0A or 0x3B, for `count` bytes (64 at most).
std::uint64_t line_feeds_and_record_ends(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t mask = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    __m128i found = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(line_feed)),
                                 _mm_cmpeq_epi8(chunk, _mm_set1_epi8(record_end)));
    mask |= std::uint64_t(std::uint16_t(_mm_movemask_epi8(found))) << i;
  }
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
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    __m128i found = _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(line_feed)),
                                 _mm_cmpeq_epi8(chunk, _mm_set1_epi8(record_end)));
    if (int mask = _mm_movemask_epi8(found))
      return at + std::size_t(std::countr_zero(unsigned(mask)));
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
