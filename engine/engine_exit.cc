// Engine initialisation and the exit handler that runs on every way the program ends.
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/lock_driver.h"
#include "engine/lock/write_lock.h"
#include "engine/status.h"
#include "platform/runtime.h"

namespace engine {
namespace {

bool initialized = false;

// Releases every write lock still held, then closes every open keyed file: a station that ends
// in the middle of an update must not keep the other stations locked out.
void EngineExit() {
  platform::UnregisterExitHandler(EngineExit);
  ReleaseAllLocks();
  CloseAllKeyedFiles();
}

}  // namespace

void InitializeEngine() {
  if (initialized) return;
  initialized = true;
  ClearStatus();
  OpenFiles = nullptr;
  PageCount = 0;
  NetMode = NetworkMode::kNotSelected;
  CommitOnFirstChange = false;
  lock::InstallNoNetworkDriver();
  // Registered last, so it runs before every exit handler registered earlier.
  platform::RegisterExitHandler(EngineExit);
}

}  // namespace engine
