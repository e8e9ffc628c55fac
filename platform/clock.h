// Pauses. The board's programs retry a refused lock at once; on Linux such a retry takes
// microseconds, so callers that wait for another station pause between attempts instead.
#pragma once
#include <functional>

namespace platform {

// Sleeps `milliseconds` (nothing for 0 or less). A signal does not cut the pause short; the caller
// looks at PendingSignal() afterwards.
void SleepMilliseconds(int milliseconds);

// For tests: when set, every pause is handed to the hook instead of being slept.
using SleepHook = std::function<void(int milliseconds)>;
void SetSleepHookForTest(SleepHook hook);

}  // namespace platform
