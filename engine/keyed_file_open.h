// Creating, opening and closing keyed files.
#pragma once
#include "engine/keyed_file.h"

namespace engine {

// Closes every open keyed file (with CloseKeyedFile when it has a LockState, else with the
// internal close), keeping the first failure's code. Used by the engine's exit handler.
void CloseAllKeyedFiles();

}  // namespace engine
