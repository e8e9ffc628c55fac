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

namespace engine::lock {

struct LockDriver {
  bool (*LockRegion)(int32_t offset, int32_t length, int handle) = nullptr;
  bool (*UnlockRegion)(int32_t offset, int32_t length, int handle) = nullptr;
  bool (*PrepareFile)(const DosFile& file) = nullptr;
  bool (*Detach)() = nullptr;
};

// The installed driver; the no-network driver after engine start.
extern LockDriver ActiveDriver;

// Installs the no-network driver: StationNumber 0, StationLimit 0.
void InstallNoNetworkDriver();

}  // namespace engine::lock
