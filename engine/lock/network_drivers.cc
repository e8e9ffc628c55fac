/*
 * Works out a station number for a network type and builds the driver whose lock calls go to the
 * platform layer. The two tasks share no state: DetectStation picks the rule for the number, while
 * RecordLockDriver only fills in function pointers.
 */
#include "engine/lock/network_drivers.h"

#include "engine/state.h"
#include "platform/host_file.h"
#include "platform/host_info.h"

namespace engine::lock {
namespace {

bool LockRegionByRecordLock(int32_t offset, int32_t length, int handle) {
  return platform::LockRange(handle, offset, length) == 0;
}

bool UnlockRegionByRecordLock(int32_t offset, int32_t length, int handle) {
  return platform::UnlockRange(handle, offset, length) == 0;
}

// Nothing has to be prepared before a file is shared: Linux has no shareable attribute.
bool PrepareNothing(const DosFile&) { return true; }
bool DetachNothing() { return true; }

}  // namespace

std::optional<int32_t> StationFromNameSum(std::string_view machineName) {
  if (machineName.empty()) return std::nullopt;
  int sum = static_cast<int>(machineName.size());
  // The cast keeps bytes above 127 from counting as negative where char is signed. "AB" gives 2 +
  // 65 + 66 = 133, so station 34.
  for (char c : machineName) sum += static_cast<unsigned char>(c);
  return sum % kHighestStation + 1;
}

std::optional<int32_t> StationFromTrailingNumber(std::string_view machineName) {
  size_t start = machineName.size();
  while (start > 0 && machineName[start - 1] >= '0' && machineName[start - 1] <= '9') --start;
  if (start == machineName.size()) return std::nullopt;
  int32_t value = 0;
  for (size_t i = start; i < machineName.size(); ++i) {
    value = value * 10 + (machineName[i] - '0');
    // Checked after every digit, so the next multiplication cannot overflow however long the digit
    // run is.
    if (value > INT16_MAX) return std::nullopt;
  }
  // "PC07" gives 8; "PC50" gives 51, which InstallNetworkType refuses.
  return value + 1;
}

std::optional<int32_t> DetectStation(uint8_t type, int16_t configured) {
  switch (type) {
    case 3:
      return StationFromNameSum(platform::MachineName());
    case 6:
      return StationFromTrailingNumber(platform::MachineName());
    default:
      return configured;
  }
}

LockDriver RecordLockDriver() {
  LockDriver driver;
  driver.LockRegion = LockRegionByRecordLock;
  driver.UnlockRegion = UnlockRegionByRecordLock;
  driver.PrepareFile = PrepareNothing;
  driver.Detach = DetachNothing;
  return driver;
}

}  // namespace engine::lock
