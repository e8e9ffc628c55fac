#include "platform/clock.h"

#include <cerrno>
#include <ctime>
#include <utility>

namespace platform {
namespace {

SleepHook sleepHook;

}  // namespace

void SleepMilliseconds(int milliseconds) {
  if (milliseconds <= 0) return;
  if (sleepHook) {
    sleepHook(milliseconds);
    return;
  }
  timespec rest{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal ends nanosleep early; the rest of the pause is slept, the flag stays for the caller.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

void SetSleepHookForTest(SleepHook hook) { sleepHook = std::move(hook); }

}  // namespace platform
