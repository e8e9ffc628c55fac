// Reading records back: a fixed-length data record, and a variable-length record gathered from its
// head section and its chain of tail sections (layout in engine/records.h).
//
// Everything read from disk is checked before it is used: a section's used count must fit its
// section, every link must name an allocated record, only the last tail may be short, a head that
// is not full has no tail, and a chain may not gather more than the 65535 bytes a variable record
// can hold, which also ends a chain that runs in a circle. Damage gives an engine code, never a
// read outside a buffer.
//
// Nothing here takes a lock: the caller holds the write lock, or nobody changes the file meanwhile
// (a closed database opened by a tool or a test).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "engine/dos_file.h"
#include "engine/keyed_file.h"
#include "engine/status.h"

namespace engine {

inline constexpr int32_t kMaxVarRecordBytes = 65535;

// Reads data record `number` (R bytes) into the first R bytes of `buffer`. Not open: 10080; a
// record length below 21: 10020; `buffer` shorter than R: 10070; no such record: kNoSuchRecord;
// a failed read: the file layer's code. Begins with ClearStatus.
void ReadRecord(KeyedFile& file, int32_t number, std::span<uint8_t> buffer);

// Reads the variable-length record whose head section is record `number` into `out` (its exact
// length). The codes of ReadRecord, and kRecordChainDamaged for a damaged chain; `out` is empty
// after a failure. Begins with ClearStatus.
void ReadVarRecord(KeyedFile& file, int32_t number, std::vector<uint8_t>& out);
// ReadVarRecord straight from a data file that is not open as a keyed file (a tool that inspects
// a file the open refuses), with the record length and the records allocated of its data header.
// The codes of ReadVarRecord but 10080. Begins with ClearStatus.
void ReadVarRecordFrom(DosFile& dataFile, int32_t recordLength, int32_t allocated, int32_t number,
                       std::vector<uint8_t>& out);

}  // namespace engine
