// The kit on Windows: names are the system's own, taken from the command line and given
// to the system in UTF-16 (UTF-8 inside the kit), every file and standard stream is in
// binary mode, outputs are written beside their place and moved into it as ordinary
// visible files, a name that Windows keeps for a device is never an output, the console
// is told from other devices by its mode, and the line editor reads key events from the
// console and draws on the console's screen. Ctrl-C, Ctrl-Break and closing the console
// run the work registered for a fatal exit (the console's mode given back, unfinished
// outputs removed).

#include "kit/platform_windows.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "kit/platform.h"

namespace kit::platform {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

FileIdentity identity_of_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return {};
  return {info.dwVolumeSerialNumber,
          (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow, true};
}

// Opens with every kind of sharing, so that a file being read can still be replaced by
// another program, and an output's temporary file can be removed while it is open.
HANDLE open_handle(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0,
                   DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
  std::wstring wide;
  if (!utf16_of(path, wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, flags | attributes, nullptr);
}

DWORD attributes_of(const std::string& path) {
  std::wstring wide;
  return utf16_of(path, wide) ? GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
}

// A descriptor of the C library for a handle, in binary mode; -1 (handle closed) on failure.
int descriptor_for(HANDLE handle, int flags) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

bool is_folder(const std::string& path) {
  DWORD attributes = attributes_of(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// ---- Errors, and names in the system's form

// Where the Windows errors that no error number of the C library stands for begin: each
// keeps its code above every such number, for error_text().
constexpr int windows_error_base = 0x10000;

int error_number(unsigned long windows_error) {
  switch (windows_error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_NO_UNICODE_TRANSLATION:
      return EILSEQ;
    // A name that breaks Windows' rules for names (a "<", "|" or misplaced ":", say) is
    // told as the C library tells it: a wrong argument, not a missing file.
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_SUCCESS:  // a failure that left no reason: never told as none
      return EINVAL;
    default:
      return windows_error <= unsigned(INT_MAX - windows_error_base)
                 ? windows_error_base + int(windows_error)
                 : EINVAL;
  }
}

std::string error_text(int error) {
  if (error >= windows_error_base) {
    return "system error " + std::to_string(error - windows_error_base);
  }
  return std::strerror(error);
}

// Names are UTF-8 in the kit and UTF-16 for the system; they change form here, and in
// remove_file(), which must allocate nothing.
bool utf16_of(std::string_view utf8, std::wstring& wide) {
  wide.clear();
  if (utf8.empty()) return true;
  int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
  if (size <= 0) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  wide.resize(std::size_t(size));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(),
                      size);
  return true;
}

std::string utf8_of(std::wstring_view wide) {
  std::string utf8;
  if (wide.empty()) return utf8;
  int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  utf8.resize(std::size_t(size > 0 ? size : 0));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), size, nullptr,
                      nullptr);
  return utf8;
}

// ---- Names and files

std::string native_path(std::string_view name) { return std::string(name); }

// Names are UTF-8 in the kit: a character begins at every byte that does not continue
// one, so a character beyond the basic plane (two UTF-16 units) counts once.
std::size_t start_of_last_characters(std::string_view name, std::size_t count) {
  std::size_t start = name.size();
  for (; count > 0 && start > 0; --count) {
    --start;
    while (start > 0 && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) --start;
  }
  return count > 0 ? 0 : start;
}

// Counted as start_of_last_characters() counts them: a character begins at the name's
// first byte and at every byte that does not continue one.
std::size_t character_count(std::string_view name) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == 0 || (static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Windows takes these names for its devices, in any letter case, in any folder, whatever
// follows a dot or a colon, and with blanks before it: "nul.txt" and "Com1 .inc" are
// devices too. The digits 0 and ¹²³ after COM and LPT are kept for devices as well.
std::string_view output_name_refusal(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (slash == std::string::npos && name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
  name = name.substr(0, name.find_first_of(".:"));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  auto is = [&](std::string_view device) {
    return name.size() == device.size() && _strnicmp(name.data(), device.data(), name.size()) == 0;
  };
  bool device = is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$");
  for (std::string_view port : {"COM", "LPT"}) {
    for (std::string_view number :
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\u00b9", "\u00b2", "\u00b3"})
      device = device || is(std::string(port) + std::string(number));
  }
  return device ? "it is a device name that Windows reserves" : "";
}

// A device has no identity of a file; a name that Windows keeps for one is not even
// opened, as opening a serial port may already signal on its lines.
FileIdentity identity_of(const std::string& path) {
  if (!output_name_refusal(path).empty()) return {};
  HANDLE handle = open_handle(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) return {};
  FileIdentity identity = identity_of_handle(handle);
  CloseHandle(handle);
  return identity;
}

int open_input(const std::string& path, InputFile& file) {
  if (is_folder(path)) return EISDIR;
  HANDLE handle = open_handle(path, GENERIC_READ, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return error_number(GetLastError());
  bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  LARGE_INTEGER size = {};
  file.sized = disk && GetFileSizeEx(handle, &size) && size.QuadPart > 0;
  file.size = file.sized ? std::int64_t(size.QuadPart) : 0;
  file.identity = identity_of_handle(handle);
  file.fd = descriptor_for(handle, _O_RDONLY);
  return file.fd < 0 ? EMFILE : 0;
}

// A file on disk (or a new one) is written under a temporary name and takes its place
// when complete; other devices, such as a named pipe, are written directly. A file on
// disk is never written in place: a run that failed half-way would leave it cut.
int open_output(const std::string& path, OutputPlace& place, OutputFailure& failure) {
  failure = OutputFailure::create;
  if (path.empty()) return ENOENT;
  DWORD attributes = attributes_of(path);
  bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) return EACCES;
  bool direct = false;
  HANDLE existing = open_handle(path, 0, OPEN_EXISTING);
  if (existing != INVALID_HANDLE_VALUE) {
    direct = GetFileType(existing) != FILE_TYPE_DISK;
    CloseHandle(existing);
  }
  if (!direct) {
    place.final_path = path;
    place.replaces = exists;
    return 0;
  }
  HANDLE handle = open_handle(path, GENERIC_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return error_number(GetLastError());
  place.fd = descriptor_for(handle, _O_WRONLY);
  return place.fd < 0 ? EMFILE : 0;
}

// Hidden while it is unfinished: a listing meanwhile shows only complete files.
int create_new_temporary(const std::string& path, int& fd) {
  HANDLE handle = open_handle(path, GENERIC_WRITE, CREATE_NEW, 0, FILE_ATTRIBUTE_HIDDEN);
  if (handle == INVALID_HANDLE_VALUE) return error_number(GetLastError());
  fd = descriptor_for(handle, _O_WRONLY);
  if (fd >= 0) return 0;
  remove_file(path.c_str());
  return EMFILE;
}

// A file made by the process is the user's.
void take_older_owner(int, const OutputPlace&) {}

std::size_t folder_length(const std::string& path) {
  std::size_t separator = path.find_last_of("\\/:");
  return separator == std::string::npos ? 0 : separator + 1;
}

int create_new_file(const std::string& path, int& fd) {
  // Shared for reading, so that the file can be read back while it grows.
  HANDLE handle = open_handle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  if (handle == INVALID_HANDLE_VALUE) return error_number(GetLastError());
  fd = descriptor_for(handle, _O_RDWR | _O_APPEND);
  return fd < 0 ? EMFILE : 0;
}

FileIdentity identity_of_open_file(int fd) { return identity_of_handle(handle_of(fd)); }

std::string local_time_stamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", unsigned(now.wYear),
                unsigned(now.wMonth), unsigned(now.wDay), unsigned(now.wHour),
                unsigned(now.wMinute), unsigned(now.wSecond));
  return stamp;
}

// A file made by the process is the user's, with the permissions its folder gives.
void give_final_permissions(int, const OutputPlace&) {}

std::string temporary_folder() {
  wchar_t folder[MAX_PATH + 1];
  DWORD size = GetTempPathW(MAX_PATH + 1, folder);
  return size > 0 && size <= MAX_PATH ? utf8_of(std::wstring_view(folder, size)) : ".\\";
}

// No file is mounted over another's name on Windows: open_output() never asks for this.
int copy_over_older(int, int) { return EINVAL; }

// The complete output becomes an ordinary file, as a new file of the folder would be (no
// longer hidden), and then takes the place of any older one at once.
int replace_file(const std::string& temporary_path, const std::string& final_path) {
  std::wstring from, to;
  if (!utf16_of(temporary_path, from) || !utf16_of(final_path, to))
    return error_number(GetLastError());
  DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return error_number(GetLastError());
  attributes &= ~DWORD(FILE_ATTRIBUTE_HIDDEN);
  if (!SetFileAttributesW(from.c_str(), attributes ? attributes : FILE_ATTRIBUTE_NORMAL))
    return error_number(GetLastError());
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  return error_number(GetLastError());
}

// Safe in the console handler's thread, while the program's own goes on: it allocates
// nothing.
void remove_file(const char* path) noexcept {
  static constexpr int room = 32768;  // the longest path Windows knows, in UTF-16 units
  wchar_t wide[room];
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, room);
  if (size > 0) DeleteFileW(wide);
}

long read_some(int fd, void* into, std::size_t size) {
  unsigned int count = size > (1u << 30) ? 1u << 30 : unsigned(size);
  return _read(fd, into, count);
}

long write_some(int fd, const void* data, std::size_t size) {
  unsigned int count = size > (1u << 30) ? 1u << 30 : unsigned(size);
  return _write(fd, data, count);
}

int close_file(int fd) { return _close(fd) == 0 ? 0 : errno; }

bool seek_to(int fd, std::int64_t offset) { return _lseeki64(fd, offset, SEEK_SET) >= 0; }

// ---- Standard streams and the console

namespace {

bool standard_output_closed_at_start = false;

// Runs before main: every standard stream in binary mode, so that bytes pass as they
// are (no CR before each LF, no end at a byte 26), and one that the caller did not give
// opened on NUL, so that no file opened later can take its place.
__attribute__((constructor(101))) void prepare_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) < 0) {
      if (fd == 1) standard_output_closed_at_start = true;
      int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
      if (opened >= 0 && opened != fd) {
        _dup2(opened, fd);
        _close(opened);
      }
    }
    _setmode(fd, _O_BINARY);
  }
}

}  // namespace

