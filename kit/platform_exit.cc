// The list of work to do when the program is ended from outside: a fixed table of
// atomic entries, so that the handlers of fatal signals and console events can run it
// while the program registers or cancels. Shared by both systems' platform sources.

#include <atomic>
#include <iterator>

#include "kit/platform.h"

namespace kit::platform {
namespace {

struct ExitAction {
  std::atomic<void (*)(void*)> action{nullptr};
  std::atomic<void*> argument{nullptr};
  std::atomic<bool> taken{false};
};

ExitAction exit_actions[8];

static_assert(std::atomic<void (*)(void*)>::is_always_lock_free);
static_assert(std::atomic<void*>::is_always_lock_free);

}  // namespace

int on_fatal_exit(void (*action)(void*), void* argument) {
  for (std::size_t i = 0; i < std::size(exit_actions); ++i) {
    ExitAction& entry = exit_actions[i];
    bool free = false;
    if (!entry.taken.compare_exchange_strong(free, true)) continue;
    // The argument is in place before the action can be seen.
    entry.argument.store(argument);
    entry.action.store(action);
    return int(i);
  }
  return -1;
}

void cancel_fatal_exit(int registration) {
  if (registration < 0 || registration >= int(std::size(exit_actions))) return;
  ExitAction& entry = exit_actions[registration];
  entry.action.store(nullptr);
  entry.argument.store(nullptr);
  entry.taken.store(false);
}

void run_fatal_exit_actions() noexcept {
  for (ExitAction& entry : exit_actions) {
    // Taken out of the list, so that a second signal or event does not run it again.
    void* argument = entry.argument.load();
    if (void (*action)(void*) = entry.action.exchange(nullptr)) action(argument);
  }
}

}  // namespace kit::platform
