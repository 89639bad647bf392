// The byte logic of the capture converters: hex pairs for dumpflip in both directions,
// and the byte history of capsheet. Their output names are the kit's (kit::output_name).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace capture {

// ---------------------------------------------------------------------------------
// dumpflip

/// True when the name ends in "_": the file is hex text to be turned back into bytes.
bool is_hex_text_name(std::string_view name);

/// The two upper-case hex digits of a byte, high nibble first ("05", "FF").
std::string_view hex_pair(std::uint8_t byte);

/// Writes the hex text of `count` bytes (2 * count characters) to `out`.
void hex_text(const std::uint8_t* bytes, std::size_t count, char* out);

/// The byte that a pair of characters spells: hex digits of either case are read from the
/// left until the first other character; no digit at all gives 0 ("4G" is 0x04, "G4" 0).
std::uint8_t pair_value(char first, char second);

/// The byte of a single character left over at the end of a text of odd length.
std::uint8_t single_value(char only);

/// Turns hex text back into bytes, one character at a time. Blank, tab, CR and LF are
/// skipped, so a dump with line ends restores byte for byte; every other character is
/// paired with the next one. Characters that are neither hex digits nor white space are
/// counted, with the offset of the first, for the tool to report.
class HexReader {
 public:
  /// Takes the character at the next offset of the text; returns true and sets `byte`
  /// when it completes a pair.
  bool take(char c, std::uint8_t& byte);

  /// Takes a block of the text, as take() for each of its characters; writes the bytes
  /// that it completes to `out` (room for half the block, rounded up) and returns how many.
  std::size_t take_block(std::string_view text, std::uint8_t* out);

  /// Ends the text: returns true and sets `byte` when one character was left unpaired.
  bool finish(std::uint8_t& byte);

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
  Event take(std::int8_t byte);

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

}  // namespace capture
