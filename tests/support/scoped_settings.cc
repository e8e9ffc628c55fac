/*
 * Each constructor changes one process-wide setting and its destructor undoes it, so the guard's
 * scope bounds the change. Only the environment guard remembers the old value; the others go back
 * to no hook or the default, so an inner guard's end also clears an outer one's setting.
 */
#include "tests/support/scoped_settings.h"

#include <cstdlib>

#include "platform/clock.h"
#include "platform/heap.h"

namespace test_support {

ScopedEnvironment::ScopedEnvironment(const char* name, std::optional<std::string> value)
    : name_(name) {
  // Copied at once, because setenv may invalidate getenv's pointer.
  if (const char* old = std::getenv(name)) previous_ = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnvironment::~ScopedEnvironment() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedFaultHook::ScopedFaultHook(platform::FaultHook hook) {
  platform::SetFaultHook(std::move(hook));
}
ScopedFaultHook::~ScopedFaultHook() { platform::SetFaultHook(nullptr); }

ScopedHeapBudget::ScopedHeapBudget(int64_t bytes) { platform::SetHeapBudget(bytes); }
ScopedHeapBudget::~ScopedHeapBudget() { platform::SetHeapBudget(platform::kDefaultHeapBytes); }

ScopedClock::ScopedClock() {
  // Captures this, so the guard must stay where it is.
  platform::SetClockHookForTest([this] { return Now; });
}
ScopedClock::~ScopedClock() { platform::SetClockHookForTest(nullptr); }

ScopedPauses::ScopedPauses() {
  platform::SetSleepHookForTest([this](int ms) { Pauses.push_back(ms); });
}

ScopedPauses::~ScopedPauses() { platform::SetSleepHookForTest(nullptr); }

}  // namespace test_support
