// Shared helpers for the tests: scoped temporary folders, whole-file reads and writes,
// and running a built program as a separate process with given standard input.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kit::testing {

/// A fresh folder that is removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// The path of a built program, such as tool_path("dumpflip").
std::string tool_path(std::string_view tool);

struct ToolRun {
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  int status = -1;  // exit status, or 128 + signal number
};

/// Runs a built program in `cwd` with argv[0] set to `argv0` (the tool's bare name by
/// default), the given arguments, and `input` as its standard input (a pipe).
ToolRun run_tool(std::string_view tool, const std::vector<std::string>& args,
                 std::string_view input, const std::filesystem::path& cwd,
                 std::string_view argv0 = {});

/// How run_program sets up one standard stream of the program it starts.
struct StreamSetup {
  enum class Kind { pipe, file, closed };
  Kind kind = Kind::pipe;
  /// For `file`: opened for reading as standard input, for writing (not emptied) as an
  /// output; /dev/full gives an output that fails.
  std::filesystem::path path;
  /// For standard output through a pipe: the test closes its end once it holds this many
  /// bytes, as a reader like `head` does (0: before the program writes anything). The
  /// pipe is then made as small as the system allows (one page).
  std::size_t read_limit = std::numeric_limits<std::size_t>::max();

  static StreamSetup from_file(std::filesystem::path path) { return {Kind::file, std::move(path)}; }
  static StreamSetup closed_stream() { return {Kind::closed, {}}; }
  static StreamSetup reader_that_stops(std::size_t bytes) { return {Kind::pipe, {}, bytes}; }
};

struct ProgramStreams {
  StreamSetup in, out, err;
};

/// Runs the program `argv[0]` (a path) with `argv` in `cwd`, its standard streams set up
/// as `streams` asks: pipes feed `input` and capture what the program writes, files and
/// closed descriptors are as a shell's `<FILE`, `>FILE` and `>&-` leave them. A run that
/// has not ended after `limit_seconds` is killed and fails the current test.
ToolRun run_program(const std::vector<std::string>& argv, std::string_view input,
                    const std::filesystem::path& cwd, const ProgramStreams& streams,
                    int limit_seconds = 120);

/// Checks the free-memory report that opens the output of the file tools (four lines:
/// "Free memory:", then bytes, kilobytes and megabytes with consistent figures) and
/// returns what follows it. Fails the current test when the form is wrong.
std::string after_memory_report(std::string_view out);

}  // namespace kit::testing
