// Key insertion into the B-tree of one key, with redistribution to a neighbour page and the page
// split.
//
// Descent: one page per level to the leaf where the entry belongs. A full page (62 entries) first
// passes entries through its parent to one neighbour (the right one; the left one for the parent's
// last child); only when that neighbour is full too, or the page is the root, it splits: of the 63
// entries (the page's 62 and the new one) the page keeps 31, the 32nd moves up into the parent and
// a new page takes the last 31. A split of the root puts a new root page above it.
//
// Journaled files: every existing page and the key header go into the journal before their first
// change, all changes are written out at the end of the call, and a failure rolls the index back
// (10003). Other files keep their changes in the page pool until the unlock or the close.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/key_string.h"
#include "engine/keyed_file.h"

namespace engine {

// Public: adds (key, rec) to key `keyNumber` under the write lock. Not Locked 10378; a DOS error
// 10140 becomes 10371; key number 10178; key longer than the key's length 10125; already there
// 10230.
void InsertKey(KeyedFile& file, int16_t keyNumber, int32_t rec, std::string_view key);
// The checks, the insertion and the end of the journal, without the lock check.
bool AddKeyEntry(KeyedFile& file, int16_t keyNumber, int32_t rec, const KeyString& key);
// What the tree insertion did: the entry went in, the key was there already (duplicates not
// allowed, or the same key and record number), or a step failed and the status pair tells why.
enum class InsertResult : uint8_t { kInserted, kDuplicate, kFailed };
// The tree insertion with its journal steps; a duplicate leaves the status pair as it was.
InsertResult InsertEntry(KeyedFile& file, int16_t keyNumber, int32_t rec, const KeyString& key);

}  // namespace engine
