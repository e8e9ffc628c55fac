// Work cut into parts that run side by side, for the long reads of the database tool whose work per
// piece depends on the piece alone (the keys a record calls for, the sums of an index page).
//
// The parts run on threads of their own, the last one on the caller's thread; RunParts returns when
// every part is done. A part touches only what belongs to it and what no part changes: nothing of
// the engine's status, its files or its counts, which are one per process.
#pragma once
#include <functional>

namespace platform {

// The parts worth cutting a piece of work into on this machine: its hardware threads, at most 4
// (the programs share the machine with the board's nodes), at least 1.
int PartCount();

// Runs work(part) for part = 0 .. parts - 1 side by side and returns when all are done.
void RunParts(int parts, const std::function<void(int part)>& work);

}  // namespace platform
