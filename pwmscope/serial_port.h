// The serial port that pwmscope draws live: a terminal device taken for this program
// alone, set raw at 8 data bits, no parity, one stop bit, no flow control, and given its
// previous settings back on every way out, a fatal signal included.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

namespace pwmscope {

constexpr long default_baud = 115200;

/// The line speed's constant for `baud`, or B0 when it is not one of the standard rates
/// from 1200 to 4000000.
speed_t baud_constant(long baud);

/// The accepted rates, separated by blanks, for the message that refuses another.
std::string accepted_bauds();

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort() { close(); }
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  /// Opens `device`, takes it exclusively and sets it raw at `speed`. On failure the
  /// port stays closed and `error` holds the reason, without the device's name.
  bool open(std::string_view device, speed_t speed, std::string& error);

  /// Gives the device its previous settings back and closes it.
  void close();

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  struct termios saved_ {};
};

}  // namespace pwmscope
