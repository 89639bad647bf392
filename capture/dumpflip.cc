// dumpflip: turns any file into hex text, two upper-case digits a byte with nothing
// between them, and hex text (a file whose name ends in "_") back into its bytes. The
// output lies beside the input: its name differs only in the last character.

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
    "Usage: dumpflip FILE\n"
    "Dumps FILE as hex text, two upper-case digits a byte and nothing else, into FILE\n"
    "with its last character replaced by _ (data.bin gives data.bi_). When FILE ends in\n"
    "_ it is hex text instead: its bytes are restored into FILE with the last character\n"
    "replaced by 1 (data.bi_ gives data.bi1). Blanks, tabs and line ends in hex text are\n"
    "skipped; other characters that are not hex digits are reported.\n";

constexpr std::string_view notice =
    "FreeWare by the PIC18 kit authors, use at your own risk, version 000";
constexpr std::string_view usage_lines[] = {
    "Last symbol of FileName define direction of conversion, Usage:",
    "dumpflip.exe BinaryFileName.Ext for convert BIN to HEX or",
    "dumpflip.exe HexFileName.Ex_ for convert HEX to BIN back",
};
constexpr kit::PreambleProfile profile = {
    false, "exe name= ", ", FileName= ", "", notice, usage_lines};

// The input is converted a block at a time.
constexpr std::size_t block_size = std::size_t(1) << 20;

// File 1 as hex text into file 2.
void dump_bytes() {
  auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(block_size);
  auto text = std::make_unique_for_overwrite<char[]>(2 * block_size);
  kit::read_blocks(1, {bytes.get(), block_size}, [&](std::span<const std::uint8_t> block) {
    capture::hex_text(block.data(), block.size(), text.get());
    kit::print_text(2, std::string_view(text.get(), 2 * block.size()), Ending::none);
  });
}

// The hex text of file 1 as bytes into file 2. Returns the report of strange
// characters, or nothing.
std::string restore_bytes() {
  capture::HexReader reader;
  auto text = std::make_unique_for_overwrite<std::uint8_t[]>(block_size);
  auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(block_size / 2 + 1);
  auto put = [](const std::uint8_t* first, std::size_t count) {
    kit::print_text(2, std::string_view(reinterpret_cast<const char*>(first), count), Ending::none);
  };
  kit::read_blocks(1, {text.get(), block_size}, [&](std::span<const std::uint8_t> block) {
    std::string_view chars(reinterpret_cast<const char*>(block.data()), block.size());
    put(bytes.get(), reader.take_block(chars, bytes.get()));
  });
  if (reader.finish(bytes[0])) put(bytes.get(), 1);
  if (reader.strange_count() == 0) return {};
  return capture::strange_text_report(reader.strange_count(), reader.first_strange_offset());
}

}  // namespace

int main(int argc, char** argv) {
  if (kit::answer_standard_option(argc, argv, "dumpflip", usage)) return kit::exit_status();
  bool strange_text = false;

  if (std::optional<std::string> name = kit::run_preamble(profile, argc, argv)) {
    int input = kit::file_open(*name, kit::FileMode::binary, 1);
    bool restoring = capture::is_hex_text_name(*name);
    // The last character becomes "1" for restored bytes, "_" for a dump.
    std::string output_name = kit::output_name(*name, restoring ? "1" : "_");
    kit::print_text(kit::console,
                    restoring ? "Convert from HEX - " : "Convert to HEX = ", Ending::none);
    kit::print_text(kit::console, *name, Ending::line);

    // Without its input the tool leaves any file of the output name as it was.
    if (input == kit::status_ok &&
        kit::file_open(output_name, kit::FileMode::output, 2) == kit::status_ok) {
      if (!restoring) {
        dump_bytes();
      } else {
        std::string strange_report = restore_bytes();
        if (!strange_report.empty()) {
          strange_text = true;
          kit::print_text(kit::console, strange_report, Ending::line);
        }
      }
    }
    kit::file_close(1);
    kit::file_close(2);
  }

  kit::report_file_failures();
  kit::closing_wait("", true);
  return kit::exit_status(strange_text);
}
