// A power cut for tests, in the file layer's fault hook: every write to the files of a keyed file
// is recorded with the bytes and the length it replaced, and a sync of a file forgets what was
// recorded for it (the sync forced it to disk). At the chosen write the machine loses its power:
// before that write reaches the file, every recorded write is undone, newest first, so that each
// file holds exactly what its last sync forced (or what it held when the cut was armed), and the
// process ends at once with kPowerCutExit. Creating and removing names are not undone.
//
// For a forked child only; the parent reads the files afterwards as the next start would.
#pragma once
#include <cstdint>
#include <string>

namespace test_support {

inline constexpr int kPowerCutExit = 86;

// Files whose names end in `suffix` (for instance "ALLFILES.") are recorded. The cut comes before
// the `atWrite`-th write to them (0: never; the writes are only counted). Each sync of a dialog
// file that leaves it in normal form prints "normal form forced" on stdout, unbuffered, so that
// the parent knows how many changes were forced whole before the cut.
void ArmPowerCut(const std::string& suffix, int64_t atWrite);

// The writes to the recorded files so far.
int64_t PowerCutWrites();

}  // namespace test_support
