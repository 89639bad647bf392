// The bottom layer of the tests' helpers: scoped temporary folders, whole-file reads and
// writes, what a folder holds, and where the programs are, the built ones and the
// system's. It starts nothing; the process layer (kit/test_process.h) builds on it.
#pragma once

#include <filesystem>
#include <map>
#include <set>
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

/// The names in a folder (not below it).
std::set<std::string> names_in(const std::filesystem::path& folder);

/// Every file of a folder (not below it), name and bytes.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder);

/// The path of a built program, such as tool_path("dumpflip"); the Windows build's
/// "dumpflip.exe" when KIT_WINDOWS_BIN_DIR names its folder and it has the program.
std::string tool_path(std::string_view tool);

/// True when the tools under test are the Windows build's (KIT_WINDOWS_BIN_DIR is set):
/// each runs under wine (scripts/wine-tool), with drive C: as the folder it starts in.
bool testing_windows_programs();

/// The full path of a program found on PATH (or `name` itself when it holds a '/' and
/// can be run); empty when there is none.
std::string find_program(std::string_view name);

/// True when every program is found on PATH; otherwise adds a failure to the current test
/// that names the missing ones and the script that installs them (scripts/deps).
bool require_programs(const std::vector<std::string>& names);

}  // namespace kit::testing
