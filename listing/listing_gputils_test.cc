// The listing tools against real PIC18 code: testdata/stepper.asm is assembled with
// gputils' gpasm, disassembled with gpdasm and turned into listings by
// testdata/gpdasm_to_listing.sh. unlister's source must assemble again into the same
// program words, and branchscan must warn exactly where the disassembly's distances say.
//
// The same programs, and testdata/vectors.asm, also go the HEX route: the tools read the
// HEX file that gpasm wrote. They must agree with the gpdasm route on the program as the
// chip holds it (its gaps filled with erased flash), and unlister's source must assemble
// into exactly that image.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/test_support.h"
#include "listing/disassembly.h"
#include "listing/hex_test_support.h"
#include "listing/intel_hex.h"

namespace listing {
namespace {

using kit::testing::read_file;
using kit::testing::run_tool;
using kit::testing::TempDir;
using kit::testing::write_file;
namespace fs = std::filesystem;

const fs::path testdata = LISTING_TESTDATA;

// Runs a program in `dir`, with `input` as its standard input and its standard output
// written to the file `output` when one is named; true when it succeeded.
bool run_in(const fs::path& dir, const std::string& program, const std::vector<std::string>& args,
            const std::string& input = "", const std::string& output = "") {
  auto run = kit::testing::run_program(program, args, dir, input);
  EXPECT_EQ(run.status, 0) << program << ": " << run.out << run.err;
  if (!output.empty()) write_file(dir / output, run.out);
  return run.status == 0;
}

class Gputils : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kit::testing::require_programs({"gpasm", "gpdasm"}));
    fs::copy_file(testdata / "stepper.asm", dir / "stepper.asm");
    ASSERT_TRUE(run_in(dir.path(), "gpasm", {"-q", "-o", "stepper.hex", "stepper.asm"}));
    ASSERT_TRUE(run_in(dir.path(), "gpdasm", {"-p", "p18f4550", "stepper.hex"}, "", "stepper.dis"));
  }

  // The disassembly as a listing in the layout of `tool`.
  std::string make_listing(const std::string& tool) {
    std::string name = "stepper_" + tool + ".txt";
    EXPECT_TRUE(
        run_in(dir.path(), "sh",
               {(testdata / "gpdasm_to_listing.sh").string(), tool, "Disassembly of stepper.hex"},
               read_file(dir / "stepper.dis"), name));
    return name;
  }

  TempDir dir;
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST_F(Gputils, UnlisterSourceAssemblesIntoTheSameProgram) {
  std::string listing = make_listing("unlister");
  auto run = run_tool("unlister", {listing}, "", dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  std::string source = read_file(dir / "stepper_unlister.ASM");
  EXPECT_EQ(split_lines(source).size(), split_lines(read_file(dir / listing)).size() + 2);

  // The source has no END of its own, as a file meant to be included. Its
  // "#include <P18F4550.INC>" finds gputils' header p18f4550.inc: gpasm falls back to
  // the lower-case name, with a warning.
  write_file(dir / "rebuild.asm", "\t#include \"stepper_unlister.ASM\"\r\n\tEND\r\n");
  ASSERT_TRUE(run_in(dir.path(), "gpasm", {"-q", "-o", "rebuild.hex", "rebuild.asm"}));
  auto original = testing::hex_file_memory(read_file(dir / "stepper.hex"));
  auto rebuilt = testing::hex_file_memory(read_file(dir / "rebuild.hex"));
  EXPECT_GT(original.size(), 1000u);
  EXPECT_TRUE(original == rebuilt)
      << original.size() << " bytes assembled, " << rebuilt.size() << " reassembled";
}

TEST_F(Gputils, BranchscanWarnsWhereTheDistancesSay) {
  std::string listing = make_listing("branchscan");
  auto run = run_tool("branchscan", {listing}, "", dir.path());
  ASSERT_EQ(run.status, 0) << run.err;

  // The listing line of every address, found by its address column.
  std::vector<std::string> listing_lines = split_lines(read_file(dir / listing));
  std::map<long, std::string> line_at;
  for (const std::string& line : listing_lines)
    if (line.size() > 13 && line[0] == ' ')
      line_at[std::stol(line.substr(6, 7), nullptr, 16)] = line;

  // Every jump of the disassembly with its distance, judged by the thresholds.
  std::string expected;
  int warnings = 0;
  std::map<std::string, std::set<long>> distances;
  std::istringstream disassembly(read_file(dir / "stepper.dis"));
  std::string text;
  while (std::getline(disassembly, text)) {
    std::istringstream words(text);
    std::string address, word, mnemonic, target;
    if (!(words >> address >> word >> mnemonic >> target)) continue;
    if (mnemonic != "bra" && mnemonic != "rcall" && mnemonic != "goto" && mnemonic != "call")
      continue;
    long from = std::stol(address, nullptr, 16);
    long distance = std::stol(target, nullptr, 16) - from;
    distances[mnemonic].insert(distance);
    bool relative = mnemonic == "bra" || mnemonic == "rcall";
    bool warns = relative ? std::labs(distance) > 506 : std::labs(distance) < 510;
    if (!warns) continue;
    ++warnings;
    const std::string& line = line_at[from];
    std::string number = std::to_string(distance);
    if (distance >= 0) number.insert(number.begin(), ' ');
    expected += line + "\r\nStr=" + line.substr(0, 6) + (relative ? ", LenBra=" : ", LenGoTo=") +
                number + "\r\n";
  }
  expected += "Strings= " + std::to_string(listing_lines.size()) +
              ", Warnings= " + std::to_string(warnings) + "\r\n";
  EXPECT_EQ(read_file(dir / "stepper_branchscan.War"), expected);
  EXPECT_GT(warnings, 10);

  // The program keeps jumps on both sides of both thresholds.
  for (long d : {506, 508, -506, -508}) EXPECT_TRUE(distances["bra"].count(d)) << "BRA " << d;
  for (long d : {510, 0}) EXPECT_TRUE(distances["goto"].count(d)) << "GOTO " << d;
  EXPECT_TRUE(distances["call"].count(508));
  EXPECT_LT(*distances["call"].begin(), -510);
  EXPECT_LE(std::labs(*distances["rcall"].rbegin()), 506);
  EXPECT_GT(std::labs(*distances["rcall"].begin()), 506);
}

// The HEX file that `make demo` reads is the one gpasm makes of stepper.asm today.
TEST_F(Gputils, TheExampleHexFileIsStepperAsAssembled) {
  fs::path example = testdata.parent_path().parent_path() / "examples" / "listing-stepper.hex";
  EXPECT_EQ(read_file(example), read_file(dir / "stepper.hex"));
}

// ---------------------------------------------------------------------------------
// The HEX route

// A program of testdata/ assembled by gpasm into NAME.hex, and the gpdasm route's
// listings of its image with the gaps filled, in both layouts.
class HexRoute : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kit::testing::require_programs({"gpasm", "gpdasm"}));
    fs::copy_file(testdata / (name + ".asm"), dir / (name + ".asm"));
    ASSERT_TRUE(run_in(dir.path(), "gpasm", {"-q", "-o", name + ".hex", name + ".asm"}));
    image = testing::flash_image(read_file(dir / (name + ".hex")));
    write_file(dir / "filled.hex", testing::intel_hex_text(image));
    ASSERT_TRUE(run_in(dir.path(), "gpdasm", {"-p", "p18f4550", "filled.hex"}, "", "filled.dis"));
  }

  // The gpdasm route's listing in the layout of `tool`, with its title and heading.
  std::string gpdasm_listing(const std::string& tool) {
    std::string listing = "filled_" + tool + ".txt";
    EXPECT_TRUE(run_in(dir.path(), "sh",
                       {(testdata / "gpdasm_to_listing.sh").string(), tool, "filled.hex"},
                       read_file(dir / "filled.dis"), listing));
    return listing;
  }

  const std::string name = GetParam();
  TempDir dir;
  std::vector<std::uint8_t> image;
};

