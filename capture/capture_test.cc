/*
 * Unit tests of the converters' byte logic: the hex-text name rule, hex_pair and hex_text,
 * pair_value and single_value, HexReader, ByteHistory and SheetLines. The helpers restore, convert
 * and sheet_text drive one reader, history or line table either a unit at a time or in blocks, as
 * the tools read files. They keep the same object across blocks, so a pair or a record can
 * straddle a block boundary. Most tests run one input in several block sizes and demand what the
 * one-at-a-time path gives. The record_cases table serves both the ByteHistory and the SheetLines
 * tests.
 */
#include "capture/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace capture {
namespace {

// "data_.b-" holds an underscore but ends in "-", and "_data.bin" starts with one: only the last
// character counts, and the empty name has none.
TEST(OutputNames, OnlyATrailingUnderscoreMeansHexText) {
  EXPECT_TRUE(is_hex_text_name("data.bi_"));
  EXPECT_TRUE(is_hex_text_name("___"));
  EXPECT_FALSE(is_hex_text_name("data.bin"));
  EXPECT_FALSE(is_hex_text_name("_data.bin"));
  EXPECT_FALSE(is_hex_text_name("data_.b-"));
  EXPECT_FALSE(is_hex_text_name(""));
}

// snprintf with "%02X" is the reference for all 256 bytes.
TEST(HexPair, EveryByteGivesTwoUpperCaseDigits) {
  for (int byte = 0; byte < 256; ++byte) {
    char expected[3];
    std::snprintf(expected, sizeof expected, "%02X", byte);
    EXPECT_EQ(hex_pair(std::uint8_t(byte)), std::string_view(expected, 2)) << byte;
  }
}

// Reading stops at the first character that is not a hex digit. "4G" keeps only the 4 and gives
// 0x04. "G4", " 4", "-1" and "+1" start with a non-digit and give 0, so neither a sign nor a
// leading blank is accepted.
TEST(PairValue, DigitsAreReadFromTheLeftUntilTheFirstOtherCharacter) {
  struct Case {
    char first, second;
    int value;
  } cases[] = {
      {'4', '1', 0x41},  {'f', 'f', 0xFF},  {'F', 'f', 0xFF}, {'0', '0', 0x00}, {'a', '9', 0xA9},
      {'4', 'G', 0x04},  {'G', '4', 0x00},  {' ', '4', 0x00}, {'-', '1', 0x00}, {'+', '1', 0x00},
      {'9', '\0', 0x09}, {'\0', '9', 0x00}, {'g', 'g', 0x00}, {'E', 'e', 0xEE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pair_value(c.first, c.second), c.value) << c.first << c.second;
  // A single left-over digit is its own value, so '7' gives 0x07; a non-digit gives 0.
  EXPECT_EQ(single_value('7'), 0x07);
  EXPECT_EQ(single_value('c'), 0x0C);
  EXPECT_EQ(single_value('x'), 0x00);
}

struct Restored {
  std::string bytes;
  std::int64_t strange_count, first_strange;
};

// Restores a text one character at a time, or in blocks of `block` characters as
// dumpflip reads it.
Restored restore(std::string_view text, std::size_t block = 0) {
  HexReader reader;
  Restored out;
  std::uint8_t byte = 0;
  if (block == 0) {
    for (char c : text)
      if (reader.take(c, byte)) out.bytes += char(byte);
  } else {
    // take_block needs room for half the block rounded up, because a character pending from the
    // previous block can pair with the block's first one. A pending "4" followed by "142"
    // completes "41" and "42", two bytes from three characters, and block / 2 + 1 covers that.
    std::vector<std::uint8_t> bytes(block / 2 + 1);
    // substr clips the last block to what is left of the text.
    for (std::size_t at = 0; at < text.size(); at += block) {
      std::size_t made = reader.take_block(text.substr(at, block), bytes.data());
      out.bytes.append(reinterpret_cast<const char*>(bytes.data()), made);
    }
  }
  // finish comes after every block, so a character that the last block left unpaired still yields
  // its byte.
  if (reader.finish(byte)) out.bytes += char(byte);
  out.strange_count = reader.strange_count();
  out.first_strange = reader.first_strange_offset();
  return out;
}

// Counts from 0 to 70 include the empty case. The first byte is forced to 0xFF and the last to
// 0x09, and the '?' fill shows any position that hex_text leaves unwritten.
TEST(HexText, BlocksOfBytesGiveTheirPairs) {
  std::mt19937 random(17);
  for (std::size_t count = 0; count <= 70; ++count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& b : bytes) b = std::uint8_t(random());
    if (count > 0) bytes[0] = 0xFF, bytes[count - 1] = 0x09;
    std::string expected;
    for (std::uint8_t b : bytes) expected += hex_pair(b);
    std::string text(2 * count, '?');
    hex_text(bytes.data(), count, text.data());
    EXPECT_EQ(text, expected) << count << " bytes";
  }
}

// Only blank, tab, CR and LF are skipped. In "41\v42" the vertical tab pairs with "4" to give 0,
// and the left-over "2" gives 0x02, with one strange character at offset 2. Offsets count every
// character, white space included, so in "41 zz" the first z is at 3. Each case runs one character
// at a time and in blocks of 1, 2, 3 and 64.
TEST(HexReader, RestoresPairsSkipsWhiteSpaceAndCountsStrangeCharacters) {
  using namespace std::string_literals;
  struct Case {
    std::string text, bytes;
    std::int64_t strange_count, first_strange;
  } cases[] = {
      {"", "", 0, -1},
      {"4142", "AB", 0, -1},
      {"ff00", "\xFF\x00"s, 0, -1},
      {"0a0D", "\x0A\x0D", 0, -1},
      {"417", "A\x07", 0, -1},
      // Line ends and blanks are skipped wherever they fall, also inside a pair.
      {"4142\r\n", "AB", 0, -1},
      {"41\n42\n", "AB", 0, -1},
      {"4\r\n1 4\t2", "AB", 0, -1},
      {"  \t\r\n", "", 0, -1},
      {"4\n", "\x04", 0, -1},
      // Other characters are paired like digits and reported.
      {"4G", "\x04", 1, 1},
      {"G4", "\x00"s, 1, 0},
      {"xx41",
       "\x00"s
       "A",
       2, 0},
      {"41 zz", "A\x00"s, 2, 3},
      {"41\n-1", "A\x00"s, 1, 3},
      {"4\x00"s, "\x04", 1, 1},
      {"41\v42", "A\x00\x02"s, 1, 2},
      {"41\f", "A\x00"s, 1, 2},
      {"G", "\x00"s, 1, 0},
  };
  for (const Case& c : cases) {
    for (std::size_t block : {0, 1, 2, 3, 64}) {
      Restored r = restore(c.text, block);
      std::string what = testing::PrintToString(c.text) + " in blocks of " + std::to_string(block);
      EXPECT_EQ(r.bytes, c.bytes) << what;
      EXPECT_EQ(r.strange_count, c.strange_count) << what;
      EXPECT_EQ(r.first_strange, c.first_strange) << what;
    }
  }
}

// Two hundred random files of up to 599 bytes are dumped with hex_pair. Each must restore both
// plain and with white space, a lone CR included, scattered after about one character in seven.
// Neither form may count a strange character.
TEST(HexReader, RandomFilesSurviveADumpWithOrWithoutLineEnds) {
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(random() % 600, '\0');
    for (char& b : bytes) b = char(random());
    std::string dump, edited;
    for (char b : bytes) dump += hex_pair(std::uint8_t(b));
    // An editor's view of the same dump: line ends, indents and blanks in random places.
    static const char* whites[] = {"\r\n", "\n", " ", "\t", "\r"};
    for (char c : dump) {
      edited += c;
      if (random() % 7 == 0) edited += whites[random() % 5];
    }
    EXPECT_EQ(dump.size(), 2 * bytes.size());
    for (std::size_t block : {0, 2, 5, 4096}) {
      Restored plain = restore(dump, block), loose = restore(edited, block);
      EXPECT_EQ(plain.bytes, bytes);
      EXPECT_EQ(loose.bytes, bytes);
      EXPECT_EQ(plain.strange_count + loose.strange_count, 0);
    }
  }
}

