// The decoder and the two listing layouts on small programs whose expected text is what
// gpdasm -p p18f4550 (gputils 1.4.0) and testdata/gpdasm_to_listing.sh wrote for them.
// Every first word against gpdasm is the system test in listing_gputils_test.cc.

#include "listing/disassembly.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "listing/listing.h"

namespace listing {
namespace {

std::vector<std::uint8_t> bytes_of(const std::vector<std::uint16_t>& words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t word : words) {
    bytes.push_back(std::uint8_t(word & 0xFF));
    bytes.push_back(std::uint8_t(word >> 8));
  }
  return bytes;
}

// The program as gpdasm lists it: address, word, and the instruction, or the word alone
// for the second word of an instruction.
std::string gpdasm_listing(const std::vector<std::uint16_t>& words) {
  std::string text;
  char columns[32];
  for (std::size_t index = 0; index < words.size();) {
    Instruction decoded = decode_word(words, index);
    for (int i = 0; i < decoded.words; ++i) {
      std::snprintf(columns, sizeof columns, "%06zx:  %04x", 2 * (index + i), words[index + i]);
      text += columns;
      if (i == 0) text += "  " + gpdasm_text(decoded);
      text += "\n";
    }
    index += std::size_t(decoded.words);
  }
  return text;
}

TEST(Decoder, WordsAsGpdasmShowsThem) {
  std::vector<std::uint16_t> words = {
      0x0000, 0x0001, 0x0003, 0x0009, 0x0011, 0x0012, 0x010F, 0x0110, 0x0301, 0x0645, 0x08FF,
      0x12AB, 0x5E80, 0x6155, 0x6EFF, 0x7E12, 0x8F00, 0xBA55, 0xCFE9, 0xF00F, 0xC123, 0x1234,
      0xD7FF, 0xDBFE, 0xE6FE, 0xEFFF, 0xF03F, 0xEF00, 0xF040, 0xEF12, 0xF300, 0xED34, 0xF012,
      0xEE3F, 0xF0FF, 0xEE40, 0xE800, 0xF123, 0x00E0, 0x00FF, 0x0002, 0xE080, 0xD400, 0xC000,
  };
  EXPECT_EQ(gpdasm_listing(words),
            "000000:  0000  nop\n"
            "000002:  0001  halt\n"
            "000004:  0003  sleep\n"
            "000006:  0009  tblrd*+\n"
            "000008:  0011  retfie  0x1\n"
            "00000a:  0012  return  0x0\n"
            "00000c:  010f  movlb   0xf\n"
            "00000e:  0110  dw      0x0110\n"
            "000010:  0301  mulwf   0x01, 0x1\n"
            "000012:  0645  decf    0x45, 0x1, 0x0\n"
            "000014:  08ff  sublw   0xff\n"
            "000016:  12ab  iorwf   0xab, 0x1, 0x0\n"
            "000018:  5e80  subwf   0x80, 0x1, 0x0\n"
            "00001a:  6155  cpfslt  0x55, 0x1\n"
            "00001c:  6eff  movwf   0xff, 0x0\n"
            "00001e:  7e12  btg     0x12, 0x7, 0x0\n"
            "000020:  8f00  bsf     0x00, 0x7, 0x1\n"
            "000022:  ba55  btfsc   0x55, 0x5, 0x0\n"
            "000024:  cfe9  movff   0xfe9, 0x00f\n"
            "000026:  f00f\n"
            // A second word that is not 0xFxxx: the first is data, the second decoded alone.
            "000028:  c123  dw      0xc123\n"
            "00002a:  1234  iorwf   0x34, 0x1, 0x0\n"
            "00002c:  d7ff  bra     0x00002c\n"
            "00002e:  dbfe  rcall   0x00082c\n"
            "000030:  e6fe  bn      0x00002e\n"
            "000032:  efff  goto    0x007ffe\n"
            "000034:  f03f\n"
            // A target at 0x8000, beyond program memory.
            "000036:  ef00  dw      0xef00\n"
            "000038:  f040  dw      0xf040\n"
            // Bits 8-11 of the second word set: gpdasm writes "goto 0x000024", dropping them.
            "00003a:  ef12  dw      0xef12\n"
            "00003c:  f300  dw      0xf300\n"
            "00003e:  ed34  call    0x002468, 0x1\n"
            "000040:  f012\n"
            "000042:  ee3f  lfsr    0x3, 0xfff\n"
            "000044:  f0ff\n"
            "000046:  ee40  dw      0xee40\n"
            "000048:  e800  dw      0xe800\n"
            "00004a:  f123  dw      0xf123\n"
            "00004c:  00e0  trap\n"
            "00004e:  00ff  reset\n"
            "000050:  0002  dw      0x0002\n"
            // Relative targets before address 0.
            "000052:  e080  dw      0xe080\n"
            "000054:  d400  dw      0xd400\n"
            // A two-word instruction without its second word.
            "000056:  c000  dw      0xc000\n");
}

// Relative targets at the edges of program memory: 0 and 0x7FFE are in it, -2 and 0x8000
// are not.
TEST(Decoder, RelativeTargetsAtTheEdges) {
  struct Case {
    std::uint16_t word;
    std::size_t index;
    std::string text;
  } cases[] = {
      {0xD7FF, 0, "bra     0x000000"},
      {0xD7FE, 0, "dw      0xd7fe"},
      {0xD3FF, 0x3BFF, "bra     0x007ffe"},
      {0xD3FF, 0x3C00, "dw      0xd3ff"},
      {0xE080, 127, "bz      0x000000"},
      {0xE080, 126, "dw      0xe080"},
      {0xE77F, 0x3FFF - 128, "bnn     0x007ffe"},
      {0xE77F, 0x3FFF - 127, "dw      0xe77f"},
      {0xDC00, 1023, "rcall   0x000000"},
      {0xDC00, 1022, "dw      0xdc00"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> words(0x4000, 0xFFFF);
    words[c.index] = c.word;
    EXPECT_EQ(gpdasm_text(decode_word(words, c.index)), c.text)
        << std::hex << c.word << " at word " << c.index;
  }
  // A two-word instruction in the last word of program memory has no second word.
  for (std::uint16_t word : {0xEF00, 0xEC00, 0xEE00, 0xC000}) {
    std::vector<std::uint16_t> words(0x4001, 0xF000);
    words[0x3FFF] = word;
    Instruction decoded = decode_word(words, 0x3FFF);
    EXPECT_EQ(decoded.mnemonic, "dw");
    EXPECT_EQ(decoded.words, 1);
  }
}

// The program of the examples below, as words from address 0: GOTO, a gap of erased flash,
// CALL, MOVFF, BNZ and BRA backwards, RETURN, LFSR, MOVLW, RETFIE.
const std::vector<std::uint16_t> small_program = {
    0xEF0A, 0xF000, 0xFFFF, 0xFFFF, 0xEC0A, 0xF001, 0xC0F3, 0xFFE9,
    0xE1FC, 0xD7F9, 0x0012, 0xEE21, 0xF0A0, 0x0E3A, 0x0011,
};

TEST(ListingLines, BranchscanLayout) {
  std::vector<std::string> expected = {
      "  0001   0000 EF0A     GOTO 0x0014",        "  0002   0004 FFFF     DW 0xFFFF",
      "  0003   0006 FFFF     DW 0xFFFF",          "  0004   0008 EC0A     CALL 0x0214, 0x0",
      "  0005   000C C0F3     MOVFF 0x0F3, 0xFE9", "  0006   0010 E1FC     BNZ 0x000A",
      "  0007   0012 D7F9     BRA 0x0006",         "  0008   0014 0012     RETURN 0x0",
      "  0009   0016 EE21     LFSR 0x2, 0x1A0",    "  0010   001A 0E3A     MOVLW 0x3A",
      "  0011   001C 0011     RETFIE 0x1",
  };
  std::vector<std::string> lines = listing_lines(bytes_of(small_program), Layout::branchscan);
  EXPECT_EQ(lines, expected);
  // branchscan reads each as the address and target the line stands for.
  BranchLine call = read_branch_line(lines[3]);
  EXPECT_EQ(call.mnemonic, "CALL");
  EXPECT_EQ(call.ValStrAdr, 8);
  EXPECT_EQ(jump_distance(call), 0x214 - 8);
  EXPECT_EQ(jump_distance(read_branch_line(lines[5])), -6);
}

TEST(ListingLines, UnlisterLayout) {
  std::vector<std::string> expected = {
      "  0000    EF0A     GOTO 0x14",
      "  0002    F000     ",
      "  0004    FFFF     DW 0xFFFF",
      "  0006    FFFF     DW 0xFFFF",
      "  0008    EC0A     CALL 0x214, 0x0",
      "  000A    F001     ",
      "  000C    C0F3     MOVFF 0x0F3, 0xFE9",
      "  000E    FFE9     ",
      "  0010    E1FC     BNZ 0xA",
      "  0012    D7F9     BRA 0x6",
      "  0014    0012     RETURN 0x0",
      "  0016    EE21     LFSR 0x2, 0x1A0",
      "  0018    F0A0     ",
      "  001A    0E3A     MOVLW 0x3A",
      "  001C    0011     RETFIE 0x1",
  };
  std::vector<std::string> lines = listing_lines(bytes_of(small_program), Layout::unlister);
  EXPECT_EQ(lines, expected);
  for (const std::string& line : lines) EXPECT_TRUE(is_instruction_line(line)) << line;
}

// The instruction numbers of branchscan's layout widen past 9999, as "%04d" does.
TEST(ListingLines, ManyInstructions) {
  std::vector<std::uint16_t> words(10001, 0x0000);
  std::vector<std::string> lines = listing_lines(bytes_of(words), Layout::branchscan);
  ASSERT_EQ(lines.size(), 10001u);
  EXPECT_EQ(lines[9998], "  9999   4E1C 0000     NOP");
  EXPECT_EQ(lines[10000], " 10001   4E20 0000     NOP");
  EXPECT_TRUE(listing_lines({}, Layout::unlister).empty());
}

}  // namespace
}  // namespace listing