INSTANTIATE_TEST_SUITE_P(Programs, HexRoute, ::testing::Values("stepper", "vectors"));

// A report's warnings: each listing line from column 7 on (the tags of the two routes
// count from different lines), with the distance; and the summary.
struct Report {
  std::vector<std::string> warnings;
  std::int64_t strings = -1, warning_count = -1;
};

Report read_report(const std::string& text) {
  Report report;
  std::vector<std::string> lines = split_lines(text);
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    std::size_t distance = lines[i + 1].find(", Len");
    EXPECT_TRUE(lines[i + 1].starts_with("Str=") && distance != std::string::npos) << lines[i + 1];
    report.warnings.push_back(lines[i].substr(6) + " |" + lines[i + 1].substr(distance));
  }
  EXPECT_EQ(lines.size() % 2, 1u);
  const std::string& summary = lines.back();
  std::size_t warnings_at = summary.find(", Warnings= ");
  EXPECT_TRUE(summary.starts_with("Strings= ") && warnings_at != std::string::npos) << summary;
  report.strings = std::stoll(summary.substr(9, warnings_at - 9));
  report.warning_count = std::stoll(summary.substr(warnings_at + 12));
  return report;
}

TEST_P(HexRoute, BranchscanWarnsAsOnTheGpdasmListing) {
  auto from_hex = run_tool("branchscan", {name + ".hex"}, "", dir.path());
  EXPECT_EQ(from_hex.status, 0);
  EXPECT_EQ(from_hex.err, "");
  std::string listing = gpdasm_listing("branchscan");
  ASSERT_EQ(run_tool("branchscan", {listing}, "", dir.path()).status, 0);

  Report hex = read_report(read_file(dir / (name + ".War")));
  Report gpdasm = read_report(read_file(dir / (listing.substr(0, listing.size() - 3) + "War")));
  EXPECT_EQ(hex.warnings, gpdasm.warnings);
  EXPECT_GT(hex.warnings.size(), 3u);
  EXPECT_EQ(hex.warning_count, std::int64_t(hex.warnings.size()));
  // The gpdasm route has a title and a heading more.
  EXPECT_EQ(hex.strings + 2, gpdasm.strings);
}

