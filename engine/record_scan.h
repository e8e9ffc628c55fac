// A scan of the records of a data file, read straight from the file (never through the page pool,
// so that what is seen is what the next open finds).
//
// Live records are those of 1 .. the records allocated (data header offset 8) that are not on the
// free chain; tail sections are the live records that another live record links to (the int32 at
// R - 4 of every section names the next one); every other live record is the head of a stored
// record. The data file is read in pieces of whole records, one read per piece, and the free chain
// is followed through the first 4 bytes of each record that the pass kept. Everything read is
// bounds-checked: a damaged free chain is described, never followed out of the file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/dos_file.h"

namespace engine {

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
bool ScanStoredRecords(DosFile& dataFile, StoredRecordScan& scan);

}  // namespace engine
