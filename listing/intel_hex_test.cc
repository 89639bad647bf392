// Intel HEX files read into program memory: what a record is, the images that records
// give (gaps, any order, 64 KiB boundaries, memory beyond program memory), and every
// reason a file is refused, with the line it is refused at.

#include "listing/intel_hex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "listing/hex_test_support.h"

namespace listing {
namespace {

using testing::hex_record;

// The end-of-file record: count 00, address 0000 and type 01 sum to 0x01, so the checksum is (256
// - 1) % 256 = 0xFF.
const std::string eof = ":00000001FF";

// Every line, the last one included, gets an LF after it. read_intel_hex stops once its start
// passes the text's end, so a trailing LF leaves no empty line to be refused.
std::string lines(std::initializer_list<std::string> each) {
  std::string text;
  for (const std::string& line : each) text += line + "\n";
  return text;
}

// is_hex_record checks only a record's shape: the colon, the digit pairs, the count and the
// checksum. Its type is checked later, by take_line, so type 07 still counts here. A CR left at
// the line's end, a blank or a leading space makes the line no record.
TEST(IntelHex, WhatIsARecord) {
  // One line and whether is_hex_record must accept it.
  struct Case {
    std::string line;
    bool is_record;
  } cases[] = {
      {eof, true},
      {":00000001ff", true},
      {":020000040000FA", true},
      {":020000040000fa", true},
      {hex_record(0x1234, 0, {0xDE, 0xAD, 0xBE, 0xEF}), true},
      // An unknown type is still a record: the file is then refused for its type.
      {hex_record(0, 7), true},
      {":00000001FE", false},  // checksum
      {":0000001FF", false},   // an odd number of digits
      {":01000001FF", false},  // a count of 1 with no data byte
      {":00000001", false},    // shorter than any record
      {":", false},
      {"", false},
      {"00000001FF", false},
      {" :00000001FF", false},
      {":00000001FF ", false},
      {":00000001FF\r", false},
      {":00000001FG", false},
      {":000000 01FF", false},
  };
  // The line is streamed on failure to name the case, since the cases have no labels.
  for (const Case& c : cases) EXPECT_EQ(is_hex_record(c.line), c.is_record) << c.line;
}

// The image as hexadecimal text, two digits a byte.
std::string dump(const std::vector<std::uint8_t>& bytes) {
  // Upper-case digits, two to a byte, so an image reads the way the expected strings are written:
  // byte 0x12 followed by erased flash dumps as "12FF".
  std::string text;
  char digits[3];
  for (std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    text += digits;
  }
  return text;
}

// Each text must be read without refusal. Example, "a byte at an odd address": the byte at 3 sets
// bit 3 of chunk 0, and 16 - countl_zero(0x0008) = 4 gives an even end of 4. The image is
// therefore three 0xFF bytes, then 0x12.
TEST(IntelHex, Images) {
  struct Case {
    const char* what;
    std::string text;
    // Blanks are erased before comparing, so a space may group the bytes for reading.
    std::string program;  // as dump() writes it
    // Filled bytes at 0x8000 and above, outside the silently dropped ranges. Example, "an extended
    // segment address counts in 16 bytes": 0x0800 << 4 = 0x8000, so {1, 2} count 2. Then 0x0001 <<
    // 4 = 0x10 puts 9 at 0x10, and the end 0x11 rounds up to 0x12.
    std::uint64_t bytes_beyond;
  } cases[] = {
      {"only the end", lines({eof}), "", 0},
      {"two words", lines({hex_record(0, 0, {0x12, 0xEF, 0x00, 0xF0}), eof}), "12EF00F0", 0},
      {"lower-case digits, and no line end after the last line", ":0200000012effd\n:00000001ff",
       "12EF", 0},
      {"one byte: its word ends in erased flash", lines({hex_record(0, 0, {0x12}), eof}), "12FF",
       0},
      {"a byte at an odd address", lines({hex_record(3, 0, {0x12}), eof}), "FFFFFF12", 0},
      {"a gap between vectors", lines({hex_record(0, 0, {1, 2}), hex_record(8, 0, {3, 4}), eof}),
       "0102FFFFFFFFFFFF0304", 0},
      {"any order, and a byte given twice with the same value",
       lines({hex_record(4, 0, {5, 6}), hex_record(0, 0, {1, 2, 3}), hex_record(2, 0, {3, 4, 5}),
              eof}),
       "0102030405 06", 0},
      {"an empty data record", lines({hex_record(0x40, 0), hex_record(0, 0, {1, 2}), eof}), "0102",
       0},
      {"start addresses are ignored",
       lines({hex_record(0, 3, {0, 0, 1, 0}), hex_record(0, 5, {0, 0, 0, 8}),
              hex_record(0, 0, {7, 8}), eof}),
       "0708", 0},
      {"blanks and empty lines after the end", eof + "\n\n   \n \r\n", "", 0},
      {"ID locations, configuration words and data EEPROM are left out silently",
       lines({hex_record(0, 4, {0x00, 0x20}), hex_record(0, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
              hex_record(0, 4, {0x00, 0x30}), hex_record(0, 0, {0x24, 0x0E, 0x3F, 0x1E}),
              hex_record(0, 4, {0x00, 0xF0}), hex_record(0, 0, {0x55, 0xAA}),
              hex_record(0, 4, {0, 0}), hex_record(0, 0, {0xFF, 0xFF}), eof}),
       "FFFF", 0},
      {"bytes beyond program memory are counted once each, not listed",
       lines({hex_record(0x7FFE, 0, {0x12, 0x00, 0xAA, 0xBB}), hex_record(0x8000, 0, {0xAA}),
              hex_record(0, 4, {0x00, 0x1F}), hex_record(0xFFFF, 0, {1}), eof}),
       std::string(2 * 0x7FFE, 'F') + "1200", 3},
      {"a record runs on into the next 64 KiB",
       lines({hex_record(0xFFFE, 0, {1, 2, 3, 4}), hex_record(0, 4, {0x00, 0x01}),
              hex_record(0x0000, 0, {3}), eof}),
       "", 4},
      {"an extended segment address counts in 16 bytes",
       lines({hex_record(0, 2, {0x08, 0x00}), hex_record(0, 0, {1, 2}),
              hex_record(0, 2, {0x00, 0x01}), hex_record(0, 0, {9}), eof}),
       "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF09FF", 2},
      {"an extended segment address into program memory",
       lines({hex_record(0, 2, {0x07, 0xFF}), hex_record(0x000E, 0, {1, 2, 3, 4}), eof}),
       std::string(2 * 0x7FFE, 'F') + "0102", 2},
      {"a record runs on across 64 KiB after a segment address too",
       lines({hex_record(0, 2, {0x00, 0x01}), hex_record(0xFFFE, 0, {5, 6, 7}), eof}), "", 3},
      {"addresses past four gigabytes",
       lines({hex_record(0, 4, {0xFF, 0xFF}), hex_record(0xFFFF, 0, {1, 2}), eof}), "", 2},
  };
  // Not const, because the erase below changes each case's expected text.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // std::erase drops every space, so "0102030405 06" compares as twelve digits.
    std::erase(c.program, ' ');
    FlashImage image;
    HexRefusal refusal;
    // An ASSERT returns from the whole test, so a refused case ends the rest of the loop. The
    // refusal's line and reason are shown.
    ASSERT_TRUE(read_intel_hex(c.text, image, refusal)) << refusal.line << ": " << refusal.reason;
    // Compared as text, so a gap of the wrong size shows up as a length mismatch in the output.
    EXPECT_EQ(dump(image.program), c.program);
    EXPECT_EQ(image.bytes_beyond, c.bytes_beyond);
  }
}

TEST(IntelHex, Refusals) {
  struct Case {
    std::string text;
    // Counted from 1 as take_line numbers lines; finish() resets it to 0 for the missing-end
    // reason.
    std::int64_t line;
    std::string reason;
  } cases[] = {
      {lines({":00000001FE"}), 1, "its checksum is 0xFE, but its bytes call for 0xFF"},
      {lines({hex_record(0, 0, {1, 2}), ":0200000001020A", eof}), 2,
       "its checksum is 0x0A, but its bytes call for 0xFB"},
      {lines({":0000001FF"}), 1, "it holds an odd number of hexadecimal digits (9)"},
      {lines({":01000001FF", eof}), 1, "its byte count is 1, but it holds 0 data bytes"},
      {lines({":030000000102FA", eof}), 1, "its byte count is 3, but it holds 2 data bytes"},
      {lines({":00000001"}), 1, "it holds 4 bytes, fewer than the 5 of the shortest record"},
      {lines({eof.substr(0, 10) + "G"}), 1, "\"G\" in column 11 is not a hexadecimal digit"},
      {lines({hex_record(0, 0, {1}), ":0100000001\t", eof}), 2,
       "the byte 0x09 in column 12 is not a hexadecimal digit"},
      {lines({hex_record(0, 0, {1}), ":01 00000001FE", eof}), 2,
       "a blank in column 4 is not a hexadecimal digit"},
      {lines({hex_record(0, 0, {1}),
              ":01000000\xe9"
              "1FE",
              eof}),
       2, "the byte 0xE9 in column 10 is not a hexadecimal digit"},
      {lines({hex_record(0, 0, {1}), "00000001FF"}), 2, "it does not begin with \":\""},
      {lines({hex_record(0, 0, {1}), eof + " "}), 2,
       "a blank in column 12 is not a hexadecimal digit"},
      {lines({hex_record(0, 0, {1}), "", eof}), 2, "the line is empty"},
      {lines({hex_record(0, 0, {1}), "  ", eof}), 2, "the line holds only blanks"},
      {lines({hex_record(0, 0, {1}), hex_record(0, 6), eof}), 2, "its type 06 is none of 00 to 05"},
      {lines({hex_record(0, 0xFF, {1, 2}), eof}), 1, "its type FF is none of 00 to 05"},
      {lines({hex_record(0, 2, {0x10}), eof}), 1,
       "an extended segment address record (02) holds 2 data bytes, not 1"},
      {lines({hex_record(0, 4, {0, 0, 1}), eof}), 1,
       "an extended linear address record (04) holds 2 data bytes, not 3"},
      {lines({hex_record(0, 1, {0})}), 1, "an end-of-file record (01) holds 0 data bytes, not 1"},
      {lines({hex_record(0, 5, {0, 0})}), 1,
       "a start linear address record (05) holds 4 data bytes, not 2"},
      {lines({hex_record(0, 0, {1}), eof, hex_record(2, 0, {2})}), 3,
       "it follows the end-of-file record of line 2"},
      {lines({eof, "", eof}), 3, "it follows the end-of-file record of line 1"},
      {lines({eof, " x"}), 2, "it follows the end-of-file record of line 1"},
      {lines({hex_record(0, 0, {0x12, 0x34}), hex_record(4, 0, {1}), hex_record(0, 0, {0x12, 0x35}),
              eof}),
       3, "it gives the byte at 0x0001 the value 0x35 after 0x34"},
      {lines({hex_record(0, 4, {0x00, 0x30}), hex_record(1, 0, {0x0E}), hex_record(0, 4, {0, 0}),
              hex_record(0, 0, {1}), hex_record(0, 4, {0x00, 0x30}), hex_record(0, 0, {0x24, 0x0F}),
              eof}),
       6, "it gives the byte at 0x300001 the value 0x0F after 0x0E"},
      {lines({hex_record(0, 0, {1})}), 0, "ends without its end-of-file record"},
      {"", 0, "ends without its end-of-file record"},
      // The first fault in the file is the one told.
      {lines({hex_record(0, 0, {1}), ":0100000002FE", ":zz"}), 2,
       "its checksum is 0xFE, but its bytes call for 0xFD"},
  };
  // Only the first refusal is kept, since take_line returns at once once refused. A case whose
  // later lines are also broken still reports its first fault.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FlashImage image;
    HexRefusal refusal;
    // A text that reads stops the whole test here, before its line and reason are compared.
    ASSERT_FALSE(read_intel_hex(c.text, image, refusal));
    EXPECT_EQ(refusal.line, c.line);
    EXPECT_EQ(refusal.reason, c.reason);
  }
}

// After a refusal the reader takes nothing more, a valid end included.
TEST(IntelHex, StaysRefused) {
  // Lines are fed one at a time, without read_intel_hex, to see the state after a refusal.
  IntelHexReader reader;
  EXPECT_TRUE(reader.take_line(hex_record(0, 0, {1})));
  EXPECT_FALSE(reader.take_line("x"));
  EXPECT_FALSE(reader.take_line(eof));
  // finish() returns false on the earlier refusal instead of replacing it with the missing-end
  // reason, which would have set the line to 0.
  EXPECT_FALSE(reader.finish());
  EXPECT_EQ(reader.refusal().line, 2);
}

}  // namespace
}  // namespace listing
