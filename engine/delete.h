// Taking entries out of the B-tree of one key, and records out of the data file: the inverse of
// the insertion and of the record allocation.
//
// Deletion of an entry: one page per level down to the entry. An entry of an inner page is
// replaced by its predecessor (the last entry of the rightmost leaf of the subtree before it),
// which is then taken out of its leaf, so that an entry always leaves a leaf. A page other than
// the root that falls below the half page (31 entries) takes entries through its parent from a
// neighbour that can spare them (the right one first, else the left one), dividing the pair's
// entries evenly, or, when neither can, is merged with a neighbour: the pair's 30 + 31 entries
// and their separator fill one page of 62, the other page leaves the tree and goes on the key's
// free chain, and the parent loses the separator, which may carry the shortfall up. A root left
// without entries leaves the tree too: its only child becomes the root, or, for a leaf, the index
// is empty (root 0). So every tree keeps the shape the insertion builds and the check asks for:
// all leaves on one level, every page but the root holding 31 to 62 entries, no empty page in it.
//
// Deletion of a record: the head section and every tail section of a variable-length record go
// on the data file's free chain, head first, each holding the number of the next free record in
// its first 4 bytes (records.h); the rest of their bytes stay as they were.
//
// Journaled files: every page goes into the journal before its first change under the write lock,
// the key header and the data header before the first change of either, and a number put on a
// free chain gets the pair of header records that makes the replay write its first 4 bytes back
// (the chain link goes straight to disk, behind its journal records, which reach the disk first in
// single-user operation). A failure rolls back everything since the lock (10004). Other files
// keep their page changes in the page pool until the unlock; a failure once pages changed leaves
// the file refused until it is rebuilt, as for a failed insertion.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/key_string.h"
#include "engine/keyed_file.h"

namespace engine {

// Public: removes the entry (key, rec) from key `keyNumber` under the write lock. In a key
// without duplicates the entry with that key must name record `rec`. Not Locked 10377; key number
// 10176; no such entry 10200 (nothing changes); a journaled failure rolled back 10004.
void DeleteKey(KeyedFile& file, int16_t keyNumber, int32_t rec, std::string_view key);

// Public: puts the variable-length record whose head section is record `number`, and its tail
// sections, on the data file's free chain. With a LockState, only under the write lock (10375).
// A number outside the records allocated 10130; a damaged chain of sections 10180 (both before any
// change); a journaled failure rolled back 10004.
void DeleteVarRecord(KeyedFile& file, int32_t number);

}  // namespace engine
