/*
 * Puts an object between the engine and its lock driver, so that calls can be logged and refused.
 * The constructor swaps four static functions into `ActiveDriver`; these reach the instance
 * through `current`, turn their arguments into a `LockCall` and leave the decision to `Handle`.
 * The wrapped driver runs only when the call is not refused, and the destructor reinstalls the
 * previous driver. A separate guard copies the engine's lock globals on construction and writes
 * them back on destruction.
 */
#include "tests/support/test_lock_driver.h"

#include <algorithm>
#include <cassert>

#include "engine/engine.h"

namespace test_support {
namespace {

TestLockDriver* current = nullptr;

}  // namespace

TestLockDriver::TestLockDriver(engine::lock::LockDriver inner)
    : inner_(inner), previous_(engine::lock::ActiveDriver) {
  assert(current == nullptr);
  current = this;
  engine::lock::ActiveDriver = {Lock, Unlock, Prepare, Detach};
}

TestLockDriver::~TestLockDriver() {
  engine::lock::ActiveDriver = previous_;
  current = nullptr;
}

size_t TestLockDriver::Count(LockCall::Kind op) const {
  return static_cast<size_t>(
      std::count_if(Calls.begin(), Calls.end(), [op](const LockCall& c) { return c.Op == op; }));
}

bool TestLockDriver::Handle(const LockCall& call, const std::function<bool()>& passOn) {
  // Logged before `Refuse` is asked, so `Calls` and `Count` include refused calls, and `Refuse`
  // already finds the current call last in `Calls`.
  Calls.push_back(call);
  if (Refuse && Refuse(call)) return false;
  return passOn();
}

bool TestLockDriver::Lock(int32_t offset, int32_t length, int handle) {
  return current->Handle({LockCall::kLock, offset, length, handle},
                         [&] { return current->inner_.LockRegion(offset, length, handle); });
}

bool TestLockDriver::Unlock(int32_t offset, int32_t length, int handle) {
  return current->Handle({LockCall::kUnlock, offset, length, handle},
                         [&] { return current->inner_.UnlockRegion(offset, length, handle); });
}

bool TestLockDriver::Prepare(const engine::DosFile& file) {
  return current->Handle({LockCall::kPrepare, 0, 0, file.Handle},
                         [&] { return current->inner_.PrepareFile(file); });
}

bool TestLockDriver::Detach() {
  // Detaching concerns no file or region, hence handle -1 and an empty range in the log.
  return current->Handle({LockCall::kDetach, 0, 0, -1}, [] { return current->inner_.Detach(); });
}

ScopedLockGlobals::ScopedLockGlobals()
    : netMode_(engine::NetMode),
      netType_(engine::NetType),
      stationNumber_(engine::StationNumber),
      stationLimit_(engine::StationLimit),
      driver_(engine::lock::ActiveDriver),
      stationOverride_(engine::lock::StationOverride) {}

ScopedLockGlobals::~ScopedLockGlobals() {
  engine::NetType = netType_;
  engine::NetMode = netMode_;
  engine::StationNumber = stationNumber_;
  engine::StationLimit = stationLimit_;
  engine::lock::ActiveDriver = driver_;
  engine::lock::StationOverride = stationOverride_;
}

}  // namespace test_support
