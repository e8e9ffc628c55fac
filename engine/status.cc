#include "engine/status.h"

namespace engine {

bool EngineOk = true;
int16_t EngineError = 0;
int16_t LastDosError = 0;
uint8_t LastDosFunction = 0;
bool DriveNotReady = false;
bool NetCriticalError = false;

void ClearStatus() {
  EngineOk = true;
  EngineError = 0;
  DriveNotReady = false;
  NetCriticalError = false;
}

bool Fail(int16_t code) {
  EngineOk = false;
  EngineError = code;
  return false;
}

bool CheckCriticalError() {
  if (DriveNotReady) {
    DriveNotReady = false;
    NetCriticalError = false;
    Fail(kDriveNotReady);
    return true;
  }
  if (NetCriticalError) {
    NetCriticalError = false;
    Fail(kDosError);
    return true;
  }
  return false;
}

const char* EngineErrorText(int16_t code) {
  switch (code) {
    case 0:
      return "no error";
    case kCreatePathNotFound:
      return "create file: path not found";
    case kTooManyOpenFiles:
      return "too many open files";
    case kFileNotFound:
      return "file or path not found";
    case kInvalidHandle:
      return "invalid handle";
    case kInvalidAccessCode:
      return "invalid access code";
    case kTooFewPageBuffers:
      return "fewer than 8 page buffers fit";
    case kJournaledAddFailed:
      return "journaled add record failed and was rolled back";
    case kJournaledInsertFailed:
      return "journaled insert key failed and was rolled back";
    case kIndexOpenFailedOrModified:
      return "index file cannot be opened, or data file marked modified";
    case kAlreadyOpen:
      return "handle already refers to an open keyed file";
    case kRecordLengthTooSmall:
      return "record length below 21";
    case kOpenNoDescriptorMemory:
      return "open: no memory for the key descriptors";
    case kCreateNoDescriptorMemory:
      return "create: no memory for the key descriptors";
    case kBadKeyCount:
      return "key count below 0 or above 100";
    case kBadKeyLength:
      return "key length below 1 or above 30";
    case kTooManyKeysInHeader:
      return "data header names more than 100 keys";
    case kShortRead:
      return "short read (end of file)";
    case kShortWrite:
      return "short write (disk full)";
    case kNotOpen:
      return "not an open keyed file";
    case kCreateNoHandleMemory:
      return "no memory for the handle";
    case kOpenNoHandleMemory:
      return "no memory for the handle or list node";
    case kDriveNotReady:
      return "drive not ready";
    case kBadPageSize:
      return "key header page size fits no key length";
    case kKeyTooLong:
      return "key longer than the key's length";
    case kRecordNumberZero:
      return "record number 0";
    case kDosError:
      return "DOS error";
    case kCommitDuplicateFailed:
      return "commit: duplicating the handle failed";
    case kCloseFailed:
      return "a step of the close failed";
    case kNextKeyBadNumber:
      return "next key: key number out of range";
    case kLookupBadKeyNumber:
      return "look up key: key number out of range";
    case kInsertBadKeyNumber:
      return "insert key: key number out of range";
    case kJournalReplayFailed:
      return "journal replay failed";
    case kKeyNotFound:
      return "key not found";
    case kDuplicateKey:
      return "duplicate key";
    case kNoFurtherKey:
      return "no further key";
    case kNoPosition:
      return "no current position";
    case kSelectNetworkFailed:
      return "installing the lock driver failed";
    case kLeaveNetworkFailed:
      return "detaching the lock driver failed";
    case kCreateCloseFailed:
      return "closing the new files failed; they were deleted";
    case kCloseWhileLocked:
      return "this station holds the write lock";
    case kLockFailed:
      return "taking the write lock failed";
    case kUnlockFailed:
      return "releasing the locks failed";
    case kLookupSlotUnlockFailed:
      return "releasing the slot lock failed";
    case kGateUnlockFailed:
      return "releasing the gate lock failed";
    case kDialogLockFailed:
      return "locking the dialog file failed";
    case kNoLockStateMemory:
      return "no memory for the lock state";
    case kPrepareFileFailed:
      return "preparing a new file for sharing failed";
    case kLookupDosError:
      return "DOS error during the look-up";
    case kAddRecordDosError:
      return "DOS error during the add";
    case kInsertKeyDosError:
      return "DOS error during the insert";
    case kAddRecordNotLocked:
      return "add record: the write lock is not held";
    case kInsertKeyNotLocked:
      return "insert key: the write lock is not held";
    default:
      return "unknown error";
  }
}

}  // namespace engine
