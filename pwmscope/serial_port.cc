// Taking a serial device, setting it raw, and giving it back.

#include "pwmscope/serial_port.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

namespace pwmscope {
namespace {

struct Rate {
  long baud;
  speed_t constant;
};

constexpr Rate rates[] = {
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The signals that end the program. Their handlers give the device its settings back,
// then do what was there before: the kit's handler gives the console back, removes
// unfinished outputs and ends the program by the same signal.
constexpr int fatal_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGALRM,
                                 SIGUSR1, SIGUSR2, SIGXCPU, SIGABRT};

// Read by the handlers: the device to restore (-1: none) and its settings.
volatile sig_atomic_t restore_fd = -1;
struct termios restore_mode;
struct sigaction before[std::size(fatal_signals)];
bool handlers_installed = false;

void restore_and_chain(int signal_number) {
  int saved_errno = errno;
  if (restore_fd >= 0) tcsetattr(restore_fd, TCSANOW, &restore_mode);
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    if (fatal_signals[i] != signal_number) continue;
    const struct sigaction& old = before[i];
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
      old.sa_handler(signal_number);
      errno = saved_errno;
      return;
    }
  }
  // No handler before this one: the default action ends the program.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  errno = saved_errno;
}

void install_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    if (sigaction(fatal_signals[i], nullptr, &before[i]) != 0) continue;
    if (!(before[i].sa_flags & SA_SIGINFO) && before[i].sa_handler == SIG_IGN) continue;
    struct sigaction mine = before[i];
    mine.sa_flags &= ~SA_SIGINFO;
    mine.sa_handler = restore_and_chain;
    for (int other : fatal_signals) sigaddset(&mine.sa_mask, other);
    sigaction(fatal_signals[i], &mine, nullptr);
  }
}

std::string reason(int error_number) { return std::strerror(error_number); }

}  // namespace

speed_t baud_constant(long baud) {
  for (const Rate& rate : rates) {
    if (rate.baud == baud) return rate.constant;
  }
  return B0;
}

std::string accepted_bauds() {
  std::string list;
  for (const Rate& rate : rates) {
    if (!list.empty()) list += ' ';
    list += std::to_string(rate.baud);
  }
  return list;
}

bool SerialPort::open(std::string_view device, speed_t speed, std::string& error) {
  close();
  std::string name(device);
  int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno == EBUSY ? "is busy: another program has it open exclusively"
                           : "cannot open: " + reason(errno);
    return false;
  }
  if (!isatty(fd)) {
    error = "is not a terminal device (a serial port such as /dev/ttyUSB0 is needed)";
    ::close(fd);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = errno == EWOULDBLOCK ? "is busy: another program is reading it"
                                 : "cannot be locked: " + reason(errno);
    ::close(fd);
    return false;
  }
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) {
    error = "cannot read its settings: " + reason(errno);
    ::close(fd);
    return false;
  }
  struct termios raw = mode;
  cfmakeraw(&raw);
  raw.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  raw.c_cflag |= CS8 | CREAD | CLOCAL;
  raw.c_iflag &= ~(IXON | IXOFF | IXANY);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  cfsetispeed(&raw, speed);
  cfsetospeed(&raw, speed);
  // The settings are known before they change, so that a signal from here on restores.
  saved_ = mode;
  restore_mode = mode;
  install_handlers();
  restore_fd = fd;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    error = "cannot be set to the line speed: " + reason(errno);
    restore_fd = -1;
    ::close(fd);
    return false;
  }
  // Nobody else may open it while it is drawn (other than the superuser).
  ioctl(fd, TIOCEXCL);
  fd_ = fd;
  return true;
}

void SerialPort::close() {
  if (fd_ < 0) return;
  ioctl(fd_, TIOCNXCL);
  tcsetattr(fd_, TCSANOW, &saved_);
  restore_fd = -1;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace pwmscope
