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
// `tear`, once its first half has reached the file (at the next call of the file layer), cut
// back to the last 512-byte sector boundary of the file before the half: a write is torn between
// sectors, as a disk tears it, and one that lies within a sector is whole or absent (killed
// before it).
void KillAtWrite(int64_t atWrite, bool tear);

}  // namespace test_support