bool standard_output_was_closed() { return standard_output_closed_at_start; }

// A console has a console mode; the NUL device, which the C library takes for a
// terminal, has none.
bool is_terminal(int fd) {
  DWORD mode;
  return GetConsoleMode(handle_of(fd), &mode) != 0;
}

bool standard_input_seekable() {
  return GetFileType(handle_of(0)) == FILE_TYPE_DISK && _lseeki64(0, 0, SEEK_CUR) >= 0;
}

bool give_back_standard_input(std::size_t count) {
  return _lseeki64(0, -static_cast<long long>(count), SEEK_CUR) >= 0;
}

long look_at_standard_input(void* into, std::size_t size) {
  // A pipe's bytes can be looked at without taking them; a pipe offers no wait for its
  // data short of reading it, so an empty one is looked at again after a moment.
  HANDLE handle = handle_of(0);
  if (GetFileType(handle) != FILE_TYPE_PIPE) {
    errno = EINVAL;
    return -1;
  }
  DWORD wanted = size > (1u << 30) ? 1u << 30 : DWORD(size);
  for (;;) {
    DWORD copied = 0;
    if (!PeekNamedPipe(handle, into, wanted, &copied, nullptr, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
      errno = EINVAL;  // not a pipe that can be looked into: read it as a stream
      return -1;
    }
    if (copied > 0) return long(copied);
    Sleep(1);
  }
}

bool wait_for_standard_input() { return false; }

std::uint64_t available_memory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? std::uint64_t(status.ullAvailPhys) : 0;
}

