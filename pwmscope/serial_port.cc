// The line speeds that the port takes, the same on every system.

#include "pwmscope/serial_port.h"

namespace pwmscope {
namespace {

constexpr long rates[] = {1200,    1800,    2400,    4800,    9600,    19200,  38400,   57600,
                          115200,  230400,  460800,  500000,  576000,  921600, 1000000, 1152000,
                          1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

}  // namespace

bool baud_accepted(long baud) {
  for (long rate : rates) {
    if (rate == baud) return true;
  }
  return false;
}

std::string accepted_bauds() {
  std::string list;
  for (long rate : rates) {
    if (!list.empty()) list += ' ';
    list += std::to_string(rate);
  }
  return list;
}

}  // namespace pwmscope
