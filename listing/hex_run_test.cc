// branchscan and unlister as processes on Intel HEX files: a HEX file runs exactly as the
// listing it stands for, the first line alone tells a HEX file from a listing, bytes
// beyond program memory are told once, and every kind of broken HEX file is refused
// with status 1, leaving an older output as it was and no file behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kit/test_support.h"
#include "listing/hex_test_support.h"

namespace listing {
namespace {

using kit::testing::after_memory_report;
using kit::testing::names_in;
using kit::testing::read_file;
using kit::testing::run_tool;
using kit::testing::TempDir;
using kit::testing::write_file;
using testing::hex_record;

const std::string directives =
    "\tLIST P=18F4550\t;directive to define processor\r\n"
    "\t#include <P18F4550.INC> ;processor specific variable definitions\r\n";

const std::string end_record = ":00000001FF";

std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A GOTO 20 bytes ahead, two bytes of erased flash, and a BRA 2048 bytes ahead: both
// warn. The records come out of order, with lower-case digits, and the text ends at a
// byte 26 with something after it.
const std::string program_hex =
    crlf_lines({hex_record(0, 4, {0, 0}), hex_record(6, 0, {0xFF, 0xD3})}) +
    ":040000000aef00f013\n" + end_record + "\r\n\x1a:zz\r\n";
const std::vector<std::string> branchscan_lines = {
    "  0001   0000 EF0A     GOTO 0x0014",
    "  0002   0004 FFFF     DW 0xFFFF",
    "  0003   0006 D3FF     BRA 0x0806",
};

TEST(HexRun, AHexFileRunsAsItsListing) {
  TempDir dir;
  write_file(dir / "firmware.hex", program_hex);
  write_file(dir / "listing.txt", crlf_lines(branchscan_lines));
  auto from_hex = run_tool("branchscan", {"firmware.hex"}, "", dir.path());
  auto from_listing = run_tool("branchscan", {"listing.txt"}, "", dir.path());
  EXPECT_EQ(from_hex.status, 0);
  EXPECT_EQ(from_hex.err, "");
  std::string expected_report = branchscan_lines[0] + "\r\nStr=  0001, LenGoTo= 20\r\n" +
                                branchscan_lines[2] +
                                "\r\nStr=  0003, LenBra= 2048\r\nStrings= 3, Warnings= 2\r\n";
  EXPECT_EQ(read_file(dir / "firmware.War"), expected_report);
  EXPECT_EQ(read_file(dir / "listing.War"), expected_report);
  // The console is the listing's, but for the name.
  std::string console = after_memory_report(from_listing.out);
  for (std::size_t at; (at = console.find("listing.txt")) != std::string::npos;)
    console.replace(at, 11, "firmware.hex");
  EXPECT_EQ(after_memory_report(from_hex.out), console);
  EXPECT_NE(console.find(" 34" + branchscan_lines[0] + "\r\n"), std::string::npos) << console;

  auto converted = run_tool("unlister", {"firmware.hex"}, "", dir.path());
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(converted.err, "");
  EXPECT_EQ(read_file(dir / "firmware.ASM"), directives +
                                                 "    GOTO 0x14;   0000    EF0A  \r\n"
                                                 "    ;   0002    F000  \r\n"
                                                 "    DW 0xFFFF;   0004    FFFF  \r\n"
                                                 "    BRA 0x806;   0006    D3FF  \r\n");
  EXPECT_EQ(after_memory_report(converted.out),
            "EXE name= unlister, Dis Asm FileName= firmware.hex\r\n"
            "Convert from DisAsm to ASM: firmware.hex\r\n");
}

// What a file is, its first line tells, whatever its name.
TEST(HexRun, TheFirstLineTellsAHexFileFromAListing) {
  struct Case {
    std::string what, name, content, report;
    int status;
  } cases[] = {
      {"a HEX file of any name", "prog.txt",
       crlf_lines({hex_record(0, 0, {0x12, 0x00}), end_record}), "Strings= 1, Warnings= 0\r\n", 0},
      {"an empty HEX file", "prog.hex", end_record + "\n", "Strings= 0, Warnings= 0\r\n", 0},
      {"a listing named .hex", "prog.hex", crlf_lines({"  0001   0000 D400     BRA 0x0900"}),
       "  0001   0000 D400     BRA 0x0900\r\nStr=  0001, LenBra= 2304\r\n"
       "Strings= 1, Warnings= 1\r\n",
       0},
      {"a first line that only begins with a colon", "prog.hex",
       crlf_lines({":00000001FE", end_record}), "Strings= 2, Warnings= 0\r\n", 0},
      {"an empty file", "prog.hex", "", "Strings= 0, Warnings= 0\r\n", 0},
      {"a record, then something else", "prog.hex", crlf_lines({end_record, "BRA 0x0900"}), "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / c.name, c.content);
    auto run = run_tool("branchscan", {c.name}, "", dir.path());
    EXPECT_EQ(run.status, c.status) << run.err;
    std::string report = c.name.substr(0, c.name.size() - 3) + "War";
    if (c.status == 0) {
      EXPECT_EQ(read_file(dir / report), c.report);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / report));
    }
  }
}

// Broken HEX files, each through both tools: status 1, one message, the console as for a
// file that holds nothing, an older output as it was, and nothing else left in the folder.
TEST(HexRun, BrokenHexFilesAreRefused) {
  const std::string data = hex_record(0, 0, {0x12, 0x00, 0x34, 0x00});
  struct Case {
    std::string what, content, message;
  } cases[] = {
      // The first line must be a record, or the file is a listing.
      {"a wrong checksum", crlf_lines({data, data.substr(0, data.size() - 1) + "0", end_record}),
       "line 2: not an Intel HEX record: its checksum is 0xB0, but its bytes call for 0xB6"},
      {"an odd digit count", crlf_lines({data, data.substr(0, data.size() - 1), end_record}),
       "line 2: not an Intel HEX record: it holds an odd number of hexadecimal digits (17)"},
      {"a count that does not match", crlf_lines({data, ":0500000012003400B5", end_record}),
       "line 2: not an Intel HEX record: its byte count is 5, but it holds 4 data bytes"},
      {"an unknown record type", crlf_lines({data, hex_record(0, 0x06), end_record}),
       "line 2: not an Intel HEX record: its type 06 is none of 00 to 05"},
      {"an 02 record of the wrong length", crlf_lines({data, hex_record(0, 2, {0}), end_record}),
       "line 2: not an Intel HEX record: an extended segment address record (02) holds 2 data "
       "bytes, not 1"},
      {"an 04 record of the wrong length",
       crlf_lines({data, hex_record(0, 4, {0, 0, 0}), end_record}),
       "line 2: not an Intel HEX record: an extended linear address record (04) holds 2 data "
       "bytes, not 3"},
      {"no end-of-file record", crlf_lines({data}), "ends without its end-of-file record"},
      {"a record after the end-of-file record", crlf_lines({data, end_record, data}),
       "line 3: not an Intel HEX record: it follows the end-of-file record of line 2"},
      {"a byte given two values",
       crlf_lines({data, hex_record(4, 0, {1}), hex_record(2, 0, {0x35}), end_record}),
       "line 3: not an Intel HEX record: it gives the byte at 0x0002 the value 0x35 after "
       "0x34"},
      {"characters that are not hexadecimal digits",
       crlf_lines({data, ":02000000 0x34B6", end_record}),
       "line 2: not an Intel HEX record: a blank in column 10 is not a hexadecimal digit"},
      {"a blank line between records", crlf_lines({data, "", end_record}),
       "line 2: not an Intel HEX record: the line is empty"},
  };
  for (const Case& c : cases) {
    for (std::string tool : {"branchscan", "unlister"}) {
      for (bool older : {false, true}) {
        SCOPED_TRACE(c.what + ", " + tool + (older ? ", older output" : ""));
        TempDir dir;
        write_file(dir / "prog.hex", c.content);
        std::string output = tool == "branchscan" ? "prog.War" : "prog.ASM";
        if (older) write_file(dir / output, "older output\r\n");
        auto run = run_tool(tool, {"prog.hex"}, "", dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, tool + ": prog.hex: " + c.message + "\n");
        std::string banner = tool == "branchscan"
                                 ? "Scan for Branch longer than 512 bytes: prog.hex\r\n"
                                   "Strings= 0, Warnings= 0\r\n"
                                 : "Convert from DisAsm to ASM: prog.hex\r\n";
        EXPECT_EQ(after_memory_report(run.out),
                  "EXE name= " + tool + ", Dis Asm FileName= prog.hex\r\n" + banner);
        std::set<std::string> left = {"prog.hex"};
        if (older) {
          left.insert(output);
          EXPECT_EQ(read_file(dir / output), "older output\r\n");
        }
        EXPECT_EQ(names_in(dir.path()), left);
        EXPECT_EQ(read_file(dir / "prog.hex"), c.content);
      }
    }
  }
}

// Bytes beyond program memory are told once, as a warning; ID locations, configuration
// words and data EEPROM are not.
TEST(HexRun, BytesBeyondProgramMemory) {
  std::string content = crlf_lines({
      hex_record(0, 0, {0x12, 0x00}),
      hex_record(0x8000, 0, {1, 2, 3}),
      hex_record(0, 4, {0x00, 0x01}),
      hex_record(0x0000, 0, {4, 5}),
      hex_record(0, 4, {0x00, 0x20}),
      hex_record(0, 0, {1, 2, 3, 4, 5, 6, 7, 8}),
      hex_record(0, 4, {0x00, 0x30}),
      hex_record(0, 0, {0x24, 0x0E}),
      hex_record(0, 4, {0x00, 0xF0}),
      hex_record(0, 0, {0x55}),
      end_record,
  });
  for (std::string tool : {"branchscan", "unlister"}) {
    TempDir dir;
    write_file(dir / "prog.hex", content);
    auto run = run_tool(tool, {"prog.hex"}, "", dir.path());
    EXPECT_EQ(run.status, 0) << tool;
    EXPECT_EQ(run.err, tool +
                           ": prog.hex: 5 bytes at 0x8000 and above are not listed: beyond the "
                           "PIC18F4550's program memory\n");
    if (tool == "branchscan") {
      EXPECT_EQ(read_file(dir / "prog.War"), "Strings= 1, Warnings= 0\r\n");
    } else {
      EXPECT_EQ(read_file(dir / "prog.ASM"), directives + "    RETURN 0x0;   0000    0012  \r\n");
    }
  }
}

// A HEX file whose output would be the file itself is left unread, as a listing is.
TEST(HexRun, AHexFileThatWouldBeItsOwnOutput) {
  for (std::string tool : {"branchscan", "unlister"}) {
    TempDir dir;
    std::string name = tool == "branchscan" ? "prog.War" : "prog.ASM";
    std::string content = crlf_lines({hex_record(0, 0, {0x12, 0x00}), end_record});
    write_file(dir / name, content);
    auto run = run_tool(tool, {name}, "", dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              tool + ": " + name + ": cannot create: it would overwrite a file this run needs\n");
    EXPECT_EQ(read_file(dir / name), content);
  }
}

}  // namespace
}  // namespace listing
