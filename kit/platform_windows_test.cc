// The kit's rules where Windows differs from Linux: names are the system's own, in UTF-8
// inside the kit and UTF-16 for the system, letter case and other spellings do not make
// another file, folders are told as folders, files pass bytes unchanged, outputs are
// ordinary visible files, device names are no outputs, and the NUL device is no console.

#include "kit/platform_windows.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "kit/console.h"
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
  EXPECT_EQ(failures[0].message, "cannot create: it would overwrite a file this run needs");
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

// The names in a folder as the system lists them, in UTF-8.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::wstring wide = entry.path().filename().wstring();
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                   nullptr);
    std::string name(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), name.data(), size, nullptr,
                        nullptr);
    names.insert(name);
  }
  return names;
}

// The attributes of a file named in UTF-8.
DWORD attributes(const std::filesystem::path& path) {
  return GetFileAttributesW(path.wstring().c_str());
}

TEST(PlatformWindows, OutputsAreOrdinaryVisibleFiles) {
  Folder dir;
  // What a new file of this folder is like, made the plain way.
  HANDLE plain = CreateFileW((dir.path() / "plain").wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  CloseHandle(plain);
  DWORD ordinary = attributes(dir.path() / "plain");
  ASSERT_EQ(ordinary & FILE_ATTRIBUTE_HIDDEN, 0u);

  // No older file, an older visible one, an older hidden one.
  write(dir / "visible.inc", "older");
  write(dir / "hidden.inc", "older");
  ASSERT_TRUE(
      SetFileAttributesW((dir.path() / "hidden.inc").wstring().c_str(), FILE_ATTRIBUTE_HIDDEN));
  for (const char* name : {"new.inc", "visible.inc", "hidden.inc"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(file_open(dir / name, FileMode::output, 2), status_ok);
    EXPECT_EQ(write_bytes(2, "newer"), status_ok);
    // Meanwhile the unfinished output is hidden: a listing shows only complete files.
    int temporaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::string file = entry.path().filename().string();
      if (file.starts_with(std::string(".") + name + ".")) {
        ++temporaries;
        EXPECT_NE(attributes(entry.path()) & FILE_ATTRIBUTE_HIDDEN, 0u) << file;
      }
    }
    EXPECT_EQ(temporaries, 1);
    EXPECT_EQ(file_close(2), status_ok);
    EXPECT_EQ(read(dir / name), "newer");
    EXPECT_EQ(attributes(dir.path() / name), ordinary);
  }
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"plain", "new.inc", "visible.inc", "hidden.inc"}));
  EXPECT_TRUE(take_file_failures().empty());
}

TEST(PlatformWindows, NamesOutsideTheCodePageReachTheirFiles) {
  Folder dir;
  const std::string names[] = {"данные.bin", "数据.bin", "\U0001F600.bin", "naïve.bin"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string path = (dir.path() / "").string() + name;
    ASSERT_EQ(file_open(path, FileMode::output, 2), status_ok);
    EXPECT_EQ(write_bytes(2, name), status_ok);
    EXPECT_EQ(file_close(2), status_ok);
    ASSERT_EQ(file_open(path, FileMode::binary, 1), status_ok);
    EXPECT_EQ(size_at_open(1), std::int64_t(name.size()));
    EXPECT_TRUE(same_file(path, path));
    EXPECT_EQ(file_open(path, FileMode::output, 2), status_cannot_open);  // it is being read
    close_all_files();
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>(std::begin(names), std::end(names)));
  auto failures = take_file_failures();
  ASSERT_EQ(failures.size(), std::size(names));
  EXPECT_EQ(failures[0].name, (dir.path() / "").string() + names[0]);
  EXPECT_EQ(failures[0].message, "cannot create: it would overwrite a file this run needs");
}

