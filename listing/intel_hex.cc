// The records of an Intel HEX file, checked one line at a time, and the bytes they give
// kept sparsely: a file may put a few bytes anywhere in four gigabytes (configuration
// words at 0x300000, data EEPROM at 0xF00000), and each must keep the one value it was
// given.

#include "listing/intel_hex.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "kit/text.h"

namespace listing {
namespace {

enum RecordType : std::uint8_t {
  data = 0x00,
  end_of_file = 0x01,
  extended_segment_address = 0x02,
  start_segment_address = 0x03,
  extended_linear_address = 0x04,
  start_linear_address = 0x05,
};

// The longest record: 255 data bytes after count, address and type, then the checksum.
constexpr std::size_t longest_record = 255 + 5;
constexpr std::size_t shortest_record = 5;

std::string hex_text(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

bool blank_line(std::string_view line) {
  return line.find_first_not_of(" \r") == std::string_view::npos;
}

// What a character that is not a hexadecimal digit is called in a reason.
std::string character_name(char c) {
  auto code = static_cast<unsigned char>(c);
  if (code == ' ') return "a blank";
  if (code > ' ' && code < 127) return std::string("\"") + c + "\"";
  return "the byte 0x" + hex_text(code, 2);
}

struct Record {
  std::uint8_t bytes[longest_record];
  std::size_t size = 0;  // all bytes, count to checksum
  std::uint8_t count() const { return bytes[0]; }
  std::uint16_t offset() const { return std::uint16_t(bytes[1] << 8 | bytes[2]); }
  std::uint8_t type() const { return bytes[3]; }
  const std::uint8_t* data() const { return bytes + 4; }
};

// Reads one line as a record; an empty text, or why the line is none.
std::string parse_record(std::string_view line, Record& record) {
  if (line.empty()) return "the line is empty";
  if (blank_line(line)) return "the line holds only blanks";
  if (line[0] != ':') return "it does not begin with \":\"";
  std::size_t digits = kit::radix_digits(line.substr(1), 16).count;
  if (1 + digits < line.size())
    return character_name(line[1 + digits]) + " in column " + std::to_string(digits + 2) +
           " is not a hexadecimal digit";
  if (digits % 2 != 0)
    return "it holds an odd number of hexadecimal digits (" + std::to_string(digits) + ")";
  std::size_t size = digits / 2;
  if (size < shortest_record)
    return "it holds " + std::to_string(size) + " bytes, fewer than the " +
           std::to_string(shortest_record) + " of the shortest record";
  auto byte_at = [&line](std::size_t i) {
    return std::uint8_t(kit::radix_digits(line.substr(1 + 2 * i, 2), 16).value);
  };
  std::size_t count = byte_at(0);
  if (count + shortest_record != size)
    return "its byte count is " + std::to_string(count) + ", but it holds " +
           std::to_string(size - shortest_record) + " data bytes";
  record.size = size;
  unsigned sum = 0;
  for (std::size_t i = 0; i < size; ++i) {
    record.bytes[i] = byte_at(i);
    sum += record.bytes[i];
  }
  if (sum % 256 != 0) {
    unsigned wanted = (256 - (sum - record.bytes[size - 1]) % 256) % 256;
    return "its checksum is 0x" + hex_text(record.bytes[size - 1], 2) +
           ", but its bytes call for 0x" + hex_text(wanted, 2);
  }
  return {};
}

// The data bytes each known type has, and what it is called; types above 05 are unknown.
struct TypeRule {
  std::size_t count;
  const char* name;
};
constexpr TypeRule type_rules[] = {
    {0, "a data record"},
    {0, "an end-of-file record"},
    {2, "an extended segment address record"},
    {4, "a start segment address record"},
    {2, "an extended linear address record"},
    {4, "a start linear address record"},
};

// Not listed and not told: ID locations, configuration words and the device ID (the
// configuration space from 0x200000), and data EEPROM, which HEX files place at 0xF00000.
bool left_out_silently(std::uint64_t address) {
  return (address >= 0x200000 && address < 0x400000) ||
         (address >= 0xF00000 && address < 0x1000000);
}

}  // namespace

bool is_hex_record(std::string_view line) {
  Record record;
  return parse_record(line, record).empty();
}

bool IntelHexReader::refuse(std::string reason) {
  refused_ = true;
  refusal_ = {line_number_, std::move(reason)};
  return false;
}

bool IntelHexReader::store(std::uint64_t address, std::uint8_t value) {
  Chunk& chunk = chunks_[address / 16];
  unsigned bit = 1u << (address % 16);
  std::uint8_t& kept = chunk.value[address % 16];
  if (chunk.filled & bit) {
    if (kept == value) return true;
    return refuse("it gives the byte at 0x" + hex_text(address, 4) + " the value 0x" +
                  hex_text(value, 2) + " after 0x" + hex_text(kept, 2));
  }
  chunk.filled = std::uint16_t(chunk.filled | bit);
  kept = value;
  return true;
}

bool IntelHexReader::take_line(std::string_view line) {
  if (refused_) return false;
  ++line_number_;
  if (end_line_ != 0) {
    if (blank_line(line)) return true;
    return refuse("it follows the end-of-file record of line " + std::to_string(end_line_));
  }
  Record record;
  if (std::string problem = parse_record(line, record); !problem.empty())
    return refuse(std::move(problem));
  if (record.type() >= std::size(type_rules))
    return refuse("its type " + hex_text(record.type(), 2) + " is none of 00 to 05");
  const TypeRule& rule = type_rules[record.type()];
  if (record.type() != data && record.count() != rule.count)
    return refuse(std::string(rule.name) + " (" + hex_text(record.type(), 2) + ") holds " +
                  std::to_string(rule.count) + " data bytes, not " +
                  std::to_string(record.count()));
  const std::uint8_t* bytes = record.data();
  switch (record.type()) {
    case data:
      // A record runs on into the next 64 KiB rather than wrapping within its own.
      for (std::size_t i = 0; i < record.count(); ++i) {
        if (!store(base_ + record.offset() + i, bytes[i])) return false;
      }
      break;
    case end_of_file:
      end_line_ = line_number_;
      break;
    case extended_segment_address:
      base_ = std::uint64_t(bytes[0] << 8 | bytes[1]) << 4;
      break;
    case extended_linear_address:
      base_ = std::uint64_t(bytes[0] << 8 | bytes[1]) << 16;
      break;
    default:
      break;  // a start address says nothing about the memory's content
  }
  return true;
}

bool IntelHexReader::finish() {
  if (refused_) return false;
  if (end_line_ == 0) {
    line_number_ = 0;
    return refuse("ends without its end-of-file record");
  }
  return true;
}

FlashImage IntelHexReader::image() const {
  FlashImage image;
  std::uint64_t end = 0;  // one past the last byte filled in program memory
  for (const auto& [key, chunk] : chunks_) {
    std::uint64_t address = key * 16;
    if (address < program_memory_end) {
      end = std::max<std::uint64_t>(end, address + 16 - unsigned(std::countl_zero(chunk.filled)));
    } else if (!left_out_silently(address)) {
      image.bytes_beyond += unsigned(std::popcount(chunk.filled));
    }
  }
  // Whole words: the byte beside the last one filled is erased flash.
  image.program.assign(std::size_t(end + end % 2), 0xFF);
  for (const auto& [key, chunk] : chunks_) {
    std::uint64_t address = key * 16;
    if (address >= program_memory_end) continue;
    for (unsigned i = 0; i < 16; ++i) {
      if (chunk.filled & (1u << i)) image.program[std::size_t(address + i)] = chunk.value[i];
    }
  }
  return image;
}

bool read_intel_hex(std::string_view text, FlashImage& image, HexRefusal& refusal) {
  IntelHexReader reader;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    reader.take_line(text.substr(start, end - start));
    start = end + 1;
  }
  if (!reader.finish()) {
    refusal = reader.refusal();
    return false;
  }
  image = reader.image();
  return true;
}

}  // namespace listing
