// The lock driver: the four operations through which the lock protocol locks byte ranges of the
// dialog file, and the selection of the network type that installs them.
//
// A driver's LockRegion must take an exclusive lock on the byte range of the open file, refused at
// once (never waiting) when any byte of it is held by another holder on this or another machine;
// ranges may lie beyond the end of the file. The no-network driver answers true to all four and
// makes no system call.
#pragma once
#include <cstdint>

#include "engine/dos_file.h"
#include "engine/state.h"

namespace engine::lock {

struct LockDriver {
  bool (*LockRegion)(int32_t offset, int32_t length, int handle) = nullptr;
  bool (*UnlockRegion)(int32_t offset, int32_t length, int handle) = nullptr;
  bool (*PrepareFile)(const DosFile& file) = nullptr;
  bool (*Detach)() = nullptr;
};

// Without a network there is nobody to lock out: every answer is yes and nothing is called.
namespace no_network {
inline bool LockRegion(int32_t, int32_t, int) { return true; }
inline bool UnlockRegion(int32_t, int32_t, int) { return true; }
inline bool PrepareFile(const DosFile&) { return true; }
inline bool Detach() { return true; }
}  // namespace no_network
inline constexpr LockDriver kNoNetworkDriver{no_network::LockRegion, no_network::UnlockRegion,
                                             no_network::PrepareFile, no_network::Detach};

// Installs the no-network driver: StationNumber 0, StationLimit 0.
void InstallNoNetworkDriver();

// StationLimit under network type `networkType` once it is installed: 0 without a network (type
// 0), kHighestStation on one.
constexpr int16_t StationLimitFor(uint8_t networkType) {
  return networkType == 0 ? int16_t{0} : kHighestStation;
}

}  // namespace engine::lock

namespace engine {

// Installs the driver of NetType (of type 0, single-user, when useNetwork is false). NetType above
// 7, or a station number outside 1..50: 10310, and the previous driver and station values stay.
// NetMode is kSingleUser afterwards, or kNetwork for a requested type of 0..7 (refused or not),
// so that NetworkActive() shows the requested type; a type above 7 leaves NetMode as it was.
void SelectNetwork(bool useNetwork);
// Detaches the driver (refused: 10315) and returns to no network in single-user operation.
void LeaveNetwork();

}  // namespace engine
