// The tracing layer of the tests' helpers, built on the plain process (kit/test_process.h):
// a program that the test holds as its tracer from its start, and lets run one system call
// at a time until a point that the test awaits, to change the world under it there.
#pragma once

#include <chrono>
#include <functional>

#include "kit/test_process.h"

namespace kit::testing {

/// A child process held by the test as its tracer at its start (a body is not held): it
/// stays there until step_until() or whatever comes next (a wait, a signal, resume())
/// lets it go.
class TracedProcess : public Process {
 public:
  explicit TracedProcess(const Command& command);

  /// True while the test holds it, at its start or between two system calls.
  bool held() const;

  /// Lets it run one system call at a time until `condition` holds between two calls; it
  /// is then held there until resume(). Returns false when it ended first, or when `limit`
  /// passed (it is killed then, and the current test fails).
  friend bool step_until(TracedProcess& process, const std::function<bool()>& condition,
                         std::chrono::milliseconds limit);
};

bool step_until(TracedProcess& process, const std::function<bool()>& condition,
                std::chrono::milliseconds limit = default_time_limit);

}  // namespace kit::testing
