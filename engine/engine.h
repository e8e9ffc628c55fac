// Start and stop of the page pool, and the registry of open keyed files; their state is in
// engine/state.h.
//
// The page pool is taken once by StartEngine and never grows; the registry lists every open
// KeyedFile in order of opening so that the exit handler can release locks and close files on
// every way the program ends.
#pragma once
#include <cstdint>

#include "engine/keyed_file.h"
#include "engine/page_pool.h"
#include "engine/state.h"

namespace engine {

inline constexpr int kMinPageBuffers = 8;
inline constexpr int16_t kMaxPageBuffers = 32000;  // the count is a 16-bit number

// Takes page buffers while the free heap is at least reserve + 2451 bytes, at most 32000; fewer
// than 8 is 10000 (every buffer taken is given back). Returns the count taken.
int16_t StartEngine(int32_t reserve);
void StopEngine();
void SetCommitOnFirstChange(bool on);

bool MemoryAvailable(int32_t size);
bool RegisterOpenFile(KeyedFile& file);
void UnregisterOpenFile(KeyedFile& file);
bool IsOpen(const KeyedFile* file);

// Resets the engine state, installs the no-network lock driver and registers the exit handler.
// Runs once, before the importer's own start-up; calling it again does nothing.
void InitializeEngine();

}  // namespace engine
