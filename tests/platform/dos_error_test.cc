/*
 * Checks the translation of host errno values into DOS error codes. One table feeds two tests, so
 * that a new row is held against both the mapping and the test for a drive that is not ready.
 */
#include "platform/dos_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

struct ErrnoCase {
  const char* name;
  int error;
  // Tells the two meanings of ENOENT apart: with true it is a missing path, with false a missing
  // file.
  bool folderMissing;
  int dos;
};

const ErrnoCase kErrnoCases[] = {
    {"success", 0, false, 0},
    {"missing file", ENOENT, false, kDosFileNotFound},
    {"missing folder on the way", ENOENT, true, kDosPathNotFound},
    {"a file where a folder should be", ENOTDIR, false, kDosPathNotFound},
    {"name too long for the host", ENAMETOOLONG, false, kDosPathNotFound},
    {"process out of descriptors", EMFILE, false, kDosTooManyOpenFiles},
    {"system out of descriptors", ENFILE, false, kDosTooManyOpenFiles},
    {"permission", EACCES, false, kDosAccessDenied},
    {"operation not permitted", EPERM, false, kDosAccessDenied},
    {"read-only file system", EROFS, false, kDosAccessDenied},
    {"a folder opened as a file", EISDIR, false, kDosAccessDenied},
    {"bad descriptor", EBADF, false, kDosInvalidHandle},
    {"invalid argument", EINVAL, false, kDosInvalidAccess},
    {"lock held elsewhere", EAGAIN, false, kDosLockViolation},
    {"exclusive create of an existing file", EEXIST, false, kDosFileExists},
    {"I/O error", EIO, false, kDosNotReady},
    {"no such device or address", ENXIO, false, kDosNotReady},
    {"no such device", ENODEV, false, kDosNotReady},
    {"no medium", ENOMEDIUM, false, kDosNotReady},
    {"stale network handle", ESTALE, false, kDosNotReady},
    {"anything else", ENOTSOCK, false, kDosGeneralFailure},
};

TEST(DosError, MapsErrnoToDosCodes) {
  for (const ErrnoCase& c : kErrnoCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DosErrorFromErrno(c.error, c.folderMissing), c.dos);
  }
}

TEST(DosError, DriveNotReadyIsExactlyTheDeviceErrors) {
  for (const ErrnoCase& c : kErrnoCases) {
    SCOPED_TRACE(c.name);
    // Derived from the same column: true for EIO, ENXIO, ENODEV, ENOMEDIUM and ESTALE, and false
    // for the other rows, success included.
    EXPECT_EQ(IsDriveNotReady(c.error), c.dos == kDosNotReady);
  }
}

TEST(DosError, KeepsTheHostsOwnWords) {
  EXPECT_FALSE(HostErrorText(ENOENT).empty());
  // The wording depends on the host, so the test asks only for some text that differs between two
  // errors.
  EXPECT_NE(HostErrorText(ENOENT), HostErrorText(EACCES));
}

}  // namespace
}  // namespace platform
