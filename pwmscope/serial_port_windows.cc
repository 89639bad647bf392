// The serial port on Windows: a COM port opened exclusively for overlapped reads, set
// raw by SetCommState, and given its settings back when closed or, through the kit's
// list, on Ctrl-C, Ctrl-Break or the console closing. Reads are overlapped because only
// they see a device that goes away: a synchronous read of a port whose other end hung
// up returns nothing, again and again, as if the line were silent, where an overlapped
// read fails at once (ERROR_BROKEN_PIPE, or another error for an adapter pulled out).

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "kit/platform.h"
#include "kit/platform_windows.h"
#include "kit/text.h"
#include "pwmscope/serial_port.h"

namespace pwmscope {
namespace {

using kit::platform::error_number;

constexpr DWORD buffer_size = 65536;

// "COM7" is a name the system knows only below 10; \\.\COM7 reaches every port. The name
// is UTF-8, as every name in the kit; false when it is none.
bool port_path(std::string_view name, std::wstring& wide) {
  std::string path(name);
  bool bare_com =
      path.size() > 3 && path.size() <= 6 &&
      std::equal(path.begin(), path.begin() + 3, "COM",
                 [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }) &&
      std::all_of(path.begin() + 3, path.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (bare_com) path = "\\\\.\\" + path;
  return kit::platform::utf16_of(path, wide);
}

}  // namespace

struct SerialPort::State {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB saved_state{};
  COMMTIMEOUTS saved_timeouts{};
  int restore_registration = -1;
  HANDLE wake_event = nullptr;  // set by wake(); resets when a read sees it
  OVERLAPPED overlapped{};      // of the read in flight, when `pending`
  bool pending = false;
  bool ended = false;
  // Bytes read and not yet given: [given, filled) of `buffer`.
  char buffer[buffer_size];
  DWORD given = 0, filled = 0;

  // Run from the console's event handler, on a thread of its own.
  static void restore(void* state) {
    auto* self = static_cast<State*>(state);
    SetCommState(self->handle, &self->saved_state);
    SetCommTimeouts(self->handle, &self->saved_timeouts);
  }
};

namespace {

// The settings of a port drawn live: 8 data bits, no parity, one stop bit; binary; no flow control
// of any kind, XON and XOFF included, so that the bytes 0x11 and 0x13 pass like any other; no byte
// replaced or dropped, and no error that stops the reads.
DCB raw_settings(const DCB& mode, long baud) {
  DCB raw = mode;
  raw.BaudRate = DWORD(baud);
  raw.ByteSize = 8;
  raw.Parity = NOPARITY;
  raw.StopBits = ONESTOPBIT;
  raw.fBinary = TRUE;
  raw.fParity = FALSE;
  raw.fOutxCtsFlow = FALSE;
  raw.fOutxDsrFlow = FALSE;
  raw.fDtrControl = DTR_CONTROL_ENABLE;
  raw.fDsrSensitivity = FALSE;
  raw.fTXContinueOnXoff = TRUE;
  raw.fOutX = FALSE;
  raw.fInX = FALSE;
  raw.fErrorChar = FALSE;
  raw.fNull = FALSE;
  raw.fRtsControl = RTS_CONTROL_ENABLE;
  raw.fAbortOnError = FALSE;
  return raw;
}

}  // namespace

SerialPort::SerialPort() : state_(std::make_unique<State>()) {}

SerialPort::~SerialPort() { close(); }

bool SerialPort::open(std::string_view name, long baud, std::string& error) {
  close();
  State& state = *state_;
  // No sharing: nobody else may open the port while it is drawn.
  std::wstring path;
  HANDLE handle = port_path(name, path)
                      ? CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)
                      : INVALID_HANDLE_VALUE;
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD failure = GetLastError();
    error = failure == ERROR_ACCESS_DENIED || failure == ERROR_SHARING_VIOLATION
                ? "is busy: another program is reading it"
                : kit::cannot("open", error_number(failure));
    return false;
  }
  auto fail = [&](std::string why) {
    error = std::move(why);
    CloseHandle(handle);
    return false;
  };
  DCB mode{};
  mode.DCBlength = sizeof mode;
  COMMTIMEOUTS timeouts{};
  if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &mode) ||
      !GetCommTimeouts(handle, &timeouts)) {
    return fail("is not a serial port (a COM port such as COM3 is needed)");
  }
  DCB raw = raw_settings(mode, baud);
  // No timeouts: a read ends when it has the bytes asked for. It asks for one byte, and
  // then for what has come besides (see read()).
  COMMTIMEOUTS waiting{};
  state.wake_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  state.overlapped = {};
  state.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!state.wake_event || !state.overlapped.hEvent) {
    error = kit::cannot("be waited for", error_number(GetLastError()));
    CloseHandle(handle);
    close();
    return false;
  }
  // The settings are known before they change, so that an ending from outside restores.
  state.handle = handle;
  state.saved_state = mode;
  state.saved_timeouts = timeouts;
  state.restore_registration = kit::platform::on_fatal_exit(State::restore, &state);
  SetupComm(handle, buffer_size, 4096);
  const char* unset = !SetCommState(handle, &raw)          ? "be set to the line speed"
                      : !SetCommTimeouts(handle, &waiting) ? "be set to wait for bytes"
                                                           : nullptr;
  if (unset) {
    error = kit::cannot(unset, error_number(GetLastError()));
    close();
    return false;
  }
  state.pending = false;
  state.ended = false;
  state.given = state.filled = 0;
  return true;
}

