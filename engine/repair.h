// Repair of a keyed file whose data file is sound but whose index file is not, or which a plain
// update that was cut off left with the modified byte set (every open refuses it with 10010).
//
// The repair works under the write lock, and takes it itself because the open would refuse the
// file. OpenKeyedFileForRepair joins the dialog file (created when missing) and holds its gate lock
// and table lock; it opens the data file whatever its modified byte says, and the index file
// (created when missing) without reading a byte of it: the key descriptors come from the caller's
// key table, so nothing of a damaged index is trusted. A journal left in the dialog file is rolled
// back first, as any open would.
//
// ReplaceIndexFile puts an index file built beside in place of the old one. It writes over the old
// file in place, never by a rename, because every other station keeps its handle on that file.
// The order matters:
//   1. the modified byte is set and committed, so that a replacement that is cut off leaves a file
//      every open refuses and the repair can simply be run again;
//   2. the new contents are copied over the old ones and the file's length is set, and the data
//      records the new index leaves out (the caller names them) go on the data file's free chain;
//   3. the key headers are read back into the descriptors;
//   4. the full change set is published: every other station drops its cached pages and headers;
//   5. the index file and the dialog file are committed;
//   6. only then the modified byte is cleared and the data file committed.
// Of the data file only the modified byte, the chain links of the records given back and the data
// header's chain head and free count are ever written.
//
// A repair handle is not among the engine's open keyed files, and its Locked flag stays false: no
// unlock or close of the engine (also none of the exit handler) ever writes a header or the
// modified byte through it, and a repair that is cut off leaves the files as they were at that
// moment. Records are read with ReadVarRecordFrom (engine/record_reader.h). CloseRepairedFile
// releases the write lock and closes the three files.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/keyed_file.h"
#include "engine/keyed_file_open.h"

namespace engine {

// Opens `spec` for a repair, holding the write lock afterwards. keys[k - 1] describes key k. The
// variable must not refer to an open file (10011). Another station holds the gate lock: 10355; the
// table lock refused 20 times (readers): 10330; the data file missing: 9903; a data header that
// cannot be read: the file layer's code; a record length below 21: 10020; a key count that is not
// keys.size(): 10050; a key length outside 1..30: 10055; a journal that cannot be rolled back: its
// code. A failed open holds nothing and leaves the variable null. Begins with ClearStatus.
//
// `dialogRepair` says what becomes of a dialog file that is not in normal form: rolled back as any
// open rolls it back (a damaged journal refuses the repair with 10180), or written back in normal
// form, the way out of a damaged dialog file: a journal that a replay takes to its end is rolled
// back first, a damaged one is not replayed at all; then the gate byte, the marker and the full
// set in every slot are written, the file is cut behind the slot table and committed, so that
// every open station drops its cached pages and headers at its next step. Either runs under the
// write lock, while no station writes or reads.
enum class DialogRepair { kRollBack, kNormalForm };
void OpenKeyedFileForRepair(KeyedFile*& file, std::string_view spec, std::span<const KeySpec> keys,
                            DialogRepair dialogRepair = DialogRepair::kRollBack);

// Writes the index file `sourceName` (a keyed file's index with the same keys) over the index file
// of `file` in the order above. A source whose key headers do not fit the keys: 10120, and nothing
// is written. `freeRecords` (live data records, each once, none of them the header) go on the data
// file's free chain; a data header the caller marked HeaderDirty (its count of records set to
// those the file holds) is written with them. A failure after step 1 leaves the modified byte set. REQUIRES: `file` comes
// from OpenKeyedFileForRepair. Begins with ClearStatus.
void ReplaceIndexFile(KeyedFile& file, std::string_view sourceName,
                      std::span<const int32_t> freeRecords = {});

// Releases the repair's write lock and closes the files without writing anything; the variable
// becomes null. A dialog file is deleted in single-user operation as by any close. Not open:
// 10080. Begins with ClearStatus.
void CloseRepairedFile(KeyedFile*& file);

}  // namespace engine
