// branchscan: reads a PIC18 disassembly listing, or the firmware's Intel HEX file as the
// listing it stands for, and measures how far every BRA, RCALL, GOTO and CALL jumps.
// Relative branches farther than 506 are close to the end of their range; absolute jumps
// nearer than 510 could be relative ones. Both are reported on the console and, with the
// listing line, in the report file NAME.War. Every line read is echoed with the fields
// taken from it.

#include <cstdint>
#include <optional>
#include <string>

#include "kit/console.h"
#include "kit/files.h"
#include "kit/text.h"
#include "listing/listing.h"
#include "listing/listing_input.h"

using kit::console;
using kit::Ending;

namespace {

constexpr std::string_view usage =
    "Usage: branchscan [FILE]\n"
    "Reads FILE, a PIC18F4550 Intel HEX file (firmware.hex) as its disassembly, or a PIC18\n"
    "disassembly listing (default ..\\_Out\\_Machine.TXT), and warns about BRA and RCALL\n"
    "farther than 506 from their target and GOTO and CALL nearer than 510, on the console\n"
    "and in FILE with its last three characters replaced by War.\n"
    "Listing layout: address in columns 7-13, mnemonic from column 24, target after \"0x\".\n";

constexpr kit::PreambleProfile profile = {true,
                                          "EXE name= ",
                                          ", Dis Asm FileName= ",
                                          "..\\_Out\\_Machine.TXT",
                                          listing::notice,
                                          listing::lines_after_notice};

constexpr int listing_file = 1;
constexpr int report_file = 2;

// How a line was understood: its tag, address and mnemonic with the position after it,
// its address's value, where its operand ends and its target; the console line stays open.
void print_fields(const listing::BranchLine& fields) {
  kit::print_text(console, fields.Str, Ending::none);
  kit::print_text(console, fields.address, Ending::none);
  kit::print_int(console, fields.mnemonic_end, Ending::none);
  kit::print_text(console, "=", Ending::none);
  kit::print_text(console, fields.mnemonic, Ending::none);
  kit::print_text(console, ", ValStrAdr=", Ending::none);
  kit::print_int(console, fields.ValStrAdr, Ending::none);
  kit::print_text(console, ", OpEndPos=", Ending::none);
  kit::print_int(console, fields.OpEndPos, Ending::none);
  kit::print_text(console, ", Adr=", Ending::none);
  kit::print_text(console, fields.Adr, Ending::none);
  kit::print_text(console, " ", Ending::none);
}

// The summary line, the same in the report file and on the console.
void print_counts(int target, std::int64_t lines_read, std::int64_t warnings_issued) {
  kit::print_text(target, "Strings=", Ending::none);
  kit::print_int64(target, lines_read, Ending::none);
  kit::print_text(target, ", Warnings=", Ending::none);
  kit::print_int64(target, warnings_issued, Ending::line);
}

}  // namespace

int main(int argc, char** argv) {
  if (kit::answer_standard_option(argc, argv, "branchscan", usage)) return kit::exit_status();
  bool refused = false;

  if (std::optional<std::string> name = kit::run_preamble(profile, argc, argv)) {
    kit::print_text(console, "Scan for Branch longer than 512 bytes: ", Ending::none);
    kit::print_text(console, *name, Ending::line);
    // The listing, or the listing that a HEX file stands for, and the report beside it.
    listing::ListingInput input =
        listing::open_listing(*name, "War", listing::Layout::branchscan, listing_file, report_file);
    refused = input.refused();

    std::int64_t lines_read = 0;
    std::int64_t warnings_issued = 0;
    std::string line;
    while (input.next(line)) {
      ++lines_read;
      kit::print_int(console, listing::line_length(line), Ending::none);
      kit::print_text(console, line, Ending::line);

      listing::BranchLine fields = listing::read_branch_line(line);
      if (fields.ValStrAdr > listing::address_limit) break;

      print_fields(fields);

      listing::Jump kind = listing::jump_kind(fields.mnemonic);
      if (kind == listing::Jump::none) continue;
      std::string_view label = kind == listing::Jump::relative ? "LenBra=" : "LenGoTo=";
      std::int32_t distance = listing::jump_distance(fields);
      kit::print_text(console, label, Ending::none);
      kit::print_int(console, distance, Ending::none);
      if (listing::distance_warns(kind, distance)) {
        kit::print_text(console, "Warning:   Str=", Ending::none);
        kit::print_text(console, fields.Str, Ending::none);
        kit::print_text(console, ", ", Ending::none);
        kit::print_text(console, label, Ending::none);
        kit::print_int(console, distance, Ending::line);
        kit::print_text(report_file, line, Ending::line);
        kit::print_text(report_file, "Str=", Ending::none);
        kit::print_text(report_file, fields.Str, Ending::none);
        kit::print_text(report_file, ", ", Ending::none);
        kit::print_text(report_file, label, Ending::none);
        kit::print_int(report_file, distance, Ending::line);
        ++warnings_issued;
      }
    }

    print_counts(report_file, lines_read, warnings_issued);
    kit::file_close(listing_file);
    kit::file_close(report_file);
    print_counts(console, lines_read, warnings_issued);
  }

  kit::report_file_failures();
  kit::closing_wait("", true);
  return kit::exit_status(refused);
}