// The alphabet's explicit length of 36 keeps the embedded \x00 and the high bytes after it. The
// characters '/', ':', '@', 'G', '`' and 'g' sit just outside the digit ranges in code order.
TEST(HexReader, BlocksGiveWhatSingleCharactersGive) {
  // Hex digits with their neighbours in code order, white space and high bytes, so that
  // every kind of character falls at every place of a group of eight.
  const std::string alphabet =
      std::string("0123456789abcdefABCDEF/:@G`g \n\r\t\x00\x80\xB0\xC6", 36);
  std::mt19937 random(13);
  // One character in four comes from the alphabet and the rest are upper-case digits. Blocks of 8,
  // 9, 17 and 4096 must match the single-character run in bytes, count and first offset.
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 300, '0');
    for (char& c : text) {
      if (random() % 4 == 0)
        c = alphabet[random() % alphabet.size()];
      else
        c = "0123456789ABCDEF"[random() % 16];
    }
    Restored single = restore(text);
    for (std::size_t block : {8, 9, 17, 4096}) {
      Restored blocks = restore(text, block);
      EXPECT_EQ(blocks.bytes, single.bytes) << "round " << round << ", blocks of " << block;
      EXPECT_EQ(blocks.strange_count, single.strange_count) << "round " << round;
      EXPECT_EQ(blocks.first_strange, single.first_strange) << "round " << round;
    }
  }
}

