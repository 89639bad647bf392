// The common start of the file tools (free memory, the call echoed, the file name chosen
// or refused), and everything the tools tell the user on standard error: failures and
// warnings about a name, the file failures recorded by the file table, and a console
// that could not be written.

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "kit/console.h"
#include "kit/console_internal.h"
#include "kit/files.h"
#include "kit/files_internal.h"
#include "kit/platform.h"
#include "kit/text.h"

namespace kit {
namespace {

// The name that messages on standard error begin with, as the tool gave it; the name it
// was started by until then.
std::string& program_name() {
  static std::string* name = new std::string(platform::program_short_name());
  return *name;
}

// Whether a failure was reported on standard error, for the exit status.
bool& failure_reported() {
  static bool reported = false;
  return reported;
}

// The one form of every message on standard error: the tool, the name it is about and
// what is said of it, joined as "TOOL: NAME: message".
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view* part = parts.begin(); part != parts.end(); ++part) {
    if (part != parts.begin()) text.append(": ");
    text.append(*part);
  }
  return text;
}

void write_to_standard_error(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::uint32_t free_memory() {
  std::uint64_t bytes = platform::available_memory();
  return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(bytes);
}

std::optional<std::string> run_preamble(const PreambleProfile& profile, int argc, char** argv) {
  std::uint32_t memory = free_memory();
  print_text(console, "Free memory:", Ending::line);
  print_uint(console, memory, Ending::none);
  print_text(console, " bytes", Ending::line);
  print_uint(console, memory >> 10, Ending::none);
  print_text(console, " kilobytes", Ending::line);
  print_uint(console, memory >> 20, Ending::none);
  print_text(console, " megabytes", Ending::line);

  if (profile.pause_after_memory) closing_wait("", true);

  std::string argument = argc > 1 && argv[1] ? argv[1] : "";
  print_text(console, profile.first_label, Ending::none);
  print_text(console, argc > 0 && argv[0] ? argv[0] : "", Ending::none);
  print_text(console, profile.second_label, Ending::none);
  print_text(console, argument, Ending::line);

  std::string name = argument;
  if (!profile.default_name.empty() && name_length(argument) < 2) name = profile.default_name;
  if (name_length(name) > 2) return name;

  print_text(console, "Source File name is too short --", Ending::none);
  print_text(console, argument, Ending::none);
  print_text(console, "--", Ending::line);
  print_text(console, profile.notice, Ending::line);
  for (std::string_view line : profile.lines_after_notice) print_text(console, line, Ending::line);
  return std::nullopt;
}

bool answer_standard_option(int argc, char** argv, std::string_view tool, std::string_view usage) {
  program_name() = tool;
  if (argc != 2 || !argv[1]) return false;
  std::string_view option = argv[1];
  std::string text;
  if (option == "--help" || option == "-h") {
    text = std::string(usage);
    if (!text.empty() && text.back() != '\n') text += '\n';
  } else if (option == "--version") {
    text = std::string(tool) + " (PIC18 firmware tool kit) " KIT_VERSION "\n";
  } else {
    return false;
  }
  // Through the console stream, so that a failed write counts as any console failure.
  print_text(console, text, Ending::none);
  flush_console();
  return true;
}

std::string about(std::string_view name, std::string_view message) {
  return joined({name, message});
}

void report(std::string_view text, Severity severity) {
  if (severity == Severity::failure) failure_reported() = true;
  flush_console();
  write_to_standard_error(joined({program_name(), text}) + "\n");
}

void report_about(std::string_view name, std::string_view message, Severity severity) {
  report(about(name, message), severity);
}

int refuse_command_line(std::string_view text, std::string_view usage) {
  report(text);
  if (!usage.empty()) {
    std::string lines(usage);
    if (lines.back() != '\n') lines += '\n';
    write_to_standard_error(lines);
  }
  return misuse_status;
}

void forget_failures() {
  failure_reported() = false;
  forget_file_failures();
}

int report_file_failures() {
  std::vector<FileFailure> failures = take_file_failures();
  for (const FileFailure& failure : failures) report_about(failure.name, failure.message);
  return int(failures.size());
}

int exit_status(bool failed) {
  flush_console();
  int error = console_write_error();
  // A reader that stopped reading knows it did; every other loss of the console is told.
  static bool reported = false;
  if (error != 0 && error != EPIPE && !reported) {
    reported = true;
    report_about("standard output", cannot("write", error));
  }
  return failed || error != 0 || any_file_failure() || failure_reported() ? 1 : 0;
}

}  // namespace kit
