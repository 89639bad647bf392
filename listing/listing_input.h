// The start that branchscan and unlister share: open what the user named, tell an Intel
// HEX file from a listing by its first line, open the output beside it, and hand the tool
// its lines one by one, whichever the file was.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "listing/disassembly.h"

namespace listing {

/// The lines a listing tool reads: those of its listing file, or those of the listing
/// that an Intel HEX file stands for.
class ListingInput {
 public:
  /// Takes the next line into `line`; false at the end, leaving `line` as it was.
  bool next(std::string& line);

  /// True when the run was refused and reads nothing: its output would overwrite the
  /// file, or the file begins as a HEX file and is none.
  bool refused() const { return refused_; }

 private:
  friend ListingInput open_listing(std::string_view name, std::string_view output_ending,
                                   Layout layout, int listing_file, int output_file);

  int file_ = 0;                           // the listing file read line by line, or 0
  std::optional<std::string> first_line_;  // read from it to tell what the file is
  std::vector<std::string> decoded_;       // the listing of a HEX file
  std::size_t taken_ = 0;
  bool refused_ = false;
};

/// Opens `name` in input mode as `listing_file`. When its first line is an Intel HEX record,
/// reads it whole as a HEX file and decodes it into the listing it stands for in `layout`;
/// otherwise it is read as a listing, line by line. Then opens the output, `name` with its
/// last three characters replaced by `output_ending`, as `output_file`. The output is not
/// opened when the file cannot be opened, when the output would be the file itself, or when
/// the HEX file is refused: the last two make the run refused. A refused HEX file, and bytes
/// it puts beyond program memory (a warning), are told on standard error at once.
ListingInput open_listing(std::string_view name, std::string_view output_ending, Layout layout,
                          int listing_file, int output_file);

}  // namespace listing
