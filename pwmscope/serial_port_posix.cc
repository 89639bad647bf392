// The serial port on Linux: a terminal device taken with a lock and TIOCEXCL, set raw
// by termios, read through poll() beside a pipe that wakes it, and given back whole (its
// exclusive mode ended, its settings as they were) when closed or, through the kit's
// list, when the program is ended by a signal.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "kit/platform.h"
#include "kit/text.h"
#include "pwmscope/serial_port.h"

namespace pwmscope {
namespace {

struct Speed {
  long baud;
  speed_t constant;
};

constexpr Speed speeds[] = {
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

speed_t speed_constant(long baud) {
  for (const Speed& speed : speeds) {
    if (speed.baud == baud) return speed.constant;
  }
  return B0;
}

}  // namespace

struct SerialPort::State {
  int fd = -1;
  struct termios saved {};
  int wake_pipe[2] = {-1, -1};
  int fatal_exit_registration = -1;
  bool ended = false;

  // Everything that open() changed on the device, given back: others may open it again,
  // and its settings are as they were. The closing takes the lock with the descriptor.
  // Also run from a fatal signal's handler: ioctl and tcsetattr are plain system calls,
  // safe there.
  void give_back() const {
    ioctl(fd, TIOCNXCL);
    tcsetattr(fd, TCSANOW, &saved);
  }
  static void give_back_on_fatal_exit(void* state) { static_cast<State*>(state)->give_back(); }
};

SerialPort::SerialPort() : state_(std::make_unique<State>()) {}

SerialPort::~SerialPort() { close(); }

bool SerialPort::open(std::string_view name, long baud, std::string& error) {
  close();
  std::string path(name);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno == EBUSY ? "is busy: another program has it open exclusively"
                           : kit::cannot("open", errno);
    return false;
  }
  auto fail = [&](std::string why) {
    error = std::move(why);
    ::close(fd);
    return false;
  };
  if (!isatty(fd)) {
    return fail("is not a terminal device (a serial port such as /dev/ttyUSB0 is needed)");
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return fail(errno == EWOULDBLOCK ? "is busy: another program is reading it"
                                     : kit::cannot("be locked", errno));
  }
  struct termios mode;
  if (tcgetattr(fd, &mode) != 0) return fail(kit::cannot("read its settings", errno));
  struct termios raw = mode;
  cfmakeraw(&raw);
  raw.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  raw.c_cflag |= CS8 | CREAD | CLOCAL;
  raw.c_iflag &= ~(IXON | IXOFF | IXANY);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  cfsetispeed(&raw, speed_constant(baud));
  cfsetospeed(&raw, speed_constant(baud));
  if (pipe2(state_->wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    state_->wake_pipe[0] = state_->wake_pipe[1] = -1;
    return fail(kit::cannot("be waited for", errno));
  }
  // The settings are known before they change, so that a signal from here on gives them back.
  state_->fd = fd;
  state_->saved = mode;
  state_->fatal_exit_registration =
      kit::platform::on_fatal_exit(State::give_back_on_fatal_exit, state_.get());
  // Nobody else may open it while it is drawn (other than the superuser); taken before
  // the settings change, so that a port seen in its drawing mode is already taken.
  ioctl(fd, TIOCEXCL);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    error = kit::cannot("be set to the line speed", errno);
    close();
    return false;
  }
  state_->ended = false;
  return true;
}

long SerialPort::read(char* into, std::size_t size, int timeout_ms) {
  State& state = *state_;
  if (state.fd < 0 || state.ended) return -1;
  using Clock = std::chrono::steady_clock;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int wait = timeout_ms;
    if (timeout_ms > 0) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait = left.count() > 0 ? int(left.count()) : 0;
    }
    pollfd watched[2] = {{state.fd, POLLIN, 0}, {state.wake_pipe[0], POLLIN, 0}};
    int ready = poll(watched, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    bool hung_up = (watched[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (watched[0].revents != 0) {
      ssize_t n = ::read(state.fd, into, size);
      if (n > 0) return long(n);
      if (n < 0 && errno == EINTR) continue;
      // End of file, or an error such as an adapter pulled out.
      if (n == 0 || hung_up || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    if (watched[1].revents & POLLIN) {
      char drained[64];
      while (::read(state.wake_pipe[0], drained, sizeof drained) > 0) {
      }
      return 0;
    }
    if (ready == 0) return 0;
  }
  state.ended = true;
  return -1;
}

void SerialPort::wake() {
  char byte = 0;
  if (state_->wake_pipe[1] >= 0 && ::write(state_->wake_pipe[1], &byte, 1) < 0) {
    // The pipe is full: a wake-up is waiting already.
  }
}

void SerialPort::close() {
  State& state = *state_;
  if (state.fd >= 0) {
    state.give_back();
    kit::platform::cancel_fatal_exit(state.fatal_exit_registration);
    state.fatal_exit_registration = -1;
    ::close(state.fd);
    state.fd = -1;
  }
  for (int& fd : state.wake_pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace pwmscope
