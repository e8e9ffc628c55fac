// The stored records of the file database, read straight from its data file for the database
// tool, and the index entries that each stored record's fields call for.
//
// Live records are those of 1 .. the records allocated (data header offset 8) that are not on the
// free chain; tail sections are the live records that another live record links to (the int32 at
// R - 4 of every section names the next one); every other live record is the head of a stored
// importer::FileRecord. The data file is read in pieces of whole records, one read per piece. Everything
// read is bounds-checked: a damaged free chain is described, never followed out of the file.
//
// The entries of a stored record: keys 1 to 4 always, key 5 only with an uploader, and one key 6
// entry per distinct non-empty keyword (two keywords with the same packed key share one entry, as
// the importer stores them).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dos_file.h"
#include "engine/key_string.h"
#include "importer/file_record.h"

namespace dbtool {

struct StoredRecordScan {
  int32_t RecordLength = 0;
  int32_t Allocated = 0;       // records allocated, from the data header
  int8_t KeyCount = 0;         // data header offset 16
  bool ModifiedByte = false;   // data header offset 20
  int64_t FileBytes = 0;       // length of the data file
  int32_t MissingRecords = 0;  // counted by the header but beyond the end of the file: not read
  int32_t FreeRecords = 0;     // records on the free chain, as far as it could be followed
  std::vector<bool> Free;      // by record number; record 0 (the header) counts as free
  std::vector<int32_t> Heads;  // the stored records, ascending
  int32_t TailSections = 0;
  // Empty when the free chain is sound; else where and how it breaks. With a broken chain the
  // live records cannot be told from free ones.
  std::string ChainDamage;
  int32_t ChainDamageRecord = 0;
};

// Reads the data header and every record's link, and walks the free chain. False (with the engine
// status set) when the data file cannot be read or its header is unusable: a record length below
// 21 (10020) or above 65535 (10180), a negative count of records (10180).
bool ScanStoredRecords(engine::DosFile& dataFile, StoredRecordScan& scan);

// Reads stored record `number` (ReadVarRecordFrom) into `record`; `storedLength` receives its
// length. A record longer than the work area is cut to it (the keys lie in the fixed part); a
// shorter one leaves the rest 0. False with the engine status set when its chain is damaged.
bool ReadStoredRecord(engine::DosFile& dataFile, const StoredRecordScan& scan, int32_t number,
                      importer::FileRecord& record, size_t& storedLength);

struct ExpectedEntry {
  int16_t Key = 0;
  engine::KeyString Bytes;
};

// The fields of a stored record that break their bounds, as the board's record reader takes
// them: a counted string whose length byte is larger than its field, and a long description
// longer than the work area or than what the record holds behind its fixed part (the reader
// would take the bytes of a tail section that is not there). One text per damaged field.
// `storedLength` is the record's whole stored length.
std::vector<std::string> FieldDamage(const importer::FileRecord& record, size_t storedLength);

// The index entries a stored record calls for, in the order the importer adds them.
std::vector<ExpectedEntry> EntriesFor(const importer::FileRecord& record);

}  // namespace dbtool
