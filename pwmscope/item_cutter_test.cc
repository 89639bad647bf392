// The live source's items against the file source's: for each text, the items cut from
// it as it arrives in pieces are those that a capture file of the same bytes gives.

#include "pwmscope/item_cutter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kit/files.h"

namespace pwmscope {
namespace {

using Items = std::vector<std::string>;

const std::string testdata = PWMSCOPE_TESTDATA;

// Built for Windows too, so with the standard library's files alone.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The items of a capture file holding `bytes`.
Items file_items(const std::string& bytes) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("item_cutter_test_" + std::to_string(std::random_device()()) + ".txt");
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  EXPECT_EQ(kit::file_open(path.string(), kit::FileMode::input, 1), kit::status_ok);
  Items items;
  while (!kit::at_end(1)) items.push_back(kit::read_item(1));
  kit::file_close(1);
  std::filesystem::remove(path);
  return items;
}

// The items cut from `bytes` arriving in pieces that end at `cuts`, taken as soon as
// they are whole, then the rest once no more bytes come. Every byte taken by an item
// has arrived, and an item is never handed out twice.
Items live_items(const std::string& bytes, const std::vector<std::size_t>& cuts) {
  ItemCutter cutter;
  Items items;
  std::size_t from = 0;
  bool over = false;
  auto take_all = [&] {
    std::string item;
    for (;;) {
      ItemCutter::Take taken = cutter.take(item);
      if (taken == ItemCutter::Take::waiting) return;
      if (taken == ItemCutter::Take::ended) {
        over = true;
        return;
      }
      items.push_back(item);
      EXPECT_LE(cutter.taken(), from);
    }
  };
  for (std::size_t cut : cuts) {
    cutter.append(std::string_view(bytes).substr(from, cut - from));
    from = cut;
    take_all();
    if (over) return items;
  }
  cutter.append(std::string_view(bytes).substr(from));
  from = bytes.size();
  take_all();
  cutter.end();
  if (!over) take_all();
  EXPECT_TRUE(over) << "the text did not end once no bytes were to come";
  return items;
}

struct Case {
  const char* what;
  std::string bytes;
};

std::vector<Case> small_cases() {
  return {
      {"lines with LF", "#0001~0011\n#0002~0012\n"},
      {"lines with CR LF", "#0001~0011\r\n#0002~0012\r\n"},
      {"a CR alone, in the middle and at the end", "#0001\r#0002\r"},
      {"empty lines", "\r\n\r\n\n#0003\r\n\r\n"},
      {"a byte 26 ends the text", "#0001\r\n#0002\x1a#0003\r\n"},
      {"a byte 26 after a CR", "#0001\r\x1a#0002"},
      {"a byte 26 first", "\x1a#0001\r\n"},
      {"NUL bytes", std::string("#00\0\0~01\r\n\0,\0\r\n", 15)},
      {"a cut last line", "#0001~0011\r\n#0002~00"},
      {"commas and quotes", "  a, \"b, c\"  ,d\r\n\"e\"f\r\n\"open\r\n\" x \" \r\ny"},
      {"blanks and tabs", " \t \r\n\t#0001 ,  \r\n   "},
      {"a quote closed by the end", "\"abc"},
      {"an item cut at 4096 characters", std::string(4096, 'x') + "  ,y\r\n" +
                                             std::string(4097, 'z') + "\r\n" +
                                             std::string(4096, 'w') + "\r\n"},
      {"nothing", ""},
  };
}

TEST(ItemCutter, PiecesSplitAtEveryOffset) {
  for (const Case& c : small_cases()) {
    SCOPED_TRACE(c.what);
    Items expected = file_items(c.bytes);
    EXPECT_EQ(live_items(c.bytes, {}), expected) << "in one piece";
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      ASSERT_EQ(live_items(c.bytes, {cut}), expected) << "split at " << cut;
    }
    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) every_byte.push_back(cut);
    EXPECT_EQ(live_items(c.bytes, every_byte), expected) << "byte by byte";
  }
}

TEST(ItemCutter, CrLfAcrossReadsIsOneLineEnd) {
  const std::string bytes = "#0001\r\n#0002\r\n";
  ItemCutter cutter;
  std::string item;
  cutter.append("#0001\r");
  // The CR's next byte decides whether the LF belongs to it: the item waits for it.
  EXPECT_EQ(cutter.take(item), ItemCutter::Take::waiting);
  cutter.append("\n#0002\r");
  ASSERT_EQ(cutter.take(item), ItemCutter::Take::item);
  EXPECT_EQ(item, "#0001");
  EXPECT_EQ(cutter.take(item), ItemCutter::Take::waiting);
  cutter.append("\n");
  ASSERT_EQ(cutter.take(item), ItemCutter::Take::item);
  EXPECT_EQ(item, "#0002");
  EXPECT_EQ(cutter.take(item), ItemCutter::Take::waiting);
  EXPECT_EQ(cutter.taken(), bytes.size());
  EXPECT_EQ(cutter.held(), 0u);
  cutter.end();
  EXPECT_EQ(cutter.take(item), ItemCutter::Take::ended);
}

TEST(ItemCutter, ALongCaptureAndATenMegabyteLine) {
  std::string sine = read_file(testdata + "/sine.txt");
  std::string crlf;
  for (char c : sine) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string long_line = "#0001\r\n" + std::string(10'000'000, 'A') + "\r\n#0002\r\nB";
  for (const Case& c :
       {Case{"a long capture", sine}, Case{"with CR LF", crlf}, Case{"a 10 MB line", long_line}}) {
    SCOPED_TRACE(c.what);
    Items expected = file_items(c.bytes);
    // Pieces of random lengths (a fixed seed), and pieces cut at every item's length.
    std::mt19937 random(5);
    std::uniform_int_distribution<std::size_t> piece(1, 70000);
    std::vector<std::size_t> random_cuts, item_cuts;
    for (std::size_t at = piece(random); at < c.bytes.size(); at += piece(random)) {
      random_cuts.push_back(at);
    }
    for (std::size_t at = 4096; at < c.bytes.size(); at += 4096) item_cuts.push_back(at);
    EXPECT_TRUE(live_items(c.bytes, random_cuts) == expected);
    EXPECT_TRUE(live_items(c.bytes, item_cuts) == expected);
  }
}

}  // namespace
}  // namespace pwmscope
