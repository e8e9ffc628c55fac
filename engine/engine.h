// Engine-wide state, start and stop of the page pool, and the registry of open keyed files.
//
// One instance per process. The page pool is taken once by StartEngine and never grows; the
// registry lists every open KeyedFile in order of opening so that the exit handler can release
// locks and close files on every way the program ends.
#pragma once
#include <cstdint>

#include "engine/keyed_file.h"
#include "engine/page_pool.h"

namespace engine {

extern PageBuffer* PageRing;  // least recently used buffer of the ring
extern int16_t PageCount;
extern PageBuffer** PageTable;  // the page lookup table: PageTableMask + 1 chains
extern uint32_t PageTableMask;
extern PageBuffer* MarkedPages;   // the buffers that are Dirty or Journaled (and some that were)
extern bool CommitOnFirstChange;  // commit the data file when its modified byte is first set
extern bool ReestablishPosition;  // copied into every key's descriptor at create and open
extern uint8_t* VarBuffer;        // work buffer of variable-length records
extern uint16_t VarBufferSize;

// Lock protocol values, set when the network is selected.
extern uint8_t NetType;        // 0 = no network, 1..7 = a network kind
extern int16_t StationNumber;  // this station's slot: 0 without network, 1..50 on a network
extern int16_t StationLimit;   // highest slot number: 0 without network, at most 50
// The stations of a network are numbered 1 .. kHighestStation; on a network StationLimit is this.
inline constexpr int16_t kHighestStation = 50;
extern uint8_t NetworkActive;  // the network type requested; only ever tested for 0
extern bool SingleUser;        // the no-network type was selected

struct OpenFileNode {
  OpenFileNode* Next = nullptr;
  KeyedFile* File = nullptr;
};
extern OpenFileNode* OpenFiles;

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