TEST_P(HexRoute, UnlisterSourceAssemblesIntoTheImage) {
  auto run = run_tool("unlister", {name + ".hex"}, "", dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string source = read_file(dir / (name + ".ASM"));
  // The two directives, then a line for every word.
  EXPECT_EQ(split_lines(source).size(), 2 + image.size() / 2);

  write_file(dir / "rebuild.asm", "\t#include \"" + name + ".ASM\"\r\n\tEND\r\n");
  ASSERT_TRUE(run_in(dir.path(), "gpasm", {"-q", "-o", "rebuild.hex", "rebuild.asm"}));
  std::vector<std::uint8_t> rebuilt = testing::flash_image(read_file(dir / "rebuild.hex"));
  EXPECT_GT(image.size(), 200u);
  EXPECT_TRUE(rebuilt == image) << image.size() << " bytes assembled, " << rebuilt.size()
                                << " reassembled";
}

// The listing a HEX file stands for is the gpdasm route's, line for line, without the title
// and heading (so branchscan's tags count from 0001).
TEST_P(HexRoute, ListingsAreTheGpdasmRoutes) {
  FlashImage from_hex;
  HexRefusal refusal;
  ASSERT_TRUE(read_intel_hex(read_file(dir / (name + ".hex")), from_hex, refusal))
      << refusal.reason;
  EXPECT_EQ(from_hex.program, image);
  for (Layout layout : {Layout::branchscan, Layout::unlister}) {
    std::string tool = layout == Layout::branchscan ? "branchscan" : "unlister";
    SCOPED_TRACE(tool);
    std::vector<std::string> expected = split_lines(read_file(dir / gpdasm_listing(tool)));
    ASSERT_GT(expected.size(), 2u);
    expected.erase(expected.begin(), expected.begin() + 2);
    if (layout == Layout::branchscan) {
      for (std::size_t i = 0; i < expected.size(); ++i) {
        char number[24], tag[32];
        std::snprintf(number, sizeof number, "%04zu", i + 1);
        std::snprintf(tag, sizeof tag, "%6s", number);
        expected[i].replace(0, 6, tag);
      }
    }
    EXPECT_EQ(listing_lines(from_hex.program, layout), expected);
  }
}

}  // namespace
}  // namespace listing
