// The stored records of the file database for the database tool, read straight from its data
// file (the scan is the engine's, engine/record_scan.h), and the index entries that each stored
// record's fields call for.
//
// The entries of a stored record: keys 1 to 4 always, key 5 only with an uploader, and one key 6
// entry per distinct non-empty keyword (two keywords with the same packed key share one entry, as
// the importer stores them).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board/file_record.h"
#include "board/keys.h"
#include "engine/dos_file.h"
#include "engine/key_string.h"
#include "engine/record_scan.h"

namespace dbtool {

// The scan of the data file is the engine's.
using engine::ScanStoredRecords;
using engine::StoredRecordScan;

// Reads stored record `number` (ReadVarRecordFrom) into `record`; `storedLength` receives its
// length. A record longer than the work area is cut to it (the keys lie in the fixed part); a
// shorter one leaves the rest 0. False with the engine status set when its chain is damaged.
bool ReadStoredRecord(engine::DosFile& dataFile, const StoredRecordScan& scan, int32_t number,
                      board::FileRecord& record, size_t& storedLength);

using ExpectedEntry = board::FileEntry;

// The fields of a stored record that break their bounds, as the board's record reader takes
// them: a counted string whose length byte is larger than its field, and a long description
// longer than the work area or than what the record holds behind its fixed part (the reader
// would take the bytes of a tail section that is not there). One text per damaged field.
// `storedLength` is the record's whole stored length.
std::vector<std::string> FieldDamage(const board::FileRecord& record, size_t storedLength);

// The index entries a stored record calls for, in the order the importer adds them.
std::vector<ExpectedEntry> EntriesFor(const board::FileRecord& record);
// The same into `entries`, which is cleared first (for a caller that asks for every record).
void EntriesFor(const board::FileRecord& record, std::vector<ExpectedEntry>& entries);

}  // namespace dbtool
