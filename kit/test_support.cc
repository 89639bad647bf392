/*
 * Gives tests a pseudo-terminal pair that stands in for a serial port, and checks the free-memory
 * report that opens a tool's output. PtyPair opens its master when it is built and keeps the
 * slave's path. port_name hands that path to the program under test, or on Windows builds a COM
 * name mapped to it through an environment variable. unread drains what the program left on the
 * slave.
 */
#include "kit/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

namespace kit::testing {

PtyPair::PtyPair() {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  // Any failing step leaves `slave` empty, while `master` may still be open for the destructor to
  // close.
  if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 &&
      ptsname_r(master, name, sizeof name) == 0)
    slave = name;
}

PtyPair::~PtyPair() { close_master(); }

void PtyPair::close_master() {
  if (master >= 0) close(master);
  // Set to -1 so that a later call or the destructor does not close the same number twice.
  master = -1;
}

std::string PtyPair::port_name(int com_number, bool device_form) {
  if (!testing_windows_programs()) return slave;
  std::string com = "COM" + std::to_string(com_number);
  setenv("KIT_WINE_PORTS", (com + "=" + slave).c_str(), 1);
  return device_form ? "\\\\.\\" + com : com;
}

std::string PtyPair::unread() {
  // Non-blocking, so the loop below stops as soon as the queue is empty instead of waiting.
  int port = open(slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (port < 0) {
    ADD_FAILURE() << "cannot open " << slave << ": " << std::strerror(errno);
    return "";
  }
  std::string bytes;
  char chunk[256];
  for (ssize_t n; (n = read(port, chunk, sizeof chunk)) > 0;) bytes.append(chunk, std::size_t(n));
  close(port);
  return bytes;
}

std::string after_memory_report(std::string_view out) {
  static const std::regex report(
      "^Free memory:\r\n([0-9]+) bytes\r\n([0-9]+) kilobytes\r\n([0-9]+) megabytes\r\n");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(out.begin(), out.end(), match, report)) {
    ADD_FAILURE() << "no free-memory report at the start of:\n" << out;
    return std::string(out);
  }
  unsigned long long bytes = std::stoull(match[1].str());
  // Kilobytes and megabytes must be the bytes shifted down by 10 and 20: 5000000 bytes needs 4882
  // and 4.
  EXPECT_LE(bytes, 4294967295ull);
  EXPECT_EQ(std::stoull(match[2].str()), bytes >> 10);
  EXPECT_EQ(std::stoull(match[3].str()), bytes >> 20);
  return std::string(out.substr(std::size_t(match.length(0))));
}

}  // namespace kit::testing
