// A host without a system call, for tests of the way round it: from the call of RefuseSystemCall
// on, every call of that number made by this process fails with the given error. For a forked
// child only (RunInChild): the filter cannot be taken back.
#pragma once

namespace test_support {

// `number` is a SYS_ constant of <sys/syscall.h>. False when the filter could not be set.
bool RefuseSystemCall(long number, int error);

}  // namespace test_support
