// The kit's rules where Windows differs from Linux: names are the system's own, letter
// case and other spellings do not make another file, folders are told as folders, files
// pass bytes unchanged, and the NUL device is no console.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/files.h"
#include "kit/files_internal.h"
#include "kit/platform.h"

namespace kit {
namespace {

// A fresh folder under the system's folder for temporary files, removed afterwards.
class Folder {
 public:
  Folder() {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    path_ = std::filesystem::path(base) / ("kit-test-" + std::to_string(GetCurrentProcessId()) +
                                           "-" + std::to_string(GetTickCount64()));
    std::filesystem::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PlatformWindows, NamesAreTheSystemsOwn) {
  for (const char* name : {"c:\\s2.inc", "C:/S_100.inc", "d:dir\\f", "..\\_Out\\_Machine.TXT"})
    EXPECT_EQ(native_path(name), name);
}

TEST(PlatformWindows, AnotherSpellingOfTheInputIsRefusedAsOutput) {
  Folder dir;
  write(dir / "cap.txt", "1 2 3\r\n");
  ASSERT_EQ(file_open(dir / "cap.txt", FileMode::binary, 1), status_ok);
  for (std::string other :
       {dir / "CAP.TXT", dir / "Cap.Txt", (dir.path() / "." / "cap.txt").string()}) {
    SCOPED_TRACE(other);
    EXPECT_TRUE(same_file(other, dir / "cap.txt"));
    EXPECT_EQ(file_open(other, FileMode::output, 2), status_cannot_open);
  }
  close_all_files();
  auto failures = take_file_failures();
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0].message, "cannot create: it is the file being read");
  EXPECT_EQ(read(dir / "cap.txt"), "1 2 3\r\n");
}

TEST(PlatformWindows, AFolderIsToldAsAFolder) {
  Folder dir;
  EXPECT_EQ(file_open(dir.path().string(), FileMode::input, 1), status_cannot_open);
  EXPECT_EQ(file_open(dir.path().string(), FileMode::output, 2), status_cannot_open);
  auto failures = take_file_failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].message, std::string("cannot open: ") + std::strerror(EISDIR));
  EXPECT_EQ(failures[1].message, std::string("cannot create: ") + std::strerror(EISDIR));
  EXPECT_EQ(std::strerror(EISDIR), std::string("Is a directory"));
}

TEST(PlatformWindows, BytesPassUnchangedBothWays) {
  Folder dir;
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += char(i);
  bytes += "\r\n\n\x1a\r";
  write(dir / "in.bin", bytes);
  ASSERT_EQ(file_open(dir / "in.bin", FileMode::binary, 1), status_ok);
  std::string back(bytes.size(), '\0');
  EXPECT_EQ(get_bytes_counted(1, back.data(), back.size()), bytes.size());
  EXPECT_EQ(back, bytes);
  ASSERT_EQ(file_open(dir / "out.bin", FileMode::output, 2), status_ok);
  EXPECT_EQ(write_bytes(2, bytes), status_ok);
  close_all_files();
  EXPECT_EQ(read(dir / "out.bin"), bytes);
  EXPECT_TRUE(take_file_failures().empty());
}

TEST(PlatformWindows, AnOutputTakesThePlaceOfTheOlderFileWhenComplete) {
  Folder dir;
  write(dir / "table.inc", "older");
  ASSERT_EQ(file_open(dir / "table.inc", FileMode::output, 2), status_ok);
  EXPECT_EQ(write_bytes(2, "newer"), status_ok);
  EXPECT_EQ(read(dir / "table.inc"), "older");  // not yet complete
  EXPECT_EQ(file_close(2), status_ok);
  EXPECT_EQ(read(dir / "table.inc"), "newer");
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries, (void)entry;
  EXPECT_EQ(entries, 1);  // no temporary file left beside it
}

TEST(PlatformWindows, TheNulDeviceIsNoConsole) {
  int fd = _open("NUL", _O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(platform::is_terminal(fd));
  _close(fd);
}

TEST(PlatformWindows, FreeMemoryIsTheSystemsFigure) {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  ASSERT_TRUE(GlobalMemoryStatusEx(&status));
  std::uint64_t reported = platform::available_memory();
  EXPECT_GT(reported, 0u);
  // Both read the same figure a moment apart.
  EXPECT_LT(reported > status.ullAvailPhys ? reported - status.ullAvailPhys
                                           : status.ullAvailPhys - reported,
            std::uint64_t(256) << 20);
}

}  // namespace
}  // namespace kit
