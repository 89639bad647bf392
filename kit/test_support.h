// The helpers that most tests need, in one include: files, folders and where the programs
// are (kit/test_files.h), the plain process that starts a program with its arguments,
// folder, environment and standard streams, keeps its output and bounds its time
// (kit/test_process.h), a pty pair in the place of a serial port, and the check of the
// free-memory report. The layers built on the plain process have headers of their own: a
// program on a pseudo-terminal, under job control, is kit/test_terminal.h's; one held
// between its system calls, kit/test_tracing.h's; the fault tests' helpers, kit/test_faults.h.
#pragma once

#include <string>
#include <string_view>

#include "kit/test_files.h"
#include "kit/test_process.h"

namespace kit::testing {

/// A pseudo-terminal standing in for a serial port: the test holds the master side, and
/// `slave` names the device that a program opens as its port (empty when none was made).
struct PtyPair {
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  /// Closes the master side, as an adapter does that is unplugged.
  void close_master();
  /// The name by which a program under test opens the slave as its serial port: the
  /// slave's own path for the Linux build's programs; for the Windows build's, COM
  /// `com_number` (as "COMn", or as "\\.\COMn" with `device_form`), which
  /// scripts/wine-tool makes the slave for the runs that follow (KIT_WINE_PORTS, set here),
  /// with no other COM port beside it.
  std::string port_name(int com_number = 7, bool device_form = false);
  /// What waits unread at the slave side, the port's end, taken without waiting: what the
  /// test sent and a program under test did not read.
  std::string unread();

  int master = -1;
  std::string slave;
};

/// Checks the free-memory report that opens the output of the file tools (four lines:
/// "Free memory:", then bytes, kilobytes and megabytes with consistent figures) and
/// returns what follows it. Fails the current test when the form is wrong.
std::string after_memory_report(std::string_view out);

}  // namespace kit::testing
