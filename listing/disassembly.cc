// The PIC18 instruction set without the extended instructions, as gpdasm decodes it for the
// PIC18F4550, and the two listing layouts. The layouts rewrite gpdasm's text by the rules
// of testdata/gpdasm_to_listing.sh, so that a listing made from a HEX file here and one
// made through gpdasm and that script agree line for line.

#include "listing/disassembly.h"

#include "kit/text.h"
#include "listing/intel_hex.h"

namespace listing {
namespace {

constexpr std::size_t program_words_end = program_memory_end / 2;

constexpr char lower_digits[] = "0123456789abcdef";
constexpr char upper_digits[] = "0123456789ABCDEF";

// Appends `value` in hexadecimal, at least `digits` digits long. Listings are long and
// their lines short, so this stays clear of the printf family.
void append_hex(std::string& text, unsigned value, int digits, const char* alphabet) {
  int count = 1;
  while (count < 8 && (value >> (4 * count)) != 0) ++count;
  count = std::max(count, digits);
  char written[8];
  for (int i = count - 1; i >= 0; --i, value >>= 4) written[i] = alphabet[value & 0xF];
  text.append(written, std::size_t(count));
}

// A number as gpdasm writes it: "0x" and lower-case digits.
std::string hex(unsigned value, int digits) {
  std::string text = "0x";
  append_hex(text, value, digits, lower_digits);
  return text;
}

Instruction data_word(std::uint16_t word) { return {1, "dw", hex(word, 4)}; }

Instruction instruction(const char* mnemonic, std::string operands = {}, int words = 1) {
  return {words, mnemonic, std::move(operands)};
}

// Operands of the byte-oriented instructions: the file register, then the destination
// (bit 9) or the bit number (bits 9-11), then the access bit (bit 8).
std::string file_operands(std::uint16_t word) {
  return hex(word & 0xFF, 2) + ", " + hex((word >> 9) & 1, 1) + ", " + hex((word >> 8) & 1, 1);
}
std::string bit_operands(std::uint16_t word) {
  return hex(word & 0xFF, 2) + ", " + hex((word >> 9) & 7, 1) + ", " + hex((word >> 8) & 1, 1);
}
std::string access_operands(std::uint16_t word) {
  return hex(word & 0xFF, 2) + ", " + hex((word >> 8) & 1, 1);
}

// Opcodes in bits 10-15 from 0x10 to 0x5C, with destination and access bits.
constexpr const char* file_ops[] = {
    "iorwf", "andwf",  "xorwf", "comf",  "addwfc", "addwf",  "incf", "decfsz", "rrcf",   "rlcf",
    "swapf", "incfsz", "rrncf", "rlncf", "infsnz", "dcfsnz", "movf", "subfwb", "subwfb", "subwf",
};
// 0x60 to 0x6E, by bits 9-11, with an access bit.
constexpr const char* access_ops[] = {"cpfslt", "cpfseq", "cpfsgt", "tstfsz",
                                      "setf",   "clrf",   "negf",   "movwf"};
// 0x7 to 0xB in bits 12-15.
constexpr const char* bit_ops[] = {"btg", "bsf", "bcf", "btfss", "btfsc"};
// 0x08 to 0x0F in bits 8-15.
constexpr const char* literal_ops[] = {"sublw", "iorlw", "xorlw", "andlw",
                                       "retlw", "mullw", "movlw", "addlw"};
// 0xE0 to 0xE7 in bits 8-15.
constexpr const char* conditional_branches[] = {"bz",  "bnz",  "bc", "bnc",
                                                "bov", "bnov", "bn", "bnn"};
// 0x0008 to 0x000F.
constexpr const char* table_ops[] = {"tblrd*", "tblrd*+", "tblrd*-", "tblrd+*",
                                     "tblwt*", "tblwt*+", "tblwt*-", "tblwt+*"};

// The control instructions without operands in 0x0000 to 0x00FF.
struct Control {
  std::uint16_t word;
  const char* mnemonic;
};
constexpr Control controls[] = {
    {0x0000, "nop"}, {0x0001, "halt"}, {0x0003, "sleep"}, {0x0004, "clrwdt"}, {0x0005, "push"},
    {0x0006, "pop"}, {0x0007, "daw"},  {0x00E0, "trap"},  {0x00E1, "tret"},   {0x00FF, "reset"},
};

Instruction control(std::uint16_t word) {
  for (const Control& c : controls) {
    if (c.word == word) return instruction(c.mnemonic);
  }
  if (word >= 0x0008 && word <= 0x000F) return instruction(table_ops[word - 0x0008]);
  if (word == 0x0010 || word == 0x0011) return instruction("retfie", hex(word & 1, 1));
  if (word == 0x0012 || word == 0x0013) return instruction("return", hex(word & 1, 1));
  if (word >= 0x0100 && word <= 0x010F) return instruction("movlb", hex(word & 0xF, 1));
  return data_word(word);
}

// A BRA, RCALL or conditional branch: `offset` words from the next word. A target
// outside program memory makes the word data.
Instruction relative(const char* mnemonic, std::uint16_t word, std::size_t index,
                     std::int32_t offset) {
  std::int64_t target = 2 * (std::int64_t(index) + 1 + offset);
  if (target < 0 || target >= std::int64_t(program_memory_end)) return data_word(word);
  return instruction(mnemonic, hex(unsigned(target), 6));
}

std::int32_t signed_bits(std::uint16_t word, int bits) {
  std::int32_t value = word & ((1 << bits) - 1);
  return value >= (1 << (bits - 1)) ? value - (1 << bits) : value;
}

}  // namespace

Instruction decode_word(std::span<const std::uint16_t> words, std::size_t index) {
  const std::uint16_t word = words[index];
  // The second word of a two-word instruction: 0xFxxx, read as a NOP on its own.
  bool has_second = index + 1 < std::min(words.size(), program_words_end) &&
                    (words[index + 1] & 0xF000) == 0xF000;
  const std::uint16_t second = has_second ? words[index + 1] : 0;
  const unsigned high = word >> 8;

  if (high <= 0x01) return control(word);
  if (high <= 0x03) return instruction("mulwf", access_operands(word));
  if (high <= 0x07) return instruction("decf", file_operands(word));
  if (high <= 0x0F) return instruction(literal_ops[high - 0x08], hex(word & 0xFF, 2));
  if (high <= 0x5F) return instruction(file_ops[(word >> 10) - 4], file_operands(word));
  if (high <= 0x6F) return instruction(access_ops[(word >> 9) & 7], access_operands(word));
  if (high <= 0xBF) return instruction(bit_ops[(word >> 12) - 7], bit_operands(word));
  if (high <= 0xCF) {
    if (!has_second) return data_word(word);
    return instruction("movff", hex(word & 0xFFF, 3) + ", " + hex(second & 0xFFF, 3), 2);
  }
  if (high <= 0xD7) return relative("bra", word, index, signed_bits(word, 11));
  if (high <= 0xDF) return relative("rcall", word, index, signed_bits(word, 11));
  if (high <= 0xE7)
    return relative(conditional_branches[high - 0xE0], word, index, signed_bits(word, 8));
  if (high <= 0xEB) return data_word(word);
  if (high == 0xEE) {
    if (!has_second || (word & 0xFF) >= 0x40) return data_word(word);
    // gpdasm keeps only the low byte of the second word, as the chip does.
    unsigned literal = (word & 0xF) << 8 | (second & 0xFF);
    return instruction("lfsr", hex((word >> 4) & 3, 1) + ", " + hex(literal, 3), 2);
  }
  if (high <= 0xEF) {
    // CALL (0xEC, 0xED with the fast bit) or GOTO (0xEF): a word address of 20 bits, of
    // which this chip's 32 KiB take 14. gpdasm drops bits 8-11 of the second word and
    // shows a target that is not the jump's; such a jump leaves program memory, and is
    // data here like a branch that does.
    if (!has_second || (second & 0x0F00) != 0) return data_word(word);
    unsigned target = 2 * ((second & 0xFFu) << 8 | (word & 0xFFu));
    if (target >= program_memory_end) return data_word(word);
    if (high == 0xEF) return instruction("goto", hex(target, 6), 2);
    return instruction("call", hex(target, 6) + ", " + hex((word >> 8) & 1, 1), 2);
  }
  return data_word(word);
}

std::string gpdasm_text(const Instruction& instruction) {
  if (instruction.operands.empty()) return instruction.mnemonic;
  std::string text = instruction.mnemonic;
  text.resize(std::max<std::size_t>(text.size() + 1, 8), ' ');
  return text + instruction.operands;
}

std::vector<std::uint16_t> program_words(std::span<const std::uint8_t> program) {
  std::vector<std::uint16_t> words(program.size() / 2);
  for (std::size_t i = 0; i < words.size(); ++i)
    words[i] = std::uint16_t(program[2 * i] | program[2 * i + 1] << 8);
  return words;
}

namespace {

char upper_case(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The operands as the layouts write them: every 0x number in upper case, and program
// addresses (gpdasm's six-digit numbers) as four digits for branchscan and without
// leading zeros for unlister.
void append_operands(std::string& line, std::string_view operands, Layout layout) {
  std::size_t i = 0;
  while (i < operands.size()) {
    kit::RadixDigits digits;
    if (operands.substr(i, 2) == "0x") digits = kit::radix_digits(operands.substr(i + 2), 16);
    if (digits.count == 0) {
      line += operands[i++];
      continue;
    }
    std::size_t start = i + 2, end = start + digits.count;
    unsigned value = unsigned(digits.value);
    line += "0x";
    if (end - start == 6) {
      append_hex(line, value, layout == Layout::branchscan ? 4 : 1, upper_digits);
    } else {
      for (std::size_t k = start; k < end; ++k) line += upper_case(operands[k]);
    }
    i = end;
  }
}

// The columns before the instruction: "  0012   01A4 D7F5     " for branchscan (the
// instruction's number, at least four digits, right-aligned in six columns), and
// "  01A4    D7F5     " for unlister.
void append_columns(std::string& line, Layout layout, std::size_t number, unsigned address,
                    std::uint16_t word) {
  if (layout == Layout::branchscan) {
    std::string digits = std::to_string(number);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    if (digits.size() < 6) line.append(6 - digits.size(), ' ');
    line += digits;
    line += "   ";
    append_hex(line, address, 4, upper_digits);
    line += ' ';
  } else {
    line += "  ";
    append_hex(line, address, 4, upper_digits);
    line += "    ";
  }
  append_hex(line, word, 4, upper_digits);
  line += "     ";
}

}  // namespace

std::vector<std::string> listing_lines(std::span<const std::uint8_t> program, Layout layout) {
  std::vector<std::uint16_t> words = program_words(program);
  std::vector<std::string> lines;
  lines.reserve(words.size());
  std::size_t number = 0;
  for (std::size_t index = 0; index < words.size();) {
    Instruction decoded = decode_word(words, index);
    unsigned address = unsigned(2 * index);
    std::string line;
    line.reserve(48);
    append_columns(line, layout, ++number, address, words[index]);
    for (char c : decoded.mnemonic) line += upper_case(c);
    if (!decoded.operands.empty()) {
      line += ' ';
      append_operands(line, decoded.operands, layout);
    }
    lines.push_back(std::move(line));
    if (decoded.words == 2 && layout == Layout::unlister) {
      std::string second;
      append_columns(second, layout, number, address + 2, words[index + 1]);
      lines.push_back(std::move(second));
    }
    index += std::size_t(decoded.words);
  }
  return lines;
}

}  // namespace listing
