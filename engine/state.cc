// The definitions of the engine's process-wide state, with the values it starts with.
#include "engine/state.h"

#include "engine/lock/lock_driver.h"

namespace engine {

// Status.
bool EngineOk = true;
int16_t EngineError = 0;
int16_t LastDosError = 0;
uint8_t LastDosFunction = 0;
bool DriveNotReady = false;
bool NetCriticalError = false;

// Page pool.
PageBuffer* PageRing = nullptr;
int16_t PageCount = 0;
PageBuffer** PageTable = nullptr;
uint32_t PageTableMask = 0;
PageBuffer* MarkedPages = nullptr;
int32_t MarkedPageCount = 0;
uint8_t* VarBuffer = nullptr;
uint16_t VarBufferSize = 0;

// Registry.
OpenFileNode* OpenFiles = nullptr;

// Switches.
bool CommitOnFirstChange = false;
bool ReestablishPosition = false;

// Network.
NetworkMode NetMode = NetworkMode::kNotSelected;
uint8_t NetType = 0;
int16_t StationNumber = 0;
int16_t StationLimit = 0;

}  // namespace engine

namespace engine::lock {

LockDriver ActiveDriver = kNoNetworkDriver;
int16_t StationOverride = 0;

}  // namespace engine::lock