// The wording differs by count: one character is "a hex digit … at offset", more are "hex digits …
// the first at offset". Neither report carries a line end.
TEST(HexReader, ReportsCountAndFirstOffset) {
  EXPECT_EQ(strange_text_report(1, 0),
            "Not hex text: 1 character that is neither a hex digit nor white space, at offset 0");
  EXPECT_EQ(strange_text_report(12, 4096),
            "Not hex text: 12 characters that are neither hex digits nor white space, the first "
            "at offset 4096");
}

struct Sheet {
  std::vector<int> values;
  int lone_line_feeds = 0;
};

// Converts a stream a byte at a time, or in blocks of `block` bytes as capsheet reads it.
Sheet convert(const std::vector<int>& stream, std::size_t block = 0) {
  ByteHistory history;
  Sheet sheet;
  if (block > 0) {
    std::vector<std::uint8_t> bytes(stream.begin(), stream.end());
    // take_block needs room for one value a byte, so `block` entries always suffice. Lone line
    // feeds start from 0 at each call and are summed, because take_block adds to its argument.
    std::vector<std::int32_t> values(block);
    for (std::size_t at = 0; at < bytes.size(); at += block) {
      std::int64_t lone_line_feeds = 0;
      std::size_t records = history.take_block(
          bytes.data() + at, std::min(block, bytes.size() - at), values.data(), lone_line_feeds);
      sheet.lone_line_feeds += int(lone_line_feeds);
      sheet.values.insert(sheet.values.end(), values.begin(), values.begin() + records);
    }
    return sheet;
  }
  // One byte at a time, a record event reads value() at once, before the next byte can change the
  // history.
  for (int b : stream) {
    switch (history.take(std::int8_t(b))) {
      case Event::record:
        sheet.values.push_back(history.value());
        break;
      case Event::lone_line_feed:
        ++sheet.lone_line_feeds;
        break;
      case Event::none:
        break;
    }
  }
  return sheet;
}

