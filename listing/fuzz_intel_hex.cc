// Fuzz target: the Intel HEX reader and the decoder on the fuzzer's bytes, read as a text
// file is. The reader must agree with a plain model of the records (fuzz_hex_model.h):
// whether the first line makes the file a HEX file, at which line and for what it is
// refused, or which bytes of program memory it fills and how many bytes it leaves out.
// The listing of the image is checked in both layouts: every word shown once at its
// address, second words only after the instructions that take them, and relative
// targets where the word's offset puts them, always inside program memory.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/fuzz_support.h"
#include "listing/disassembly.h"
#include "listing/fuzz_hex_model.h"
#include "listing/intel_hex.h"

using namespace kit::fuzz;
using namespace listing;

namespace {

template <typename... Values>
std::string format(const char* pattern, Values... values) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, values...);
  return text;
}

// The target of a relative branch as the word's offset puts it, or -1 for other words.
long relative_target(std::uint16_t word, unsigned address) {
  long offset;
  if (word >= 0xD000 && word < 0xE000) {
    offset = word & 0x7FF;
    if (offset >= 0x400) offset -= 0x800;
  } else if (word >= 0xE000 && word < 0xE800) {
    offset = word & 0xFF;
    if (offset >= 0x80) offset -= 0x100;
  } else {
    return -1;
  }
  return long(address) + 2 + 2 * offset;
}

void check_listings(const std::vector<std::uint8_t>& program) {
  std::vector<std::uint16_t> words;
  for (std::size_t i = 0; i + 1 < program.size(); i += 2)
    words.push_back(std::uint16_t(program[i] | program[i + 1] << 8));
  std::vector<std::string> unlister = listing_lines(program, Layout::unlister);
  std::vector<std::string> branchscan = listing_lines(program, Layout::branchscan);

  // unlister: one line per word; a line of 19 characters is a second word.
  check(unlister.size() == words.size());
  std::size_t instructions = 0;
  bool takes_second = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& line = unlister[i];
    unsigned address = unsigned(2 * i);
    check(line.compare(0, 19, format("  %04X    %04X     ", address, words[i])) == 0);
    if (line.size() == 19) {
      check(takes_second);
      check((words[i] & 0xF000) == 0xF000);
      takes_second = false;
      continue;
    }
    check(!takes_second);
    std::string text = line.substr(19);
    std::string mnemonic = text.substr(0, text.find(' '));
    takes_second =
        mnemonic == "GOTO" || mnemonic == "CALL" || mnemonic == "LFSR" || mnemonic == "MOVFF";
    check(!takes_second || i + 1 < words.size());
    long target = relative_target(words[i], address);
    if (target >= 0 && target < 0x8000) {
      check(text == mnemonic + format(" 0x%X", unsigned(target)));
    } else if (target != -1) {
      check(text == format("DW 0x%04X", words[i]));
    }
    // branchscan: the same instruction, numbered, its target as four digits.
    check(instructions < branchscan.size());
    const std::string& scan = branchscan[instructions++];
    std::string columns =
        format("%6s   %04X %04X     ", format("%04zu", instructions).c_str(), address, words[i]);
    check(scan.compare(0, columns.size(), columns) == 0);
    std::string scan_text = scan.substr(columns.size());
    check(scan_text.compare(0, mnemonic.size(), mnemonic) == 0);
    if (target >= 0 && target < 0x8000)
      check(scan_text == mnemonic + format(" 0x%04X", unsigned(target)));
  }
  check(!takes_second);
  check(instructions == branchscan.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines = model_lines(bytes);

  // A file is a HEX file when its first line is a record.
  bool hex_file = !lines.empty() && hex_model::is_record(lines[0]);
  check(lines.empty() || is_hex_record(lines[0]) == hex_file);

  // Every file is read here, HEX file or not, as the tools would read it as one.
  hex_model::Outcome expected = hex_model::read_file(lines);
  IntelHexReader reader;
  for (const std::string& line : lines) reader.take_line(line);
  bool read = reader.finish();
  check(read == (expected.refused_at == -1));
  if (!read) {
    check(reader.refusal().line == expected.refused_at);
    check(reader.refusal().reason.find(hex_model::word_of(expected.fault)) != std::string::npos);
    return 0;
  }
  FlashImage image = reader.image();
  check(image.program == hex_model::program_memory(expected));
  check(image.bytes_beyond == hex_model::bytes_beyond(expected));
  check_listings(image.program);
  return 0;
}
