// Pauses. The board's programs retry a refused lock at once; on Linux such a retry takes
// microseconds, so callers that wait for another station pause between attempts instead.
#pragma once
#include <cstdint>
#include <functional>

namespace platform {

// Sleeps `milliseconds` (nothing for 0 or less). A signal does not cut the pause short; the caller
// looks at PendingSignal() afterwards.
void SleepMilliseconds(int milliseconds);

// A steady count of microseconds (not the time of day): only differences mean something.
int64_t MonotonicMicroseconds();
// The time of day in microseconds since 1970: the one clock that programs on several machines of
// a network agree on (within what their time keeping gives).
int64_t WallClockMicroseconds();
// Sleeps until MonotonicMicroseconds() reaches `until` (at once when it has); a signal does not cut
// the pause short.
void SleepUntilMicroseconds(int64_t until);

// For tests: when set, every pause is handed to the hook instead of being slept.
using SleepHook = std::function<void(int milliseconds)>;
void SetSleepHookForTest(SleepHook hook);
// For tests: when set, MonotonicMicroseconds returns what the hook gives.
using ClockHook = std::function<int64_t()>;
void SetClockHookForTest(ClockHook hook);

}  // namespace platform
