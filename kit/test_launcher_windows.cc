// test_launcher PROGRAM ARGV0 [ARGS...]: starts PROGRAM with ARGV0 as its argument 0 and
// the rest as its arguments, on this program's standard streams, and ends with its exit
// status (126 or 125, with a message, when it cannot start it or wait for it). Under wine
// a program's argument 0 is otherwise the path wine found it by; the end-to-end tests
// need the name the tools print exactly as a user would type it.

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

// One argument in the form the C library's start-up splits back into the same text.
std::wstring quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote is escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  return out + L"\"";
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count < 3) {
    std::fputws(L"usage: test_launcher PROGRAM ARGV0 [ARGS...]\n", stderr);
    return 125;
  }
  std::wstring line = quoted(arguments[2]);
  for (int i = 3; i < count; ++i) line += L" " + quoted(arguments[i]);

  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  HANDLE streams[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                       GetStdHandle(STD_ERROR_HANDLE)};
  for (HANDLE stream : streams)
    SetHandleInformation(stream, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  start.hStdInput = streams[0];
  start.hStdOutput = streams[1];
  start.hStdError = streams[2];
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(arguments[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &start, &process)) {
    std::fwprintf(stderr, L"test_launcher: cannot start %ls (error %lu)\n", arguments[1],
                  GetLastError());
    return 126;
  }
  // A wait that fails says so: its status must never pass for the program's own.
  DWORD status = 0;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.hProcess, &status)) {
    std::fwprintf(stderr, L"test_launcher: cannot wait for %ls (error %lu)\n", arguments[1],
                  GetLastError());
    return 125;
  }
  return int(status);
}
