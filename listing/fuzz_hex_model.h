// A plain model of Intel HEX files for the fuzz targets, written the slow and obvious way:
// every line cut into bytes, every byte of memory in a map. It says what the listing
// tools must make of a file: a HEX file or a listing, refused at which line and why, or
// which bytes of program memory.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace listing::hex_model {

// Why a line is no record, or "" for a record.
inline std::string line_fault(const std::string& line, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (line.find_first_not_of(" \r") == std::string::npos) return "blank";
  if (line[0] != ':') return "colon";
  for (std::size_t i = 1; i < line.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(line[i]))) return "digit";
  if ((line.size() - 1) % 2 != 0) return "odd";
  for (std::size_t i = 1; i < line.size(); i += 2)
    bytes.push_back(std::uint8_t(std::stoi(line.substr(i, 2), nullptr, 16)));
  if (bytes.size() < 5) return "short";
  if (bytes[0] + 5u != bytes.size()) return "count";
  unsigned sum = 0;
  for (std::uint8_t byte : bytes) sum += byte;
  if (sum % 256 != 0) return "checksum";
  return "";
}

inline bool is_record(const std::string& line) {
  std::vector<std::uint8_t> bytes;
  return line_fault(line, bytes).empty();
}

// What a whole file gives.
struct Outcome {
  std::int64_t refused_at = -1;  // -1: read; 0: no end-of-file record; else the line
  std::string fault;             // the kind of refusal, as line_fault names it, or more
  std::map<std::uint64_t, std::uint8_t> memory;
};

inline Outcome read_file(const std::vector<std::string>& lines) {
  Outcome outcome;
  std::int64_t end_line = 0;
  std::uint64_t base = 0;
  auto refuse = [&outcome](std::int64_t at, std::string fault) {
    outcome.refused_at = at;
    outcome.fault = std::move(fault);
    return outcome;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::int64_t number = std::int64_t(i) + 1;
    std::vector<std::uint8_t> bytes;
    std::string fault = line_fault(lines[i], bytes);
    if (end_line != 0) {
      if (fault == "blank") continue;
      return refuse(number, "after end");
    }
    if (!fault.empty()) return refuse(number, fault);
    unsigned type = bytes[3], count = bytes[0];
    unsigned offset = unsigned(bytes[1]) * 256 + bytes[2];
    if (type > 5) return refuse(number, "type");
    const unsigned lengths[] = {count, 0, 2, 4, 2, 4};
    if (count != lengths[type]) return refuse(number, "length");
    if (type == 0) {
      for (unsigned k = 0; k < count; ++k) {
        std::uint64_t address = base + offset + k;
        auto known = outcome.memory.find(address);
        if (known != outcome.memory.end() && known->second != bytes[4 + k])
          return refuse(number, "conflict");
        outcome.memory[address] = bytes[4 + k];
      }
    } else if (type == 1) {
      end_line = number;
    } else if (type == 2) {
      base = (unsigned(bytes[4]) * 256 + bytes[5]) * 16ull;
    } else if (type == 4) {
      base = (unsigned(bytes[4]) * 256 + bytes[5]) * 65536ull;
    }
  }
  if (end_line == 0) return refuse(0, "no end");
  return outcome;
}

// A word in the text of each kind of refusal.
inline std::string word_of(const std::string& fault) {
  const std::map<std::string, std::string> words = {
      {"blank", "the line"},        {"colon", "does not begin"},    {"digit", "hexadecimal digit"},
      {"odd", "odd number"},        {"short", "fewer than"},        {"count", "byte count"},
      {"checksum", "checksum"},     {"type", "is none of"},         {"length", "data bytes, not"},
      {"after end", "follows the"}, {"conflict", "gives the byte"}, {"no end", "ends without"},
  };
  return words.at(fault);
}

// Program memory as the listing shows it: up to the last word the file fills, erased
// flash (0xFF) where it fills nothing.
inline std::vector<std::uint8_t> program_memory(const Outcome& outcome) {
  std::vector<std::uint8_t> program;
  for (const auto& [address, value] : outcome.memory) {
    if (address >= 0x8000) break;
    if (program.size() <= address) program.resize((address | 1) + 1, 0xFF);
    program[address] = value;
  }
  return program;
}

// Bytes at 0x8000 and above that the tools say they leave out: all but the configuration
// space (ID locations, configuration words) and data EEPROM.
inline std::uint64_t bytes_beyond(const Outcome& outcome) {
  std::uint64_t count = 0;
  for (const auto& [address, value] : outcome.memory) {
    bool quiet =
        (address >= 0x200000 && address < 0x400000) || (address >= 0xF00000 && address < 0x1000000);
    if (address >= 0x8000 && !quiet) ++count;
  }
  return count;
}

}  // namespace listing::hex_model
