/*
 * Translates host errno values into DOS codes through one switch, with a separate test for drives
 * that are not ready.
 */
#include "platform/dos_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

int DosErrorFromErrno(int error, bool folderMissing) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return folderMissing ? kDosPathNotFound : kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kDosAccessDenied;
    case EBADF:
      return kDosInvalidHandle;
    case EINVAL:
      return kDosInvalidAccess;
    // A refused range lock arrives here as EAGAIN; SetLock folds EACCES into it, which would
    // otherwise become access denied.
    case EAGAIN:
      return kDosLockViolation;
    case EEXIST:
      return kDosFileExists;
    // Keep these five values in step with IsDriveNotReady, which repeats the list.
    case EIO:
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case ESTALE:
      return kDosNotReady;
    default:
      return kDosGeneralFailure;
  }
}

bool IsDriveNotReady(int error) {
  return error == EIO || error == ENXIO || error == ENODEV || error == ENOMEDIUM || error == ESTALE;
}

std::string HostErrorText(int error) { return std::strerror(error); }

}  // namespace platform
