#include "kit/test_tracing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include "kit/test_process_internal.h"

namespace kit::testing {

// The tracer of a child: the steps of the plain process that holding it changes.
class TracingLayer : public ProcessLayer {
 public:
  explicit TracingLayer(bool traced) : traced_(traced) {}

  void child_becomes_program(bool body, const FailedStep& fail) override {
    if (traced_ && !body && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) fail("trace");
  }

  bool started(ProcessState& process) override {
    if (!traced_) return true;
    // Stopped by its exec: held there until step_until() or whatever comes next.
    int status = 0;
    if (waitpid(process.pid, &status, 0) == process.pid && WIFSTOPPED(status)) {
      held = true;
      ptrace(PTRACE_SETOPTIONS, process.pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    } else {
      process.reap(status);
    }
    return true;
  }

  void let_go(ProcessState& process) override {
    if (!held) return;
    held = false;
    ptrace(PTRACE_DETACH, process.pid, nullptr, nullptr);
  }

  void resume(ProcessState& process) override {
    // A held process goes on once let go; the others as plain processes do.
    if (held) return let_go(process);
    ProcessLayer::resume(process);
  }

  /// Records the end of a held process as its tracer saw it.
  void ended_while_held(ProcessState& process, int wait_status) {
    held = false;
    process.reap(wait_status);
  }

  bool held = false;  // stopped under ptrace, at its start or between system calls

 private:
  bool traced_;
};

namespace {

TracingLayer& tracer_of(ProcessState& process) {
  return static_cast<TracingLayer&>(*process.layer);
}

}  // namespace

TracedProcess::TracedProcess(const Command& command)
    : Process(command, std::make_unique<TracingLayer>(!command.body)) {}

bool TracedProcess::held() const { return static_cast<TracingLayer&>(*state_->layer).held; }

bool step_until(TracedProcess& process, const std::function<bool()>& condition,
                milliseconds limit) {
  ProcessState& state = *process.state_;
  TracingLayer& tracer = tracer_of(state);
  if (!tracer.held) {
    ADD_FAILURE() << "step_until() needs a traced process that is held";
    return false;
  }
  const pid_t pid = state.pid;
  // Each stop of the traced child is told by SIGCHLD, taken here with a time bound.
  sigset_t child_signal, before;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  pthread_sigmask(SIG_BLOCK, &child_signal, &before);
  auto deadline = Clock::now() + limit;
  bool reached = false;
  int pass_on = 0;  // a signal the child was sent, handed on when it goes on
  for (;;) {
    if (condition()) {
      reached = true;
      break;
    }
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(long(pass_on))) != 0) break;
    pass_on = 0;
    int status = 0;
    pid_t got = 0;
    while ((got = waitpid(pid, &status, WNOHANG)) == 0) {
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) break;
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
      auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
      timespec timeout{seconds.count(), long(nanoseconds.count())};
      sigtimedwait(&child_signal, nullptr, &timeout);
    }
    if (got != pid) {
      ADD_FAILURE() << process.name() << " did not reach the awaited point within "
                    << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
                    << " s and was killed";
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
      }
      tracer.ended_while_held(state, status);
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      tracer.ended_while_held(state, status);
      break;
    }
    if (WIFSTOPPED(status) && WSTOPSIG(status) != (SIGTRAP | 0x80)) pass_on = WSTOPSIG(status);
  }
  // SIGCHLD of this child may still be pending; taking it keeps the mask as it was.
  timespec none{0, 0};
  while (sigtimedwait(&child_signal, nullptr, &none) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return reached;
}

}  // namespace kit::testing