// Streams of records with line ends, CRs and lone line feeds between them, and the values
// and the count of lone line feeds they give.
struct RecordCase {
  const char* what;
  std::vector<int> stream;
  std::vector<int> values;
  int lone_line_feeds;
};
// Values follow value(), the older byte plus 256 times the newer, both signed: 0x80 0x80 ; gives
// -128 + 256 × -128 = -32896. The cases also show that neither 0x3B nor 0x0A enters the history. A
// 0x0A drops the newest data byte when that byte is 0x0D, so 0x11 0x22 0x0D 0x0A ; gives 0x2211. A
// 0x0A that meets any other newest byte, or an empty history, counts as lone.
const RecordCase record_cases[] = {
    {"two records across a line end",
     {0x34, 0x12, 0x3B, 0x0D, 0x0A, 0xFF, 0x00, 0x3B},
     {4660, -1},
     0},
    {"line end between the bytes of a record", {0x01, 0x0D, 0x0A, 0x02, 0x3B}, {513}, 0},
    {"several line ends in a row", {0x01, 0x0D, 0x0A, 0x0D, 0x0A, 0x02, 0x3B}, {513}, 0},
    {"CR CR LF LF", {0x01, 0x0D, 0x0D, 0x0A, 0x0A, 0x02, 0x3B}, {513}, 0},
    {"lone line feed", {0x05, 0x0A, 0x06, 0x3B}, {1541}, 1},
    {"line feed at the start", {0x0A, 0x0A, 0x06, 0x3B}, {1536}, 2},
    {"terminator first", {0x3B}, {0}, 0},
    {"empty", {}, {}, 0},
    {"CR that no LF drops", {0x0D, 0x01, 0x3B}, {269}, 0},
    {"terminator between CR and LF", {0x01, 0x0D, 0x3B, 0x0A, 0x02, 0x3B}, {3329, 513}, 0},
    {"low byte counts signed", {0x80, 0x01, 0x3B}, {128}, 0},
    {"smallest value", {0x80, 0x80, 0x3B}, {-32896}, 0},
    {"largest value", {0x7F, 0x7F, 0x3B}, {32639}, 0},
    {"repeated terminator repeats", {0x34, 0x12, 0x3B, 0x3B}, {4660, 4660}, 0},
    {"single byte at the start", {0x07, 0x3B}, {1792}, 0},
    {"single byte later takes the old high byte",
     {0x34, 0x12, 0x3B, 0x56, 0x3B},
     {4660, 0x12 + 256 * 0x56},
     0},
    {"third byte comes back after a line end", {0x11, 0x22, 0x0D, 0x0A, 0x3B}, {0x2211}, 0},
    {"bytes after the last terminator", {0x34, 0x12, 0x3B, 0x99, 0x88}, {4660}, 0},
    {"records and a line end",
     {0x34, 0x12, 0x3B, 0xFF, 0xFF, 0x3B, 0x0D, 0x0A, 0x01, 0x00, 0x3B},
     {4660, -257, 1},
     0},
    {"terminator right after a line end repeats",
     {0x34, 0x12, 0x3B, 0x0D, 0x0A, 0x3B},
     {4660, 4660},
     0},
    {"line ends before the first record", {0x0D, 0x0A, 0x0D, 0x0A, 0x02, 0x01, 0x3B}, {258}, 0},
    {"bytes of 0x0D are data", {0x0D, 0x0D, 0x3B, 0x0D, 0x05, 0x3B}, {0x0D0D, 0x050D}, 0},
    {"CR as the high byte, then LF", {0x07, 0x0D, 0x3B, 0x0A, 0x3B}, {0x0D07, 0x0700}, 0},
    {"line end in a record, third byte back",
     {0x11, 0x22, 0x3B, 0x33, 0x0D, 0x0A, 0x3B},
     {0x2211, 0x3322},
     0},
    {"a line end then one byte takes the third back",
     {0x11, 0x22, 0x3B, 0x0D, 0x0A, 0x0D, 0x0A, 0x44, 0x3B},
     {0x2211, 0x4422},
     0},
    {"LF after a record ending in CR brings back the byte before",
     {0x11, 0x22, 0x3B, 0x07, 0x0D, 0x3B, 0x0A, 0x3B},
     {0x2211, 0x0D07, 0x0722},
     0},
    {"line end, then LF drops a CR that was data",
     {0x11, 0x22, 0x3B, 0x07, 0x0D, 0x3B, 0x0D, 0x0A, 0x0A, 0x3B},
     {0x2211, 0x0D07, 0x0707},
     0},
    {"lone line feed between records",
     {0x01, 0x02, 0x3B, 0x0A, 0x03, 0x04, 0x3B},
     {0x0201, 0x0403},
     1},
    {"three data bytes in a record",
     {0x01, 0x02, 0x03, 0x3B, 0x04, 0x05, 0x3B},
     {0x0302, 0x0504},
     0},
    {"terminators without data bytes",
     {0x3B, 0x3B, 0x3B, 0x01, 0x3B, 0x3B},
     {0, 0, 0, 0x0100, 0x0100},
     0},
    {"value holding 0x0A", {0x0A, 0x0A, 0x3B, 0x05, 0x0A, 0x3B}, {0, 0x0500}, 3},
    {"CR CR LF then a record", {0x0D, 0x0D, 0x0A, 0x06, 0x3B}, {0x060D}, 0},
    {"extremes",
     {0x80, 0x80, 0x3B, 0x7F, 0x7F, 0x3B, 0x00, 0x80, 0x3B},
     {-32896, 32639, -32768},
     0},
    {"bytes after the last terminator and a line end",
     {0x34, 0x12, 0x3B, 0x0D, 0x0A, 0x56},
     {4660},
     0},
};

