// pwmscope's command line: one parser for every form, and what each combination of a
// source and a presenter means and refuses.
//
//   source        presenter  command line
//   capture file  window     pwmscope CAPTURE
//   capture file  PNG        pwmscope --snapshot OUT.png CAPTURE
//   serial port   window     pwmscope --port DEVICE [--baud N] [--record FILE]
//   serial port   PNG        pwmscope --port DEVICE [--baud N] [--record FILE] --snapshot OUT.png
//
// Options come in any order, as "--name VALUE" or "--name=VALUE", the capture's name
// before, between or after them. Without --port, the first other word is the capture's
// name and any further ones are ignored. The parser refuses, with status 2, before
// anything is shown, opened or written (the first that applies):
//
//   an option without its value, or given twice   "--record needs a value"
//   --baud or --record without --port             "--baud is for --port only"
//   a word that is no option, with --port          "unexpected argument 'X' with --port"
//   --snapshot with neither a capture nor --port   "--snapshot needs the picture's name and
//                                                   the capture's name"
//   --baud N that is no rate the port takes        "--baud N: not a rate the port takes; ..."
//   a capture of 2 characters or fewer, for a PNG  "NAME: the capture's name is too short ..."
//   a picture's name not ending in .png            "OUT: the picture's name must end in .png"
//   a picture that is the capture (a file)         "OUT: cannot create: it would overwrite ..."
//
// Refused with status 2 by the port's source once the recording exists, before a byte is
// read from the port (the empty recording goes): a picture that is the recording, by
// whatever name or link.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pwmscope {

constexpr long default_baud = 115200;

/// Whether --baud may give `baud`: one of the standard rates from 1200 to 4000000, which
/// the serial port takes on every system.
bool baud_accepted(long baud);

/// The accepted rates, separated by blanks, for the message that refuses another.
std::string accepted_bauds();

struct Options {
  bool from_port = false;  // the source: the serial port `device`, else the file `capture`
  std::string capture;
  std::string device;
  long baud = default_baud;
  std::string record;    // empty: a name from the date and time
  std::string snapshot;  // the presenter: empty for the window, else the PNG's name
};

/// A refusal of the command line, as told after "pwmscope: "; with `usage`, the usage
/// lines follow it.
struct Refusal {
  std::string text;
  bool usage = false;
};

/// Reads the command line into `options`, or gives the first refusal of the table above.
std::optional<Refusal> parse_options(int argc, char** argv, Options& options);

/// Whether the capture is read from a file whose name is too short to be one: 2 characters
/// or fewer, as the user reads the name (kit::name_length).
bool capture_name_too_short(const Options& options);

}  // namespace pwmscope