namespace {

// The arguments as the program's main takes them: the command line's, in UTF-8.
std::vector<std::string>& utf8_arguments() {
  static std::vector<std::string>* arguments = new std::vector<std::string>;
  return *arguments;
}

}  // namespace

std::string program_short_name() {
  std::string name = utf8_arguments().empty() ? "" : utf8_arguments().front();
  std::size_t separator = name.find_last_of("\\/:");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0)
    name.resize(name.size() - 4);
  return name;
}

// ---- The console's modes and its events

namespace {

// The modes to give back, set before `raw_active`; read by the console event handler,
// which runs on a thread of its own.
HANDLE input_handle = INVALID_HANDLE_VALUE;
HANDLE screen_handle = INVALID_HANDLE_VALUE;
DWORD saved_input_mode = 0, saved_screen_mode = 0;
std::atomic<bool> raw_active{false};

void give_mode_back() {
  if (!raw_active.exchange(false)) return;
  SetConsoleMode(input_handle, saved_input_mode);
  if (screen_handle != INVALID_HANDLE_VALUE) SetConsoleMode(screen_handle, saved_screen_mode);
}

// Ctrl-C, Ctrl-Break, the console closed, the user logging off: the registered work is
// done (the console gets its mode back, unfinished outputs go); the system's own handler
// then ends the program.
BOOL WINAPI on_console_event(DWORD) {
  run_fatal_exit_actions();
  return FALSE;
}

void give_mode_back_on_fatal_exit(void*) { give_mode_back(); }

#ifndef KIT_FUZZING
[[maybe_unused]] const bool installed_at_start = (install_signal_handlers(), true);
#endif

}  // namespace

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  SetConsoleCtrlHandler(on_console_event, TRUE);
  std::atexit(give_mode_back);
}

