// A lock driver for tests: it records every call, passes it on to the driver that was installed
// before (or to one the test names) and refuses the calls a test chooses, so that every refusal of
// the lock protocol can be provoked on demand. Also a guard for the engine-wide lock values.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/lock/lock_driver.h"

namespace test_support {

struct LockCall {
  enum Kind { kLock, kUnlock, kPrepare, kDetach } Op = kLock;
  int32_t Offset = 0;
  int32_t Length = 0;
  int Handle = -1;
  friend bool operator==(const LockCall&, const LockCall&) = default;
};

// The gate lock of a dialog file: its first byte.
inline bool IsGateLock(const LockCall& call) {
  return call.Op == LockCall::kLock && call.Offset == 0 && call.Length == 1;
}

// Installs itself as engine::lock::ActiveDriver for its lifetime. Only one at a time.
class TestLockDriver {
 public:
  explicit TestLockDriver(engine::lock::LockDriver inner = engine::lock::ActiveDriver);
  TestLockDriver(const TestLockDriver&) = delete;
  TestLockDriver& operator=(const TestLockDriver&) = delete;
  ~TestLockDriver();

  // Asked before every call; true refuses it (the inner driver is then not called).
  std::function<bool(const LockCall&)> Refuse;
  std::vector<LockCall> Calls;

  size_t Count(LockCall::Kind op) const;

 private:
  static bool Lock(int32_t offset, int32_t length, int handle);
  static bool Unlock(int32_t offset, int32_t length, int handle);
  static bool Prepare(const engine::DosFile& file);
  static bool Detach();
  bool Handle(const LockCall& call, const std::function<bool()>& passOn);

  engine::lock::LockDriver inner_;
  engine::lock::LockDriver previous_;
};

// Saves NetMode, NetType, StationNumber, StationLimit, the installed driver and
// the station override, and puts them back when the test ends.
class ScopedLockGlobals {
 public:
  ScopedLockGlobals();
  ScopedLockGlobals(const ScopedLockGlobals&) = delete;
  ScopedLockGlobals& operator=(const ScopedLockGlobals&) = delete;
  ~ScopedLockGlobals();

 private:
  engine::NetworkMode netMode_;
  uint8_t netType_;
  int16_t stationNumber_, stationLimit_;
  engine::lock::LockDriver driver_;
  int16_t stationOverride_;
};

}  // namespace test_support
