// Key order, the binary search inside one index page, the remembered search position and the
// look-up by key.
//
// Tree of one key: the root is the key header's root (0 = empty index); within a page entries
// ascend by CompareKeys; the left child leads to the keys before entry 1, the child of entry i to
// the keys after entry i and before entry i + 1; all leaves lie at one depth; leaves have no
// children, inner pages a child at every place.
// Search position (per key descriptor): Path[0 .. PathDepth-1], pair 1 the root; the top pair names
// the current entry, depth 0 the place before the first entry; lower pairs name the entry whose
// child was followed (0 = left child). Valid only while PositionValid.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/key_string.h"
#include "engine/keyed_file.h"
#include "engine/lock/write_lock.h"
#include "engine/page_pool.h"

namespace engine {

// -1, 0 or 1: bytes compared unsigned, a shorter key before a longer one with the same beginning;
// equal keys are ordered by record number (signed) only when `duplicates` is set.
int CompareKeys(std::string_view a, int32_t ra, std::string_view b, int32_t rb, bool duplicates);
inline int CompareKeys(const KeyString& a, int32_t ra, const KeyString& b, int32_t rb,
                       bool duplicates) {
  return CompareKeys(a.View(), ra, b.View(), rb, duplicates);
}

// Binary search of `page` for (key, rec). Found: true and `index` = the equal entry. Not found:
// false and `index` = R, the number of entries that sort before the key (0 .. count).
bool SearchPage(const PageBuffer& page, const KeyString& key, int32_t rec, bool duplicates,
                int& index);

// Exact search for (key, rec); EngineOk = found, with rec := the entry's record number; sets the
// search position (on a miss: the greatest entry before the key). Begins with ClearStatus.
bool FindKey(KeyedFile& file, int16_t keyNumber, int32_t& rec, const KeyString& key);
// The entry after the search position: 10172 bad key number, 10255 no position (and reestablish
// off), 10250 no further entry. Begins with ClearStatus.
bool NextKey(KeyedFile& file, int16_t keyNumber, int32_t& rec, KeyString& key);

// Ends a read under the slot lock: releases this station's slot lock and leaves the status as the
// read left it, except 10341 when the lock cannot be released.
void EndSlotRead(KeyedFile& file);

// A read under this station's slot lock, as every look-up without the write lock makes it: the
// other stations' changes are applied (SyncKeyedFile), `step` runs while the slot lock keeps
// writers out, and the lock is released. False when the read could not begin: nothing ran, and
// the status says why (10140 for a slot lock refused while a writer is at work). Otherwise true,
// with the status `step` left, or 10341 when the slot lock cannot be released.
// REQUIRES: `file` has a LockState and is not Locked.
template <typename Step>
bool ReadUnderSlotLock(KeyedFile& file, Step&& step) {
  if (!SyncKeyedFile(file, false)) return false;
  step();
  EndSlotRead(file);
  return true;
}

// Before the write lock is taken on a network: reads into the page pool the pages on the way to
// `key` in key `keyNumber`, as this station's view of the tree shows it, so that the change under
// the lock finds them there instead of reading them while every other station waits. Nothing is
// locked, changed or kept of the search: a page that another station changes meanwhile is named
// in this station's slot (every writer publishes before it releases the lock), and the lock's
// synchronisation drops it again; a page that cannot be read or does not fit is left out. Does
// nothing in single-user operation, under the write lock, or while the pool holds a page not yet
// written back (taking a buffer must never write). Leaves the status cleared.
void WarmKeyPath(KeyedFile& file, int16_t keyNumber, const KeyString& key);

// Public: EngineOk when key `keyNumber` holds `key` (cut to 30 bytes); rec := the record number of
// its first entry (the smallest among duplicates). Not found 10200, bad key number 10174, 10140
// becomes 10364 (but a file removed while open stays 10140, RemovedWhileOpen); without the write lock the look-up runs under this station's slot lock (10341
// when it cannot be released).
void LookupKey(KeyedFile& file, int16_t keyNumber, int32_t& rec, std::string_view key);

}  // namespace engine
