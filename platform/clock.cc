#include "platform/clock.h"

#include <cerrno>
#include <ctime>
#include <utility>

namespace platform {
namespace {

SleepHook sleepHook;
ClockHook clockHook;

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

int64_t MonotonicMicroseconds() {
  if (clockHook) return clockHook();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

int64_t WallClockMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

void SleepUntilMicroseconds(int64_t until) {
  const timespec at{static_cast<time_t>(until / 1000000),
                    static_cast<long>(until % 1000000) * 1000L};
  // Unlike nanosleep, an absolute pause picks up where a signal interrupted it.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

void SetSleepHookForTest(SleepHook hook) { sleepHook = std::move(hook); }

void SetClockHookForTest(ClockHook hook) { clockHook = std::move(hook); }

}  // namespace platform