// Blocks of 1, 2 and 3 put a boundary at every place in these short streams, and 16 takes most of
// them whole.
TEST(ByteHistory, RecordsTakeTheTwoNewestDataBytes) {
  for (const RecordCase& c : record_cases) {
    for (std::size_t block : {0, 1, 2, 3, 16}) {
      Sheet sheet = convert(c.stream, block);
      EXPECT_EQ(sheet.values, c.values) << c.what << " in blocks of " << block;
      EXPECT_EQ(sheet.lone_line_feeds, c.lone_line_feeds) << c.what << " in blocks of " << block;
    }
  }
}

// The lines of a stream as capsheet writes them, converted in blocks of `block` bytes.
std::string sheet_text(const SheetLines& lines, const std::vector<int>& stream, std::size_t block,
                       std::int64_t& lone_line_feeds) {
  std::vector<std::uint8_t> bytes(stream.begin(), stream.end());
  ByteHistory history;
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += block) {
    std::size_t size = std::min(block, bytes.size() - at);
    std::string piece(size * SheetLines::longest + 16, '?');
    char* end = lines.convert(history, bytes.data() + at, size, piece.data(), lone_line_feeds);
    text.append(piece.data(), std::size_t(end - piece.data()));
  }
  return text;
}

// One byte in three is 0x0A, 0x0D or 0x3B, so line ends, CRs and terminators fall at every
// distance from each other and from block boundaries.
TEST(ByteHistory, BlocksGiveWhatSingleBytesGive) {
  std::mt19937 random(11);
  const int specials[] = {0x0A, 0x0D, 0x3B};
  for (int round = 0; round < 300; ++round) {
    // Runs of data bytes of every length between line ends, CRs and terminators.
    std::vector<int> stream(random() % 400);
    for (int& b : stream) b = random() % 3 == 0 ? specials[random() % 3] : int(random() % 256);
    Sheet single = convert(stream);
    for (std::size_t block : {7, 8, 9, 64, 1024}) {
      Sheet blocks = convert(stream, block);
      EXPECT_EQ(blocks.values, single.values) << "round " << round << ", blocks of " << block;
      EXPECT_EQ(blocks.lone_line_feeds, single.lone_line_feeds) << "round " << round;
    }
    // Straight to the lines, as capsheet converts.
    static const SheetLines lines;
    std::string expected;
    for (int value : single.values) expected += sheet_line(value);
    // The expected text is sheet_line of each value from the one-byte-at-a-time run, so convert
    // must agree with take() followed by formatting.
    for (std::size_t block : {5, 64, 1024}) {
      std::int64_t lone_line_feeds = 0;
      std::string text = sheet_text(lines, stream, block, lone_line_feeds);
      EXPECT_EQ(text, expected) << "round " << round << ", blocks of " << block;
      EXPECT_EQ(lone_line_feeds, single.lone_line_feeds) << "round " << round;
    }
  }
}

