// A look at the undo journal in a dialog file without replaying it: whether a replay by the
// journal's own steps (journal.h) would take it to its end, or stop at a damaged record and refuse
// every open and lock with 10180. The records are read as the replay reads them; a journal that
// ends, also inside a record, counts as complete, as it does for the replay.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "engine/keyed_file_open.h"

namespace engine::lock {

struct JournalScan {
  bool Replayable = true;
  int32_t Records = 0;       // records read before the end or the damage
  int64_t DamageOffset = 0;  // offset in the dialog file of the record the replay refuses
  std::string Damage;        // what is wrong with it
};

// Scans `dialog` (the whole dialog file, gate byte included; not in normal form) for the keyed
// file of record length `recordLength` and keys `keys` (keys[k - 1] is key k).
JournalScan ScanJournal(std::span<const uint8_t> dialog, int32_t recordLength,
                        std::span<const KeySpec> keys);

}  // namespace engine::lock
