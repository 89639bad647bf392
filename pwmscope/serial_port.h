// The serial port that pwmscope draws live: a device taken for this program alone, set
// raw at 8 data bits, no parity, one stop bit and no flow control of any kind, read with
// a timeout, and given its previous settings back on every way out, the program ended
// from outside included. serial_port_posix.cc serves the terminal devices of Linux and
// serial_port_windows.cc the COM ports of Windows; the rest of the tool is the same on
// both.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pwmscope {

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  /// Opens the port `name` (a device such as /dev/ttyUSB0; on Windows COM7 or \\.\COM12),
  /// takes it exclusively and sets it raw at `baud`, a rate that baud_accepted (options.h)
  /// takes. On failure the port
  /// stays closed and `error` holds the reason, without the port's name.
  bool open(std::string_view name, long baud, std::string& error);

  /// Reads what has arrived, up to `size` bytes, waiting at most `timeout_ms` milliseconds
  /// (-1: without limit) for the first of them. Returns how many (at least one); 0 when
  /// the time passed or wake() was called first; -1 once the device has gone (hung up,
  /// unplugged, or failing), and from then on.
  long read(char* into, std::size_t size, int timeout_ms);

  /// Makes a read that waits, in another thread, return 0 at once (or the next read, when
  /// none waits). Bytes that have arrived are still given first.
  void wake();

  /// Gives the port its previous settings back and closes it. Idempotent.
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pwmscope
