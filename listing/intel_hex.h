// Intel HEX files as the firmware's build writes them, read into the PIC18F4550's program
// memory. Pure: lines in, an image or the reason for refusing the file out; no file and
// no console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace listing {

/// Byte addresses of the PIC18F4550's program memory (32 KiB) end here.
constexpr std::uint32_t program_memory_end = 0x8000;

/// What a HEX file puts into program memory.
struct FlashImage {
  /// Bytes 0x0000 up to the end of the last word the file fills (an even count); a byte
  /// the file does not fill holds 0xFF, as erased flash does.
  std::vector<std::uint8_t> program;
  /// Bytes the file fills at 0x8000 and above that are not listed: beyond program memory,
  /// and neither ID locations, configuration words nor data EEPROM.
  std::uint64_t bytes_beyond = 0;
};

/// True when `line` is one Intel HEX record: ":" and pairs of hexadecimal digits in either
/// case, at least five bytes, with the byte count matching and the checksum right.
bool is_hex_record(std::string_view line);

/// Why a HEX file is refused: at `line` (counted from 1), or for want of its end-of-file
/// record (line 0).
struct HexRefusal {
  std::int64_t line = 0;
  std::string reason;
};

/// Reads a HEX file line by line: data (00), end of file (01), extended segment (02) and
/// extended linear (04) addresses are followed, start addresses (03, 05) ignored. Records
/// come in any order; a record runs on across 64 KiB boundaries; a byte given twice must
/// keep its value. After the end-of-file record only blanks and CRs may follow.
class IntelHexReader {
 public:
  /// Takes the next line, without its line end. False when the file is refused at this
  /// line or was refused before; refusal() says why.
  bool take_line(std::string_view line);

  /// Ends the file. False when it was refused, or lacks its end-of-file record.
  bool finish();

  const HexRefusal& refusal() const { return refusal_; }

  /// The image, once finish() has returned true.
  FlashImage image() const;

 private:
  // Filled bytes, sixteen to a chunk keyed by address / 16, with a bit for each.
  struct Chunk {
    std::uint8_t value[16];
    std::uint16_t filled = 0;
  };

  bool refuse(std::string reason);
  bool store(std::uint64_t address, std::uint8_t value);

  std::int64_t line_number_ = 0;
  std::int64_t end_line_ = 0;  // the end-of-file record's line, once met
  bool refused_ = false;
  std::uint64_t base_ = 0;  // from the last 02 or 04 record
  HexRefusal refusal_;
  std::unordered_map<std::uint64_t, Chunk> chunks_;
};

/// A whole HEX text, lines separated by LF (a last line end is optional), read with
/// IntelHexReader. True and `image` filled, or false and `refusal` filled.
bool read_intel_hex(std::string_view text, FlashImage& image, HexRefusal& refusal);

}  // namespace listing