TEST(PlatformWindows, AnOutputNameOverwritesWholeCharacters) {
  // The last one or three characters as a Windows user reads the name, however many bytes
  // of UTF-8 or units of UTF-16 they take.
  struct Case {
    std::string name, ending, expected;
  } cases[] = {
      {"数据", "_", "数_"},
      {"захват", "Txt", "захTxt"},
      {"листинг", "ASM", "листASM"},
      {"data.bin", "_", "data.bi_"},
      {"a\U0001F600", "_", "a_"},
      {"\U0001F600\U0001F600.b\U0001F600", "1", "\U0001F600\U0001F600.b1"},
      {"données.txé", "Txt", "données.Txt"},
      {"ab\U0001F600", "Txt", "Txt"},
      {"数", "Txt", "Txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(output_name(c.name, c.ending), c.expected) << c.name;
}

// Collects what the print operations send to the console.
class CapturedConsole : public ConsoleDevice {
 public:
  CapturedConsole() { set_console_device(this); }
  ~CapturedConsole() override { set_console_device(nullptr); }
  void write(std::string_view text) override { bytes.append(text); }
  std::string read_line() override { return {}; }
  std::string bytes;
};

TEST(PlatformWindows, ANameIsAsLongAsTheCharactersTheUserReads) {
  // Counted as the output names count them, so that a name the user sees as two
  // characters is too short whatever bytes of UTF-8 it takes.
  const struct {
    std::string name;
    std::size_t length;
  } lengths[] = {
      {"", 0},        {"ab", 2},
      {"abc", 3},     {"数", 1},
      {"数据", 2},    {"数据集", 3},
      {"захват", 6},  {"a\U0001F600", 2},
      {"données", 7}, {"\U0001F600\U0001F600\U0001F600", 3},
  };
  for (const auto& c : lengths) EXPECT_EQ(name_length(c.name), c.length) << c.name;

  // The common start of the file tools takes 3 characters as a name and refuses 2.
  static const std::string_view no_lines[] = {""};
  const PreambleProfile converter = {false, "exe name= ", ", FileName= ", "", "notice", no_lines};
  const PreambleProfile listing = {
      false, "EXE name= ", ", Dis Asm FileName= ", "default.txt", "notice", no_lines};
  const struct {
    const PreambleProfile* profile;
    std::string argument;
    std::optional<std::string> name;
  } starts[] = {
      {&converter, "数据集", "数据集"},          {&converter, "数据", std::nullopt},
      {&converter, "a\U0001F600", std::nullopt}, {&listing, "数", "default.txt"},
      {&listing, "数据", std::nullopt},          {&listing, "数据集", "数据集"},
  };
  for (const auto& c : starts) {
    SCOPED_TRACE(c.argument);
    CapturedConsole console;
    char program[] = "dumpflip";
    std::string argument = c.argument;
    char* argv[] = {program, argument.data(), nullptr};
    EXPECT_EQ(run_preamble(*c.profile, 2, argv), c.name);
    EXPECT_EQ(console.bytes.find("Source File name is too short --" + c.argument + "--\r\n") !=
                  std::string::npos,
              !c.name);
  }
}

TEST(PlatformWindows, AWindowsErrorWithoutACLibraryNumberKeepsItsOwn) {
  // The files and pwmscope's COM port read a Windows error the same way; what the C
  // library has no number for reads as the system's own code rather than a wrong reason.
  const struct {
    unsigned long error;
    std::string text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "No such file or directory"},
      {ERROR_INVALID_NAME, "Invalid argument"},
      {ERROR_GEN_FAILURE, "system error 31"},
      {ERROR_DEVICE_NOT_CONNECTED, "system error 1167"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::error_text(platform::error_number(c.error)), c.text) << c.error;
  }
  // A failure that left no reason is still a failure.
  EXPECT_NE(platform::error_number(ERROR_SUCCESS), 0);
}

TEST(PlatformWindows, ANameWindowsDoesNotAllowIsToldAsSuch) {
  Folder dir;
  std::string name = (dir.path() / "").string() + "a<b|c";
  EXPECT_EQ(file_open(name, FileMode::output, 2), status_cannot_open);
  EXPECT_EQ(file_open(name, FileMode::binary, 1), status_cannot_open);
  auto failures = take_file_failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].message, "cannot create: Invalid argument");
  EXPECT_EQ(failures[1].message, "cannot open: Invalid argument");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(PlatformWindows, ANameCutInsideACharacterIsRefused) {
  Folder dir;
  // "数" without its last byte: no UTF-16 name matches it.
  std::string cut = (dir.path() / "").string() + "\xE6\x95_";
  EXPECT_EQ(file_open(cut, FileMode::output, 2), status_cannot_open);
  EXPECT_EQ(file_open(cut, FileMode::binary, 1), status_cannot_open);
  auto failures = take_file_failures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].message, std::string("cannot create: ") + std::strerror(EILSEQ));
  EXPECT_EQ(failures[1].message, std::string("cannot open: ") + std::strerror(EILSEQ));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(PlatformWindows, DeviceNamesAreNoOutputs) {
  // Refused: every device name, in any case, with any extension, in any folder.
  for (const char* name : {"CON",
                           "con",
                           "PRN",
                           "AUX",
                           "NUL",
                           "nul.txt",
                           "NUL.",
                           "NUL..",
                           "NUL ",
                           "Nul .tx1",
                           "COM1",
                           "com1.bi_",
                           "COM9",
                           "Com5.Txt",
                           "LPT1",
                           "lpt9.ASM",
                           "AUX.png",
                           "CON.a.b",
                           "c:\\s\\COM3.inc",
                           "dir/LPT2",
                           "c:NUL",
                           "NUL:",
                           "CONIN$",
                           "conout$",
                           "COM0",
                           "LPT0.War",
                           "COM\u00b9",
                           "lpt\u00b3.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::output_name_refusal(name), "it is a device name that Windows reserves");
  }
  // Names that only look like one.
  for (const char* name : {"COM_", "COM", "COM10", "LPT", "CONSOLE", "NULL.txt", "xNUL", "AUXI.bin",
                           "nul_.txt", "NUL\\file", "c:\\COM1\\s2.inc", ".NUL", "data.bi_"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform::output_name_refusal(name), "");
  }
  // The device is never opened: the NUL device would take anything.
  EXPECT_EQ(file_open("NUL.bi1", FileMode::output, 2), status_cannot_open);
  auto failures = take_file_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].name, "NUL.bi1");
  EXPECT_EQ(failures[0].message, "cannot create: it is a device name that Windows reserves");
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
