// Intel HEX files for the listing tests, made and read the plain way, apart from the
// reader under test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace listing::testing {

/// One record with its count and checksum worked out, without a line end.
inline std::string hex_record(unsigned address, unsigned type, std::vector<unsigned> data = {}) {
  std::vector<unsigned> bytes = {unsigned(data.size()), address >> 8 & 0xFF, address & 0xFF, type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (unsigned byte : bytes) sum += byte;
  bytes.push_back((256 - sum % 256) % 256);
  std::string line = ":";
  char digits[3];
  for (unsigned byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte & 0xFF);
    line += digits;
  }
  return line;
}

/// A HEX file holding `bytes` from address 0, sixteen to a record, with LF line ends.
inline std::string intel_hex_text(const std::vector<std::uint8_t>& bytes) {
  std::string text = hex_record(0, 4, {0, 0}) + "\n";
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    std::vector<unsigned> data(bytes.begin() + std::ptrdiff_t(at),
                               bytes.begin() + std::ptrdiff_t(std::min(at + 16, bytes.size())));
    text += hex_record(unsigned(at), 0, data) + "\n";
  }
  return text + ":00000001FF\n";
}

/// The little-endian bytes of words.
inline std::vector<std::uint8_t> bytes_of(const std::vector<std::uint16_t>& words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t word : words) {
    bytes.push_back(std::uint8_t(word & 0xFF));
    bytes.push_back(std::uint8_t(word >> 8));
  }
  return bytes;
}

/// The bytes that the data records of a HEX file from gpasm (data and extended linear
/// address records) put at each address.
inline std::map<std::uint32_t, std::uint8_t> hex_file_memory(const std::string& hex) {
  std::map<std::uint32_t, std::uint8_t> bytes;
  std::uint32_t base = 0;
  std::istringstream lines(hex);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 11 || line[0] != ':') continue;
    auto value = [&line](std::size_t at, std::size_t digits) {
      return std::uint32_t(std::stoul(line.substr(at, digits), nullptr, 16));
    };
    std::uint32_t count = value(1, 2), offset = value(3, 4), type = value(7, 2);
    if (type == 4) base = value(9, 4) << 16;
    if (type != 0) continue;
    for (std::uint32_t i = 0; i < count; ++i)
      bytes[base + offset + i] = std::uint8_t(value(9 + 2 * i, 2));
  }
  return bytes;
}

/// The program memory that a HEX file from gpasm fills, as the chip holds it: from
/// address 0 to the last word filled, with erased flash (0xFF) in the gaps. Bytes at
/// 0x8000 and above are left out.
inline std::vector<std::uint8_t> flash_image(const std::string& hex) {
  std::vector<std::uint8_t> image;
  for (const auto& [address, value] : hex_file_memory(hex)) {
    if (address >= 0x8000) break;
    if (image.size() <= address) image.resize((address | 1) + 1, 0xFF);
    image[address] = value;
  }
  return image;
}

}  // namespace listing::testing
