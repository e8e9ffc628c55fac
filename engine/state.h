// The engine's process-wide state, all of it in one place: the status, the page pool, the registry
// of open keyed files, the switches and the network values.
//
// One instance per process, as the board's engine keeps it in its data segment. The operations
// that set these values live with their modules (status.h, engine.h, page_pool.h, lock_driver.h);
// here is only what they share. Every value starts as InitializeEngine leaves it: no status, no
// page pool, no open file, both switches off, no network and the no-network lock driver.
#pragma once
#include <cstdint>

namespace engine {

struct KeyedFile;
struct PageBuffer;
namespace lock {
struct LockDriver;
}  // namespace lock

// --- Status: the pair every public operation clears and its first failing step sets. ----------
extern bool EngineOk;
extern int16_t EngineError;
extern int16_t LastDosError;     // DOS code of the last DOS call that ended in 10140
extern uint8_t LastDosFunction;  // its DOS function number (AH)
extern bool DriveNotReady;       // raised by the file layer for a drive that is not ready
extern bool NetCriticalError;    // raised for a lock or sharing conflict on a shared file

// --- Page pool: the ring of page buffers taken by StartEngine, and its lookup table. -----------
extern PageBuffer* PageRing;  // least recently used buffer of the ring
extern int16_t PageCount;
extern PageBuffer** PageTable;  // the page lookup table: PageTableMask + 1 chains
extern uint32_t PageTableMask;
extern PageBuffer* MarkedPages;  // the buffers that are Dirty or Journaled (and some that were)
extern int32_t MarkedPageCount;  // the buffers on that list
extern uint8_t* VarBuffer;       // work buffer of variable-length records
extern uint16_t VarBufferSize;

// --- Registry: every open KeyedFile, in order of opening, for the exit handler. ----------------
struct OpenFileNode {
  OpenFileNode* Next = nullptr;
  KeyedFile* File = nullptr;
};
extern OpenFileNode* OpenFiles;

// --- Switches. ---------------------------------------------------------------------------------
extern bool CommitOnFirstChange;  // commit the data file when its modified byte is first set
extern bool ReestablishPosition;  // copied into every key's descriptor at create and open

// --- Network: the lock protocol's values, set when the network is selected. -------------------
// NetMode is the one record of the selection; NetworkActive() and SingleUser() are read from it
// and NetType. It holds what the last selection asked for: SelectNetwork(false) is single-user
// operation; a type requested with SelectNetwork(true) is a network, type 0 included, whether or
// not its driver could be installed (a refused selection keeps the previous driver and station
// values, see lock_driver.h).
enum class NetworkMode : uint8_t {
  kNotSelected,  // since InitializeEngine: neither single-user nor shared
  kSingleUser,   // the no-network type, selected as such: nobody else opens the files
  kNetwork,      // network type NetType requested: the files are opened for sharing unless it is 0
};
extern NetworkMode NetMode;
// The network kind: set before SelectNetwork, which reads it; 0 = none, 1..7 a network kind.
extern uint8_t NetType;
extern int16_t StationNumber;  // this station's slot: 0 without network, 1..50 on a network
extern int16_t StationLimit;   // highest slot number: 0 without network, at most 50
// The stations of a network are numbered 1 .. kHighestStation; on a network StationLimit is this.
inline constexpr int16_t kHighestStation = 50;
// The network type requested, 0 outside a network; only ever tested for 0.
inline uint8_t NetworkActive() { return NetMode == NetworkMode::kNetwork ? NetType : 0; }
// The no-network type was selected.
inline bool SingleUser() { return NetMode == NetworkMode::kSingleUser; }

}  // namespace engine

namespace engine::lock {

// The installed lock driver; the no-network driver until a network is selected.
extern LockDriver ActiveDriver;
// A station number (1..50) that replaces the one a network type would find, whether configured
// or derived from the machine name; 0 = none. Set by the caller before SelectNetwork, so that a
// program beside another one on the same machine (which derives the same number) can take a
// number of its own. SelectNetwork still checks the range.
extern int16_t StationOverride;

}  // namespace engine::lock