// Block sizes from 1 to one more than the stream's length put a boundary at every position, up to
// a single block with room to spare.
TEST(SheetLines, RecordsOfTwoBytesAndLineEndsInEveryBlockSize) {
  const SheetLines lines;
  for (const RecordCase& c : record_cases) {
    std::string expected;
    for (int value : c.values) expected += sheet_line(value);
    for (std::size_t block = 1; block <= c.stream.size() + 1; ++block) {
      std::int64_t lone_line_feeds = 0;
      EXPECT_EQ(sheet_text(lines, c.stream, block, lone_line_feeds), expected)
          << c.what << " in blocks of " << block;
      EXPECT_EQ(lone_line_feeds, c.lone_line_feeds) << c.what << " in blocks of " << block;
    }
  }
}

TEST(SheetLines, CaptureShapedStreamsGiveWhatSingleBytesGive) {
  // Mostly records of two bytes and line ends, now and then disturbed as real captures
  // are: bytes dropped or doubled, a special byte for data, a lone line feed.
  std::mt19937 random(5);
  const int specials[] = {0x0A, 0x0D, 0x3B};
  const SheetLines lines;
  for (int round = 0; round < 200; ++round) {
    std::vector<int> stream;
    int records = int(random() % 300);
    for (int k = 0; k < records; ++k) {
      int low = int(random() % 256), high = int(random() % 256);
      if (random() % 8 == 0) low = specials[random() % 3];
      if (random() % 8 == 0) high = specials[random() % 3];
      // One record in sixteen each loses its low byte, gains an extra byte, or has CR LF inside
      // it; the rest are two bytes and ";".
      switch (random() % 16) {
        case 0:  // the low byte lost
          stream.insert(stream.end(), {high, 0x3B});
          break;
        case 1:  // a byte too many
          stream.insert(stream.end(), {low, high, int(random() % 256), 0x3B});
          break;
        case 2:  // a line end inside the record
          stream.insert(stream.end(), {low, 0x0D, 0x0A, high, 0x3B});
          break;
        default:
          stream.insert(stream.end(), {low, high, 0x3B});
      }
      if (k % 16 == 15) stream.insert(stream.end(), {0x0D, 0x0A});
    }
    Sheet single = convert(stream);
    std::string expected;
    for (int value : single.values) expected += sheet_line(value);
    for (std::size_t block : {1, 2, 3, 4, 5, 7, 16, 17, 64, 4096}) {
      std::int64_t lone_line_feeds = 0;
      EXPECT_EQ(sheet_text(lines, stream, block, lone_line_feeds), expected)
          << "round " << round << ", blocks of " << block;
      EXPECT_EQ(lone_line_feeds, single.lone_line_feeds) << "round " << round;
    }
  }
}

// The cases fix the layout: a blank before a value that is not negative, "-" before a negative
// one, then ";" and CR LF. The longest line, "-32896;\r\n", has the 9 bytes of
// SheetLines::longest.
TEST(SheetLines, EveryValueAsPrintIntWritesIt) {
  struct Case {
    int value;
    std::string line;
  } cases[] = {
      {4660, " 4660;\r\n"},    {-1, "-1;\r\n"},        {0, " 0;\r\n"},
      {-32896, "-32896;\r\n"}, {32639, " 32639;\r\n"}, {128, " 128;\r\n"},
  };
  const SheetLines lines;
  for (const Case& c : cases) {
    EXPECT_EQ(sheet_line(c.value), c.line);
    EXPECT_EQ(lines.line(c.value), c.line);
  }
  std::vector<std::int32_t> values;
  std::string expected;
  // Every value from -32896 to 32639, 65536 in all, must have the same line in the table as
  // sheet_line writes. write() for all of them at once must give the same text.
  for (int value = ByteHistory::lowest_value; value <= ByteHistory::highest_value; ++value) {
    ASSERT_EQ(lines.line(value), sheet_line(value)) << value;
    values.push_back(value);
    expected += sheet_line(value);
  }
  // The buffer follows write()'s rule of longest bytes per value plus 16 more.
  std::string text(values.size() * SheetLines::longest + 16, '?');
  char* end = lines.write(values.data(), values.size(), text.data());
  EXPECT_EQ(std::string_view(text.data(), std::size_t(end - text.data())), expected);
}

}  // namespace
}  // namespace capture
