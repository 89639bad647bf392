// capsheet: turns a binary USART capture (two-byte values, each ended by ";", with CR LF
// pairs anywhere) into spreadsheet text: one signed decimal value and ";" a line, in a
// file named like the capture with its last three characters replaced by "Txt".

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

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

// The capture is converted a block at a time.
constexpr std::size_t block_size = std::size_t(1) << 20;

// File 1 as spreadsheet text into file 2.
void convert() {
  static const capture::SheetLines lines;
  capture::ByteHistory history;
  auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(block_size);
  auto text =
      std::make_unique_for_overwrite<char[]>(block_size * capture::SheetLines::longest + 16);
  kit::read_blocks(1, {bytes.get(), block_size}, [&](std::span<const std::uint8_t> block) {
    std::int64_t lone_line_feeds = 0;
    char* end = lines.convert(history, block.data(), block.size(), text.get(), lone_line_feeds);
    for (std::int64_t i = 0; i < lone_line_feeds; ++i)
      kit::print_text(kit::console, "0xA without 0xD", Ending::line);
    kit::print_text(2, std::string_view(text.get(), std::size_t(end - text.get())), Ending::none);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (kit::answer_standard_option(argc, argv, "capsheet", usage)) return kit::exit_status();

  if (std::optional<std::string> name = kit::run_preamble(profile, argc, argv)) {
    std::string output_name = kit::output_name(*name, "Txt");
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

  kit::report_file_failures();
  kit::closing_wait("", true);
  return kit::exit_status();
}
