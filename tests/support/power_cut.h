// A power cut for tests, in the file layer's fault hook: every write to the files of a keyed file
// is recorded with the bytes it replaced, the bytes it wrote and the file's length before it, and
// a sync of a file forgets what was recorded for it (the sync forced it to disk). At the chosen
// write the machine loses its power: before that write reaches the file, every recorded write is
// undone, newest first, so that each file holds exactly what its last sync forced (or what it held
// when the cut was armed). Then the disk's model decides which of the writes not forced had
// reached the disk anyway, and those are written again, in the order they were made, and the
// process ends at once with kPowerCutExit. Creating and removing names are not undone.
//
// For a forked child only; the parent reads the files afterwards as the next start would.
#pragma once
#include <cstdint>
#include <string>

namespace test_support {

inline constexpr int kPowerCutExit = 86;

// What a disk has written of the writes not forced when the power goes.
enum class DiskModel {
  kForcedOnly,  // nothing: each file holds what its last sync forced
  kDropping,    // any subset of the writes, each one whole or not at all
  kTorn,        // any subset of the 512-byte sectors of the writes, each whole or not at all
};

// The model's name, for trial traces and figures.
const char* DiskModelName(DiskModel model);

// Files whose names end in `suffix` (for instance "ALLFILES.") are recorded. The cut comes before
// the `atWrite`-th write or sync of them (0: never; they are only counted); `seed` chooses what the
// model keeps. Each sync of a dialog file that puts it into normal form (its last write at offset
// 1 since the last sync wrote the marker and at least one slot, and the marker is there) prints
// "normal form forced, N names" on stdout, unbuffered, N the entries of the name key (key 1) in the
// index file at that moment (-1 when it cannot be read), so that the parent knows how many changes,
// and how many files, were forced whole before the cut.
void ArmPowerCut(const std::string& suffix, int64_t atWrite,
                 DiskModel model = DiskModel::kForcedOnly, unsigned seed = 0);

// Moves the cut of the armed power cut: it comes at the first write or sync of the recorded files
// once the `count`-th write of a dialog file among them is made (and not at `atWrite`).
void CutAfterDialogWrite(int64_t count);

// The writes and syncs of the recorded files so far.
int64_t PowerCutWrites();

}  // namespace test_support
