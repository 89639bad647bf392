// Output and input: print lists on the console and in files, typed input with its line
// editor, and the common start and end of the file tools.
//
// The kit's top layer. The layers from the bottom up: platform.h, text.h, items.h,
// files.h, console.h; each file includes only headers of its own layer or below.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kit {

// ---------------------------------------------------------------------------------
// Print lists. Target 0 is the console, 1 to 255 an open file. Every line ends in CR LF.

/// What a print operation writes after its item: nothing (";" in a print list), blanks
/// up to the next 14-column zone (","), or the line end CR LF (end of the list).
enum class Ending { none, zone, line };

constexpr int console = 0;
constexpr int print_zone_width = 14;

/// Each print returns the status of the write (0, or a file status); texts go out whole,
/// zero bytes included. Signed numbers carry a blank when not negative.
int print_text(int target, std::string_view text, Ending ending);
int print_int(int target, std::int32_t value, Ending ending);
int print_uint(int target, std::uint32_t value, Ending ending);
int print_int64(int target, std::int64_t value, Ending ending);
int print_uint64(int target, std::uint64_t value, Ending ending);
int print_double(int target, double value, Ending ending);

/// Plain decimal digits with a minus sign when negative, never a blank.
std::string int_to_text(std::int32_t value);

/// The text that print_int writes for a value: a blank in front when not negative.
std::string signed_number_text(std::int64_t value);
std::string uint64_to_text(std::uint64_t value);

/// Writes what the console has buffered to standard output now.
void flush_console();

// ---------------------------------------------------------------------------------
// Where console text goes and typed lines come from. By default: standard output, and
// standard input (edited on a terminal, cut item by item from a file or pipe). A window
// can take both over.

class ConsoleDevice {
 public:
  virtual ~ConsoleDevice() = default;
  /// Shows bytes that a print operation wrote to the console.
  virtual void write(std::string_view bytes) = 0;
  /// Lets the user type one line after the prompt already shown; returns it without Enter.
  virtual std::string read_line() = 0;
};

/// Installs a device, or restores the standard streams with nullptr.
void set_console_device(ConsoleDevice* device);

// ---------------------------------------------------------------------------------
// Input statements: one input_prompt followed by one input_text or input_double.

/// Shows the prompt (and "? " when asked) and reads one edited line, then ends the
/// console line. When standard input is not a terminal nothing is shown and no line is
/// read: the items are then cut straight from the stream.
void input_prompt(std::string_view prompt, bool question_mark);

/// Takes the next item as a text (4096 characters at most).
void input_text(std::string& variable);

/// Takes the next item as a number (67 characters at most); what is not a number is 0.
void input_double(double& variable);

/// input_prompt, then one text item that is thrown away: the wait at every tool's end.
void closing_wait(std::string_view prompt, bool question_mark);

// ---------------------------------------------------------------------------------
// The common start and end of branchscan, unlister, dumpflip and capsheet.

struct PreambleProfile {
  bool pause_after_memory;
  std::string_view first_label;
  std::string_view second_label;
  std::string_view default_name;  // empty when the tool has none
  std::string_view notice;        // the one-line freeware notice
  std::span<const std::string_view> lines_after_notice;
};

/// Reports free memory, echoes the call and picks the file name. Returns the name, or
/// nothing after printing the too-short report with the profile's usage lines.
std::optional<std::string> run_preamble(const PreambleProfile& profile, int argc, char** argv);

/// Answers "--help" or "-h" (the usage text) and "--version" when it is the only
/// argument, on standard output; returns true when it did, and the tool then ends with
/// exit_status(). Any other call, a file really named "--help" reached as "./--help"
/// included, is left to the tool. Every tool calls it first, and only here gives its name:
/// `tool` becomes the name that the kit's messages on standard error begin with (until
/// then, the name the program was started by).
bool answer_standard_option(int argc, char** argv, std::string_view tool, std::string_view usage);

/// Whether what the user is told on standard error changes the exit status: a failure
/// makes exit_status() give 1, a warning leaves it as it is.
enum class Severity { failure, warning };

/// What is said about a name, in the one form of every message on standard error:
/// "NAME: message".
std::string about(std::string_view name, std::string_view message);

/// Tells the user on standard error, after the console text so far, one line: the tool's
/// name (as given to answer_standard_option), ": " and `text`.
void report(std::string_view text, Severity severity = Severity::failure);

/// Tells the user of a failure or warning about a name: "TOOL: NAME: message".
void report_about(std::string_view name, std::string_view message,
                  Severity severity = Severity::failure);

/// The exit status of a command line that a tool refuses.
constexpr int misuse_status = 2;

/// Tells a command line that is refused, as report() does, followed on standard error by
/// the tool's usage text when `usage` is not empty. Returns misuse_status, which the tool
/// ends with.
int refuse_command_line(std::string_view text, std::string_view usage = {});

/// Prints every file failure recorded since the last call on standard error, one line
/// each as "TOOL: NAME: message", after the console text so far. Returns how many.
int report_file_failures();

/// The exit status a tool ends with: 1 when `failed`, when any file failure was recorded
/// or reported, or when the console could not be written, else 0. Flushes the console first; a
/// console write that failed is reported once on standard error ("tool: standard output: cannot
/// write: reason"), except for a reader that merely stopped reading a pipe.
int exit_status(bool failed = false);

}  // namespace kit
