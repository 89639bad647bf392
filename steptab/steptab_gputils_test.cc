// The include files against a real assembler: gputils' gpasm assembles the files of both
// programs into one PIC18F4550 program, so every db line must be valid assembler, and
// the program must hold exactly the bytes that the lines' low(), high() and upper() give.

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit/test_support.h"
#include "listing/hex_test_support.h"

namespace {

using kit::testing::read_file;
using kit::testing::run_program;
using kit::testing::run_tool;
using kit::testing::TempDir;
using kit::testing::write_file;

// The bytes that the db lines of an include file stand for, in order. gpasm pads a line
// of an odd number of bytes to a whole PIC18 word.
std::vector<std::uint8_t> db_bytes(const std::string& file, int& lines) {
  static const std::regex item(R"((low|high|upper)\(d'(\d+)'\))");
  std::vector<std::uint8_t> bytes;
  std::istringstream text(file);
  for (std::string line; std::getline(text, line);) {
    if (!line.starts_with("\tdb ")) continue;
    ++lines;
    std::string items = line.substr(0, line.find(';'));
    std::size_t count = 0;
    for (auto match = std::sregex_iterator(items.begin(), items.end(), item);
         match != std::sregex_iterator(); ++match, ++count) {
      unsigned long value = std::stoul((*match)[2]);
      int shift = (*match)[1] == "low" ? 0 : (*match)[1] == "high" ? 8 : 16;
      bytes.push_back(std::uint8_t(value >> shift));
    }
    EXPECT_GE(count, 2u) << line;
    if (count % 2 != 0) bytes.push_back(0);
  }
  return bytes;
}

// Program memory from address 0 as an Intel HEX file from gpasm gives it, without gaps.
std::vector<std::uint8_t> program_bytes(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (const auto& [address, value] : listing::testing::hex_file_memory(hex)) {
    EXPECT_EQ(address, bytes.size()) << "a gap in the program";
    bytes.push_back(value);
  }
  return bytes;
}

TEST(StepTabGputils, IncludeFilesAssembleIntoTheirTables) {
  ASSERT_TRUE(kit::testing::require_programs({"gpasm"}));
  TempDir dir;
  // Answers whose steptab3 tables reach values above 65535, so that upper() counts.
  ASSERT_EQ(run_tool("steptab2", {}, "10000\n3000\n", dir.path()).status, 0);
  ASSERT_EQ(run_tool("steptab3", {}, "10000\n3000\n", dir.path()).status, 0);
  const std::vector<std::string> files = {"s2.inc",    "s3.inc",    "S_100.inc",
                                          "S_200.inc", "S_400.inc", "S_800.inc"};
  std::string program = "\tLIST P=18F4550\n\t#include <p18f4550.inc>\n\tORG 0\n";
  std::vector<std::uint8_t> expected;
  int lines = 0;
  for (const std::string& file : files) {
    program += "\t#include \"" + file + "\"\n";
    std::vector<std::uint8_t> bytes = db_bytes(read_file(dir / file), lines);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
  }
  program += "\tEND\n";
  write_file(dir / "tables.asm", program);

  auto run = run_program("gpasm", {"-o", "tables.hex", "tables.asm"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find("Error"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Warning"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "");
  // Both tables of 256 lines, and the three-byte tables of steptab3 (S_800.inc lacks steps
  // beyond its largest prime).
  EXPECT_EQ(lines, 2 * 256 + 3 * 256 + 194);
  EXPECT_TRUE(program_bytes(read_file(dir / "tables.hex")) == expected)
      << expected.size() << " bytes expected";
}

}  // namespace
