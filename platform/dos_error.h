// DOS error codes as the board's programs know them, and the one table that turns a host errno
// into such a code. Everything above platform/ speaks DOS codes; only this module knows errno.
#pragma once
#include <string>

namespace platform {

inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosInvalidHandle = 6;
inline constexpr int kDosInvalidAccess = 12;
inline constexpr int kDosNotReady = 21;  // drive not ready
inline constexpr int kDosGeneralFailure = 31;
inline constexpr int kDosLockViolation = 33;
inline constexpr int kDosFileExists = 80;

// Maps an errno value to a DOS error code. ENOENT becomes 2 unless `folderMissing` says that a
// folder on the way does not exist (then 3). Unknown values become 31 (general failure).
int DosErrorFromErrno(int error, bool folderMissing = false);

// True for the errno values that count as a drive that is not ready (EIO, ENXIO, ENODEV,
// ENOMEDIUM, ESTALE).
bool IsDriveNotReady(int error);

// The host's own words for an errno value, for error texts.
std::string HostErrorText(int error);

}  // namespace platform
