// The installed lock driver, the no-network driver, and the selection of the network type.
#include "engine/lock/lock_driver.h"

#include <optional>

#include "engine/engine.h"
#include "engine/lock/network_drivers.h"
#include "engine/status.h"

namespace engine::lock {
namespace {

constexpr uint8_t kHighestNetType = 7;

// Installs network type `type` (0..7). A network type first finds its station number; a number
// outside 1..50 (or none) fails and changes nothing.
bool InstallNetworkType(uint8_t type) {
  if (type == 0) {
    InstallNoNetworkDriver();
    return true;
  }
  const std::optional<int32_t> station = StationOverride != 0
                                             ? std::optional<int32_t>(StationOverride)
                                             : DetectStation(type, StationNumber);
  if (!station.has_value() || *station < 1 || *station > kHighestStation) return false;
  StationNumber = static_cast<int16_t>(*station);
  StationLimit = StationLimitFor(type);
  ActiveDriver = RecordLockDriver();
  return true;
}

}  // namespace

void InstallNoNetworkDriver() {
  ActiveDriver = kNoNetworkDriver;
  StationNumber = 0;
  StationLimit = StationLimitFor(0);
}

}  // namespace engine::lock

namespace engine {

void SelectNetwork(bool useNetwork) {
  ClearStatus();
  if (!useNetwork) NetType = 0;
  if (NetType > lock::kHighestNetType) {
    Fail(kSelectNetworkFailed);
    return;
  }
  const bool installed = lock::InstallNetworkType(NetType);
  // A type whose station is refused still counts as the one requested: NetworkActive() shows it.
  NetMode = useNetwork ? NetworkMode::kNetwork : NetworkMode::kSingleUser;
  if (!installed) Fail(kSelectNetworkFailed);
}

void LeaveNetwork() {
  ClearStatus();
  if (!lock::ActiveDriver.Detach()) {
    Fail(kLeaveNetworkFailed);
    return;
  }
  NetType = 0;
  SelectNetwork(false);
}

}  // namespace engine
