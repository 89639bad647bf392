// capsheet: turns a binary USART capture (two-byte values, each ended by ";", with CR LF
// pairs anywhere) into spreadsheet text: one signed decimal value and ";" a line, in a
// file named like the capture with its last three characters replaced by "Txt".

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "kit/console.h"
#include "kit/files.h"

using kit::Ending;

namespace {

constexpr std::string_view usage =
    "Usage: capsheet CAPTURE\n"
    "Reads a binary USART capture (two bytes a value, low byte first, each value ended\n"
    "by ;) and writes one signed value and ; a line into CAPTURE with its last three\n"
    "characters replaced by Txt (cap01.bin gives cap01.Txt). CR LF pairs in the capture\n"
    "are skipped; a line feed without a carriage return is reported.\n";

constexpr std::string_view notice =
    "FreeWare by the PIC18 kit authors, use at your own risk, version 000";
constexpr std::string_view usage_lines[] = {
    "Last 3 symbol of FileName will change to TXT, Usage:",
    "capsheet.exe BinaryFileName.Bin for convert BIN to TXT",
};
constexpr kit::PreambleProfile profile = {
    false, "exe name= ", ", FileName= ", "", notice, usage_lines};

// The capture is converted a block at a time; its lines gather in a block of text that
// goes to the file when nearly full.
constexpr std::size_t block_size = std::size_t(1) << 20;

// File 1 as spreadsheet text into file 2. A read that takes nothing (a capture cut while
// being read) ends the loop.
void convert() {
  static const capture::SheetLines lines;
  capture::ByteHistory history;
  std::vector<std::uint8_t> bytes(block_size);
  std::vector<std::int32_t> values(block_size);
  // Each line is copied as its whole 16-byte slot, so the text keeps that much spare.
  std::string text(block_size + 16, '\0');
  char* const text_full = text.data() + block_size - capture::SheetLines::longest;
  char* out = text.data();
  while (!kit::at_end(1)) {
    std::size_t got = kit::read_block(1, bytes);
    if (got == 0) break;
    std::size_t records = history.take_block(bytes.data(), got, values.data(), [] {
      kit::print_text(kit::console, "0xA without 0xD", Ending::line);
    });
    for (std::size_t k = 0; k < records; ++k) {
      std::string_view line = lines.line(values[k]);
      std::memcpy(out, line.data(), 16);
      out += line.size();
      if (out > text_full) {
        kit::print_text(2, std::string_view(text.data(), std::size_t(out - text.data())),
                        Ending::none);
        out = text.data();
      }
    }
  }
  kit::print_text(2, std::string_view(text.data(), std::size_t(out - text.data())), Ending::none);
}

}  // namespace

int main(int argc, char** argv) {
  if (kit::answer_standard_option(argc, argv, "capsheet", usage)) return kit::exit_status();

  if (std::optional<std::string> name = kit::run_preamble(profile, argc, argv)) {
    std::string output_name = capture::sheet_name(*name);
    int input = kit::file_open(*name, kit::FileMode::binary, 1);
    kit::print_text(kit::console, "Convert from HEX ", Ending::none);
    kit::print_text(kit::console, *name, Ending::line);
    kit::print_text(kit::console, "Convert 2 Excel ", Ending::none);
    kit::print_text(kit::console, output_name, Ending::line);

    // Without its input the tool leaves any file of the output name as it was; a capture
    // named like its own output is not overwritten.
    if (input == kit::status_ok &&
        kit::file_open(output_name, kit::FileMode::output, 2) == kit::status_ok) {
      convert();
    }
    kit::file_close(1);
    kit::file_close(2);
  }

  kit::report_file_failures("capsheet");
  kit::closing_wait("", true);
  return kit::exit_status();
}
