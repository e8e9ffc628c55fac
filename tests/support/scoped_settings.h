// Test guards that put process-wide settings back when a test ends: environment variables, the
// file layer's fault hook, the heap budget and the steady clock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host_file.h"

namespace test_support {

// Sets (or, with nothing, unsets) an environment variable and restores its old value.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, std::optional<std::string> value);
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Installs a fault hook and removes it again.
// Records the pauses of platform::SleepMilliseconds instead of sleeping them.
class ScopedPauses {
 public:
  ScopedPauses();
  ~ScopedPauses();
  ScopedPauses(const ScopedPauses&) = delete;
  ScopedPauses& operator=(const ScopedPauses&) = delete;
  std::vector<int> Pauses;
};

class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(platform::FaultHook hook);
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
  ~ScopedFaultHook();
};

// Sets the heap budget (which also forgets every byte in use) and puts the default back.
class ScopedHeapBudget {
 public:
  explicit ScopedHeapBudget(int64_t bytes);
  ScopedHeapBudget(const ScopedHeapBudget&) = delete;
  ScopedHeapBudget& operator=(const ScopedHeapBudget&) = delete;
  ~ScopedHeapBudget();
};

// Makes platform::MonotonicMicroseconds read Now, which only the test moves, and gives the real
// clock back.
class ScopedClock {
 public:
  ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
  ~ScopedClock();
  int64_t Now = 1000000;
};

}  // namespace test_support
