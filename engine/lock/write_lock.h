// The write lock and the propagation of changes between stations.
#pragma once
#include "engine/keyed_file.h"

namespace engine {

// UnlockKeyedFile for every open keyed file that has a LockState; every file is tried. Used by the
// engine's exit handler before the files are closed.
void ReleaseAllLocks();

}  // namespace engine
