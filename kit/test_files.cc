/*
 * Provides scoped temporary folders, whole-file reads and writes, folder listings, and lookups of
 * programs, both built and on PATH. TempDir makes its folder with mkdtemp in the system's
 * temporary folder. On destruction it gives owner rights back to every folder below, then removes
 * everything, ignoring errors. tool_path prefers the Windows build when KIT_WINDOWS_BIN_DIR is set
 * and holds the program; otherwise it uses KIT_BIN_DIR or the folder fixed at build time.
 * require_programs uses find_program and reports every program missing from PATH as one test
 * failure.
 */
#include "kit/test_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kit::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so the pattern's own buffer becomes the new
  // folder's path.
  std::string pattern = (fs::temp_directory_path() / "kit-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests make folders unwritable on purpose; give the rights back before removing.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Only folders get owner_all back: without write and search rights on a folder, remove_all
    // cannot delete what it holds.
    if (it->is_directory(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = read_file(entry.path());
  return files;
}

std::string tool_path(std::string_view tool) {
  if (testing_windows_programs()) {
    // This is reached only when KIT_WINDOWS_BIN_DIR is set and non-empty, so getenv does not
    // return null here.
    std::string program =
        std::string(std::getenv("KIT_WINDOWS_BIN_DIR")) + "/" + std::string(tool) + ".exe";
    // The tests' own helpers, such as close_window, are the Linux build's.
    if (fs::exists(program)) return program;
  }
  const char* dir = std::getenv("KIT_BIN_DIR");
  // An empty KIT_BIN_DIR counts as unset and falls back to the folder fixed at build time.
  return std::string(dir && *dir ? dir : KIT_BIN_DIR) + "/" + std::string(tool);
}

bool testing_windows_programs() {
  const char* dir = std::getenv("KIT_WINDOWS_BIN_DIR");
  return dir && *dir;
}

std::string find_program(std::string_view name) {
  if (name.find('/') != std::string_view::npos)
    return access(std::string(name).c_str(), X_OK) == 0 ? std::string(name) : std::string();
  const char* path = std::getenv("PATH");
  // With no PATH at all, a default list of system folders is searched.
  std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!folders.empty()) {
    std::size_t colon = folders.find(':');
    std::string_view folder = folders.substr(0, colon);
    folders = colon == std::string_view::npos ? std::string_view() : folders.substr(colon + 1);
    // An empty entry stands for the current folder; for example, "/bin::/usr/bin" tries /bin, then
    // ., then /usr/bin.
    std::string candidate = std::string(folder.empty() ? "." : folder) + "/" + std::string(name);
    struct stat info;
    // The stat check skips folders, which access with X_OK alone would pass because searchable
    // folders carry the execute bit.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

bool require_programs(const std::vector<std::string>& names) {
  std::string missing;
  for (const std::string& name : names) {
    // Names are joined with ", " so that the single failure lists every missing program, not only
    // the first.
    if (find_program(name).empty()) missing += (missing.empty() ? "" : ", ") + name;
  }
  if (missing.empty()) return true;
  ADD_FAILURE() << "not installed: " << missing << " (bash scripts/deps installs what is missing)";
  return false;
}

}  // namespace kit::testing
