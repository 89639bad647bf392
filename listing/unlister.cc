// unlister: turns a PIC18F4550 disassembly listing, or the firmware's Intel HEX file as the
// listing it stands for, back into assembler source, NAME.ASM. Instruction lines keep their
// instruction and carry the listing columns as a comment; every other line becomes a
// comment. Nothing is printed for the lines.

#include <optional>
#include <string>

#include "kit/console.h"
#include "kit/files.h"
#include "listing/listing.h"
#include "listing/listing_input.h"

using kit::console;
using kit::Ending;

namespace {

constexpr std::string_view usage =
    "Usage: unlister [FILE]\n"
    "Turns FILE, a PIC18F4550 Intel HEX file (firmware.hex) as its disassembly, or a\n"
    "PIC18F4550 disassembly listing (default 180412_DisAsm.txt), into assembler source: FILE\n"
    "with its last three characters replaced by ASM. A listing line with an address in\n"
    "columns 3-6 and a word in 11-14 keeps its instruction (column 20 on) and gets its\n"
    "columns as a comment; every other line becomes a comment.\n";

constexpr kit::PreambleProfile profile = {true,
                                          "EXE name= ",
                                          ", Dis Asm FileName= ",
                                          "180412_DisAsm.txt",
                                          listing::notice,
                                          listing::lines_after_notice};

constexpr int listing_file = 1;
constexpr int source_file = 2;

}  // namespace

int main(int argc, char** argv) {
  if (kit::answer_standard_option(argc, argv, "unlister", usage)) return kit::exit_status();
  bool refused = false;

  if (std::optional<std::string> name = kit::run_preamble(profile, argc, argv)) {
    kit::print_text(console, "Convert from DisAsm to ASM: ", Ending::none);
    kit::print_text(console, *name, Ending::line);
    // The listing, or the listing that a HEX file stands for, and the source beside it.
    listing::ListingInput input =
        listing::open_listing(*name, "ASM", listing::Layout::unlister, listing_file, source_file);
    refused = input.refused();

    kit::print_text(source_file, listing::processor_directive, Ending::line);
    kit::print_text(source_file, listing::include_directive, Ending::line);
    std::string line;
    std::string converted;
    while (input.next(line)) {
      listing::source_line(line, converted);
      kit::print_text(source_file, converted, Ending::line);
    }
    kit::file_close(listing_file);
    kit::file_close(source_file);
  }

  kit::report_file_failures();
  kit::closing_wait("", true);
  return kit::exit_status(refused);
}
