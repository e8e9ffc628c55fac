// What the crash trials share: the seed of their random moments, and the hooks a forked station
// runs its import under to count its writes, or to be killed at one of them.
#pragma once
#include <cstdint>

#include "tests/support/child_process.h"

namespace test_support {

// TRZ_CRASH_SEED when it is set (to replay a failed run), otherwise a fresh seed. Printed.
unsigned TrialSeed();

// In a child: counts every write of the file layer and prints "writes N" at the program's exit;
// WritesOf reads N from the child's output (0 when it is not there).
void CountWrites();
int64_t WritesOf(const ChildResult& result);

// In a child: kills the process at write number `atWrite` of the file layer, before it, or, with
// `tear`, once half of it has reached the file (at the next call of the file layer); a write that
// lies in one 512-byte sector, which a disk writes whole, is never torn.
void KillAtWrite(int64_t atWrite, bool tear);

}  // namespace test_support
