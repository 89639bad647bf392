// The serial port of the Linux build in-process, on a pty pair standing in for the
// device: reads with and without a timeout, the wake-up, the end when the device goes
// away, and the settings given back on closing and by the kit's list of work for an
// ending from outside.

#include "pwmscope/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "kit/platform.h"
#include "kit/test_support.h"

namespace pwmscope {
namespace {

using kit::testing::PtyPair;

struct termios settings_of(const std::string& device) {
  struct termios mode {};
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(tcgetattr(fd, &mode), 0);
  ::close(fd);
  return mode;
}

TEST(SerialPort, ReadsWhatCameWaitsWakesAndEndsWithTheDevice) {
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  SerialPort port;
  std::string error;
  ASSERT_TRUE(port.open(pty.slave, 115200, error)) << error;
  char buffer[64];
  // Nothing has come: the time passes.
  EXPECT_EQ(port.read(buffer, sizeof buffer, 20), 0);
  // Woken before the read: it returns at once, even without a limit.
  port.wake();
  EXPECT_EQ(port.read(buffer, sizeof buffer, -1), 0);
  // Woken from another thread while it waits without a limit.
  std::thread waker([&] { port.wake(); });
  EXPECT_EQ(port.read(buffer, sizeof buffer, -1), 0);
  waker.join();
  // Every byte value, in raw mode, in reads of at most the size asked for.
  std::string sent;
  for (int value = 0; value < 256; ++value) sent += char(value);
  ASSERT_EQ(::write(pty.master, sent.data(), sent.size()), ssize_t(sent.size()));
  std::string received;
  while (received.size() < sent.size()) {
    long n = port.read(buffer, sizeof buffer, -1);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, long(sizeof buffer));
    received.append(buffer, std::size_t(n));
  }
  EXPECT_EQ(received, sent);
  // The device goes away: the read ends, and so do all after it.
  pty.close_master();
  EXPECT_EQ(port.read(buffer, sizeof buffer, -1), -1);
  EXPECT_EQ(port.read(buffer, sizeof buffer, 0), -1);
}

// Whether the device is taken exclusively, asked through a descriptor opened before.
int exclusive(int fd) {
  int mode = -1;
  EXPECT_EQ(ioctl(fd, TIOCGEXCL, &mode), 0);
  return mode;
}

TEST(SerialPort, SettingsComeBackOnClosingAndFromTheKitsList) {
  PtyPair pty;
  ASSERT_FALSE(pty.slave.empty());
  struct termios before = settings_of(pty.slave);
  int watcher = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(watcher, 0);
  SerialPort port;
  std::string error;
  ASSERT_TRUE(port.open(pty.slave, 9600, error)) << error;
  struct termios during = settings_of(pty.slave);
  EXPECT_EQ(cfgetispeed(&during), speed_t(B9600));
  EXPECT_EQ(during.c_lflag & ICANON, 0u);
  EXPECT_EQ(exclusive(watcher), 1);
  // What a fatal signal's handler runs gives back all that closing does.
  kit::platform::run_fatal_exit_actions();
  struct termios restored = settings_of(pty.slave);
  EXPECT_EQ(restored.c_lflag, before.c_lflag);
  EXPECT_EQ(restored.c_iflag, before.c_iflag);
  EXPECT_EQ(cfgetispeed(&restored), cfgetispeed(&before));
  EXPECT_EQ(exclusive(watcher), 0);
  port.close();
  ASSERT_TRUE(port.open(pty.slave, 9600, error)) << error;
  port.close();
  struct termios closed = settings_of(pty.slave);
  EXPECT_EQ(closed.c_lflag, before.c_lflag);
  EXPECT_EQ(closed.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetispeed(&closed), cfgetispeed(&before));
  EXPECT_EQ(exclusive(watcher), 0);
  ::close(watcher);
  // Closed, the port has no work left in the list.
  kit::platform::run_fatal_exit_actions();
  port.close();
}

}  // namespace
}  // namespace pwmscope