long SerialPort::read(char* into, std::size_t size, int timeout_ms) {
  State& state = *state_;
  auto give = [&] {
    DWORD n = std::min(state.filled - state.given, DWORD(std::min<std::size_t>(size, buffer_size)));
    std::copy_n(state.buffer + state.given, n, into);
    state.given += n;
    return long(n);
  };
  if (state.given < state.filled) return give();
  if (state.handle == INVALID_HANDLE_VALUE || state.ended) return -1;
  ULONGLONG deadline = GetTickCount64() + ULONGLONG(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (!state.pending) {
      // One byte is waited for; the rest of what has come is taken after it.
      ResetEvent(state.overlapped.hEvent);
      if (!ReadFile(state.handle, state.buffer, 1, nullptr, &state.overlapped) &&
          GetLastError() != ERROR_IO_PENDING) {
        break;  // the device has gone
      }
      state.pending = true;
    }
    DWORD wait = INFINITE;
    if (timeout_ms >= 0) {
      ULONGLONG now = GetTickCount64();
      wait = now >= deadline ? 0 : DWORD(deadline - now);
    }
    HANDLE events[2] = {state.overlapped.hEvent, state.wake_event};
    DWORD woken = WaitForMultipleObjects(2, events, FALSE, wait);
    if (woken == WAIT_OBJECT_0 + 1 || woken == WAIT_TIMEOUT) return 0;
    if (woken != WAIT_OBJECT_0) break;
    state.pending = false;
    DWORD count = 0;
    if (!GetOverlappedResult(state.handle, &state.overlapped, &count, FALSE)) break;
    if (count == 0) continue;
    state.given = 0;
    state.filled = count;
    // What else the port holds is there already: that read ends at once.
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(state.handle, &errors, &status) && status.cbInQue > 0) {
      DWORD more = std::min<DWORD>(status.cbInQue, buffer_size - 1);
      ResetEvent(state.overlapped.hEvent);
      if (ReadFile(state.handle, state.buffer + 1, more, nullptr, &state.overlapped) ||
          GetLastError() == ERROR_IO_PENDING) {
        if (GetOverlappedResult(state.handle, &state.overlapped, &count, TRUE)) {
          state.filled += count;
        }
      }
    }
    return give();
  }
  state.ended = true;
  return -1;
}

void SerialPort::wake() {
  if (state_->wake_event) SetEvent(state_->wake_event);
}

void SerialPort::close() {
  State& state = *state_;
  if (state.handle != INVALID_HANDLE_VALUE) {
    if (state.pending) {
      CancelIo(state.handle);
      DWORD count = 0;
      GetOverlappedResult(state.handle, &state.overlapped, &count, TRUE);
      state.pending = false;
    }
    SetCommState(state.handle, &state.saved_state);
    SetCommTimeouts(state.handle, &state.saved_timeouts);
    kit::platform::cancel_fatal_exit(state.restore_registration);
    state.restore_registration = -1;
    CloseHandle(state.handle);
    state.handle = INVALID_HANDLE_VALUE;
  }
  for (HANDLE* event : {&state.wake_event, &state.overlapped.hEvent}) {
    if (*event) CloseHandle(*event);
    *event = nullptr;
  }
}

}  // namespace pwmscope
