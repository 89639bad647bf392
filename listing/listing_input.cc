// The shared start of the listing tools. A HEX file is read whole before the output is
// opened, so that a file refused at its last line leaves no output behind; a listing is
// read by the tool's loop, as its lines come.

#include "listing/listing_input.h"

#include <utility>

#include "kit/console.h"
#include "kit/files.h"
#include "listing/intel_hex.h"
#include "listing/listing.h"

namespace listing {
namespace {

// Reads the rest of a HEX file whose first line has been read. Returns the listing it
// stands for, or nothing after telling why the file is refused.
std::optional<std::vector<std::string>> read_hex_file(std::string_view name, int file,
                                                      std::string_view first_line, Layout layout) {
  IntelHexReader reader;
  bool taken = reader.take_line(first_line);
  std::string line;
  while (taken && !kit::at_end(file)) {
    kit::read_line(file, line);
    taken = reader.take_line(line);
  }
  if (!reader.finish()) {
    // A file that failed while being read is told as such; what its cut made of the
    // records is no news.
    if (kit::report_file_failures() > 0) return std::nullopt;
    const HexRefusal& refusal = reader.refusal();
    if (refusal.line == 0) {
      kit::report_about(name, refusal.reason);
    } else {
      kit::report_about(name, "line " + std::to_string(refusal.line) +
                                  ": not an Intel HEX record: " + refusal.reason);
    }
    return std::nullopt;
  }
  FlashImage image = reader.image();
  if (image.bytes_beyond > 0) {
    kit::report_about(name,
                      std::to_string(image.bytes_beyond) +
                          " bytes at 0x8000 and above are not listed: beyond the PIC18F4550's "
                          "program memory",
                      kit::Severity::warning);
  }
  return listing_lines(image.program, layout);
}

}  // namespace

bool ListingInput::next(std::string& line) {
  if (first_line_) {
    line = std::move(*first_line_);
    first_line_.reset();
    return true;
  }
  if (file_ != 0) {
    if (kit::at_end(file_)) return false;
    kit::read_line(file_, line);
    return true;
  }
  if (taken_ == decoded_.size()) return false;
  line = std::move(decoded_[taken_++]);
  return true;
}

ListingInput open_listing(std::string_view name, std::string_view output_ending, Layout layout,
                          int listing_file, int output_file) {
  ListingInput input;
  if (kit::file_open(name, kit::FileMode::input, listing_file) != kit::status_ok) {
    // Without its file the tool leaves any file of the output's name as it was.
    return input;
  }
  // A file named *War or *ASM would be emptied by its own output: it is left unread.
  std::string output = kit::output_name(name, output_ending);
  if (kit::refuse_output_over_input(output)) {
    input.refused_ = true;
    kit::file_close(listing_file);
    return input;
  }

  // What the file is, its first line tells; an empty file is an empty listing.
  if (!kit::at_end(listing_file)) {
    std::string first_line;
    kit::read_line(listing_file, first_line);
    if (is_hex_record(first_line)) {
      auto decoded = read_hex_file(name, listing_file, first_line, layout);
      if (!decoded) {
        input.refused_ = true;
        return input;
      }
      input.decoded_ = std::move(*decoded);
      kit::file_open(output, kit::FileMode::output, output_file);
      return input;
    }
    input.first_line_ = std::move(first_line);
  }
  input.file_ = listing_file;
  kit::file_open(output, kit::FileMode::output, output_file);
  return input;
}

}  // namespace listing
