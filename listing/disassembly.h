// The listing that a PIC18F4550's program memory stands for: each word decoded as Debian's
// gputils disassembler shows it (gpdasm -p p18f4550), laid out in the columns that
// branchscan or unlister reads. Pure: bytes in, lines out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace listing {

/// One decoded instruction, or one word of data.
struct Instruction {
  int words = 1;         // 2 for an instruction that takes the next word with it
  std::string mnemonic;  // lower case, as gpdasm writes it; "dw" for a word of data
  std::string operands;  // as gpdasm writes them ("0x0001fe", "0xfe9, 0x00f"), or empty
};

/// Decodes the word at `index` of program memory `words` (word 0 at address 0), with the
/// word after it. Data ("dw") rather than an instruction: a word that encodes none, a
/// relative branch whose target lies outside program memory, a two-word instruction
/// whose second word is not 0xFxxx or lies beyond `words`, and a GOTO or CALL whose target
/// lies beyond program memory (bits 8-11 of its second word set, where gpdasm drops them).
Instruction decode_word(std::span<const std::uint16_t> words, std::size_t index);

/// The instruction as gpdasm writes it after the word: the mnemonic, and when there are
/// operands, blanks up to eight characters and the operands.
std::string gpdasm_text(const Instruction& instruction);

/// The little-endian words of program memory given as bytes (an even count).
std::vector<std::uint16_t> program_words(std::span<const std::uint8_t> program);

enum class Layout { branchscan, unlister };

/// The listing of program memory in the layout a tool reads, one line per instruction in
/// address order, without title or heading; mnemonics in upper case.
///   branchscan: "  0012   01A4 D7F5     BRA 0x0190": the instruction's number from 0001
///     in columns 1-6, the address in 7-13, the word in 15-18, the instruction from 24 on,
///     program addresses as 0x and four digits.
///   unlister: "  01A4    D7F5     BRA 0x190": address in 3-6, word in 11-14, the
///     instruction from 20 on; the second word of a two-word instruction on a line of its
///     own with nothing after the word.
std::vector<std::string> listing_lines(std::span<const std::uint8_t> program, Layout layout);

}  // namespace listing