// ---- The terminal of the line editor

struct Terminal::State {
  bool active = false;
  int fatal_exit_registration = -1;  // gives the modes back when the program is ended
  bool owned_screen = false;
  std::deque<int> pending;  // keys, and bytes of characters, not yet given
  wchar_t high_surrogate = 0;
};

Terminal::Terminal() : state_(std::make_unique<State>()) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD input_mode;
  if (!GetConsoleMode(input, &input_mode)) return;
  // The line is drawn on the console's screen, whatever standard output is.
  HANDLE screen =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD screen_mode = 0;
  if (screen != INVALID_HANDLE_VALUE && !GetConsoleMode(screen, &screen_mode)) {
    CloseHandle(screen);
    screen = INVALID_HANDLE_VALUE;
  }
  input_handle = input;
  screen_handle = screen;
  saved_input_mode = input_mode;
  saved_screen_mode = screen_mode;
  // Registered before the modes change, so that no event finds them changed and
  // unregistered.
  state_->fatal_exit_registration = on_fatal_exit(give_mode_back_on_fatal_exit, nullptr);
  raw_active = true;
  // Key events one by one, unechoed; Ctrl-C keeps its meaning.
  DWORD raw_input =
      (input_mode & ~DWORD(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT;
  SetConsoleMode(input, raw_input);
  // The editor moves the cursor with the usual terminal sequences.
  if (screen != INVALID_HANDLE_VALUE) {
    SetConsoleMode(screen,
                   screen_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  state_->owned_screen = screen != INVALID_HANDLE_VALUE;
  state_->active = true;
}

Terminal::~Terminal() {
  if (!state_->active) return;
  give_mode_back();
  cancel_fatal_exit(state_->fatal_exit_registration);
  if (state_->owned_screen) CloseHandle(screen_handle);
  screen_handle = INVALID_HANDLE_VALUE;
}

bool Terminal::active() const { return state_->active; }

namespace {

// The editor's key for a key event without a character, or key_none. Consoles differ in
// whether Escape, Backspace, Tab and Enter come with their control character; without
// it they are taken by their key.
int special_key(WORD virtual_key) {
  switch (virtual_key) {
    case VK_ESCAPE:
      return 27;
    case VK_BACK:
      return 8;
    case VK_TAB:
      return 9;
    case VK_RETURN:
      return 13;
    case VK_LEFT:
      return key_left;
    case VK_RIGHT:
      return key_right;
    case VK_UP:
      return key_up;
    case VK_DOWN:
      return key_down;
    case VK_HOME:
      return key_home;
    case VK_END:
      return key_end;
    case VK_DELETE:
      return key_delete;
    default:
      return key_none;
  }
}

bool is_key(const INPUT_RECORD& record) {
  return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
         (record.Event.KeyEvent.uChar.UnicodeChar != 0 ||
          special_key(record.Event.KeyEvent.wVirtualKeyCode) != key_none);
}

}  // namespace

int Terminal::read_key() {
  for (;;) {
    if (!state_->pending.empty()) {
      int next = state_->pending.front();
      state_->pending.pop_front();
      return next;
    }
    INPUT_RECORD record;
    DWORD count = 0;
    if (!ReadConsoleInputW(input_handle, &record, 1, &count) || count == 0) return key_end_of_input;
    if (!is_key(record)) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    wchar_t character = key.uChar.UnicodeChar;
    int repeat = key.wRepeatCount > 0 ? key.wRepeatCount : 1;
    if (character == 0) {
      state_->pending.insert(state_->pending.end(), repeat, special_key(key.wVirtualKeyCode));
      continue;
    }
    // A character beyond the basic plane comes as two halves.
    wchar_t text[2] = {character, 0};
    int length = 1;
    if (character >= 0xD800 && character < 0xDC00) {
      state_->high_surrogate = character;
      continue;
    }
    if (character >= 0xDC00 && character < 0xE000 && state_->high_surrogate) {
      text[0] = state_->high_surrogate;
      text[1] = character;
      length = 2;
    }
    state_->high_surrogate = 0;
    // Characters reach the editor as the bytes of the console's input code page.
    char bytes[16];
    int size =
        WideCharToMultiByte(GetConsoleCP(), 0, text, length, bytes, sizeof bytes, nullptr, nullptr);
    for (int r = 0; r < repeat; ++r) {
      for (int i = 0; i < size; ++i)
        state_->pending.push_back(static_cast<unsigned char>(bytes[i]));
    }
  }
}

bool Terminal::keys_waiting() {
  if (!state_->pending.empty()) return true;
  INPUT_RECORD records[64];
  DWORD count = 0;
  if (!PeekConsoleInputW(input_handle, records, 64, &count)) return false;
  for (DWORD i = 0; i < count; ++i) {
    if (is_key(records[i])) return true;
  }
  return false;
}

int Terminal::width() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (screen_handle != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(screen_handle, &info) &&
      info.dwSize.X > 0)
    return info.dwSize.X;
  return 80;
}

bool Terminal::shows_console() { return is_terminal(1); }

void Terminal::draw(std::string_view bytes) {
  std::size_t done = 0;
  while (screen_handle != INVALID_HANDLE_VALUE && done < bytes.size()) {
    DWORD written = 0;
    if (!WriteConsoleA(screen_handle, bytes.data() + done, DWORD(bytes.size() - done), &written,
                       nullptr) ||
        written == 0)
      return;  // the console is gone: edit on without drawing
    done += written;
  }
}

}  // namespace kit::platform

// The program's own main, which takes its arguments in UTF-8, as on Linux.
int program_main(int argc, char** argv) __asm__("main");

// Where a program of the kit starts on Windows (linked with -municode): its arguments come
// in UTF-16, whatever the system's code page, and go on to main in UTF-8.
extern "C" int wmain(int argc, wchar_t** wide_argv) {
  std::vector<std::string>& arguments = kit::platform::utf8_arguments();
  for (int i = 0; i < argc; ++i) arguments.push_back(kit::platform::utf8_of(wide_argv[i]));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return program_main(argc, argv.data());
}
