// The engine's status pair (kept in engine/state.h), its operations and its table of error codes.
//
// Every public engine operation begins with ClearStatus(), runs its steps in order and stops at the
// first failing step, which calls Fail(code). Clean-up after a failure keeps the first code.
// Nothing in the engine throws; the caller reads EngineOk / EngineError after each call.
#pragma once
#include <cstdint>

#include "engine/state.h"

namespace engine {

// Sets EngineOk true, EngineError 0 and both critical-error flags false.
void ClearStatus();
// Sets the pair to (false, code) and returns false, so a failing step reads `return Fail(code);`.
bool Fail(int16_t code);
// Runs `cleanUp` after a failed step and puts the failure's code back: whatever the clean-up
// reports, the first failure is the story. Returns false, so that a failing step reads
// `return FailAfter([&] { Release(file); });`.
template <typename CleanUp>
bool FailAfter(CleanUp&& cleanUp) {
  const int16_t first = EngineError;
  cleanUp();
  return Fail(first);
}
// Runs `step` and leaves the status pair as it was: for a step whose outcome counts for nothing
// (deleting a file that may not be there, telling the operator).
template <typename Step>
void Tolerate(Step&& step) {
  const bool ok = EngineOk;
  const int16_t code = EngineError;
  step();
  EngineOk = ok;
  EngineError = code;
}
// True when a critical error was reported (drive not ready: 10110; network: 10140); it then sets
// the status and clears the flag. Runs after every DOS call of the file layer.
bool CheckCriticalError();

// The complete table of engine error codes. The numbers are the board's engine's: they reach the
// log, the operator and the tools, so none of them changes.
inline constexpr int16_t kCreatePathNotFound = 9900;
inline constexpr int16_t kTooManyOpenFiles = 9901;
inline constexpr int16_t kFileNotFound = 9903;
inline constexpr int16_t kInvalidHandle = 9904;
inline constexpr int16_t kInvalidAccessCode = 9908;
inline constexpr int16_t kTooFewPageBuffers = 10000;
inline constexpr int16_t kJournaledAddFailed = 10001;
inline constexpr int16_t kJournaledInsertFailed = 10003;
inline constexpr int16_t kJournaledDeleteFailed = 10004;
inline constexpr int16_t kIndexOpenFailedOrModified = 10010;
inline constexpr int16_t kAlreadyOpen = 10011;
inline constexpr int16_t kRecordLengthTooSmall = 10020;
inline constexpr int16_t kOpenNoDescriptorMemory = 10030;
inline constexpr int16_t kCreateNoDescriptorMemory = 10040;
inline constexpr int16_t kBadKeyCount = 10050;
inline constexpr int16_t kBadKeyLength = 10055;
inline constexpr int16_t kTooManyKeysInHeader = 10060;
inline constexpr int16_t kShortRead = 10070;
inline constexpr int16_t kShortWrite = 10075;
inline constexpr int16_t kNotOpen = 10080;
inline constexpr int16_t kCreateNoHandleMemory = 10090;
inline constexpr int16_t kOpenNoHandleMemory = 10100;
inline constexpr int16_t kDriveNotReady = 10110;
inline constexpr int16_t kBadPageSize = 10120;
inline constexpr int16_t kKeyTooLong = 10125;
inline constexpr int16_t kRecordNumberZero = 10130;
inline constexpr int16_t kDosError = 10140;
inline constexpr int16_t kCommitDuplicateFailed = 10150;
inline constexpr int16_t kCloseFailed = 10160;
inline constexpr int16_t kNextKeyBadNumber = 10172;
inline constexpr int16_t kLookupBadKeyNumber = 10174;
inline constexpr int16_t kDeleteBadKeyNumber = 10176;
inline constexpr int16_t kInsertBadKeyNumber = 10178;
inline constexpr int16_t kJournalReplayFailed = 10180;
inline constexpr int16_t kKeyNotFound = 10200;
inline constexpr int16_t kDuplicateKey = 10230;
inline constexpr int16_t kNoFurtherKey = 10250;
inline constexpr int16_t kNoPosition = 10255;
inline constexpr int16_t kSelectNetworkFailed = 10310;
inline constexpr int16_t kLeaveNetworkFailed = 10315;
inline constexpr int16_t kCreateCloseFailed = 10320;
inline constexpr int16_t kCloseWhileLocked = 10321;
inline constexpr int16_t kLockFailed = 10330;
inline constexpr int16_t kUnlockFailed = 10340;
inline constexpr int16_t kLookupSlotUnlockFailed = 10341;
inline constexpr int16_t kGateUnlockFailed = 10342;
inline constexpr int16_t kDialogLockFailed = 10355;
inline constexpr int16_t kNoLockStateMemory = 10356;
inline constexpr int16_t kPrepareFileFailed = 10357;
inline constexpr int16_t kLookupDosError = 10364;
inline constexpr int16_t kAddRecordDosError = 10369;
inline constexpr int16_t kInsertKeyDosError = 10371;
inline constexpr int16_t kDeleteRecordNotLocked = 10375;
inline constexpr int16_t kAddRecordNotLocked = 10376;
inline constexpr int16_t kDeleteKeyNotLocked = 10377;
inline constexpr int16_t kInsertKeyNotLocked = 10378;

// Each code once, with its name and what it means; ascending by number.
struct EngineCodeEntry {
  int16_t Code;
  const char* Name;
  const char* Text;
};
inline constexpr EngineCodeEntry kEngineCodes[] = {
    {kCreatePathNotFound, "kCreatePathNotFound", "create file: path not found"},
    {kTooManyOpenFiles, "kTooManyOpenFiles", "too many open files"},
    {kFileNotFound, "kFileNotFound", "file or path not found"},
    {kInvalidHandle, "kInvalidHandle", "invalid handle"},
    {kInvalidAccessCode, "kInvalidAccessCode", "invalid access code"},
    {kTooFewPageBuffers, "kTooFewPageBuffers", "fewer than 8 page buffers fit"},
    {kJournaledAddFailed, "kJournaledAddFailed", "journaled add record failed and was rolled back"},
    {kJournaledInsertFailed, "kJournaledInsertFailed",
     "journaled insert key failed and was rolled back"},
    {kJournaledDeleteFailed, "kJournaledDeleteFailed",
     "journaled delete failed and was rolled back"},
    {kIndexOpenFailedOrModified, "kIndexOpenFailedOrModified",
     "index file cannot be opened, or data file marked modified"},
    {kAlreadyOpen, "kAlreadyOpen", "handle already refers to an open keyed file"},
    {kRecordLengthTooSmall, "kRecordLengthTooSmall", "record length below 21"},
    {kOpenNoDescriptorMemory, "kOpenNoDescriptorMemory", "open: no memory for the key descriptors"},
    {kCreateNoDescriptorMemory, "kCreateNoDescriptorMemory",
     "create: no memory for the key descriptors"},
    {kBadKeyCount, "kBadKeyCount", "key count below 0 or above 100"},
    {kBadKeyLength, "kBadKeyLength", "key length below 1 or above 30"},
    {kTooManyKeysInHeader, "kTooManyKeysInHeader", "data header names more than 100 keys"},
    {kShortRead, "kShortRead", "short read (end of file)"},
    {kShortWrite, "kShortWrite", "short write (disk full)"},
    {kNotOpen, "kNotOpen", "not an open keyed file"},
    {kCreateNoHandleMemory, "kCreateNoHandleMemory", "no memory for the handle"},
    {kOpenNoHandleMemory, "kOpenNoHandleMemory", "no memory for the handle or list node"},
    {kDriveNotReady, "kDriveNotReady", "drive not ready"},
    {kBadPageSize, "kBadPageSize", "key header page size fits no key length"},
    {kKeyTooLong, "kKeyTooLong", "key longer than the key's length"},
    {kRecordNumberZero, "kRecordNumberZero", "record number 0"},
    {kDosError, "kDosError", "DOS error"},
    {kCommitDuplicateFailed, "kCommitDuplicateFailed", "commit: duplicating the handle failed"},
    {kCloseFailed, "kCloseFailed", "a step of the close failed"},
    {kNextKeyBadNumber, "kNextKeyBadNumber", "next key: key number out of range"},
    {kLookupBadKeyNumber, "kLookupBadKeyNumber", "look up key: key number out of range"},
    {kDeleteBadKeyNumber, "kDeleteBadKeyNumber", "delete key: key number out of range"},
    {kInsertBadKeyNumber, "kInsertBadKeyNumber", "insert key: key number out of range"},
    {kJournalReplayFailed, "kJournalReplayFailed", "journal replay failed"},
    {kKeyNotFound, "kKeyNotFound", "key not found"},
    {kDuplicateKey, "kDuplicateKey", "duplicate key"},
    {kNoFurtherKey, "kNoFurtherKey", "no further key"},
    {kNoPosition, "kNoPosition", "no current position"},
    {kSelectNetworkFailed, "kSelectNetworkFailed", "installing the lock driver failed"},
    {kLeaveNetworkFailed, "kLeaveNetworkFailed", "detaching the lock driver failed"},
    {kCreateCloseFailed, "kCreateCloseFailed", "closing the new files failed; they were deleted"},
    {kCloseWhileLocked, "kCloseWhileLocked", "this station holds the write lock"},
    {kLockFailed, "kLockFailed", "taking the write lock failed"},
    {kUnlockFailed, "kUnlockFailed", "releasing the locks failed"},
    {kLookupSlotUnlockFailed, "kLookupSlotUnlockFailed", "releasing the slot lock failed"},
    {kGateUnlockFailed, "kGateUnlockFailed", "releasing the gate lock failed"},
    {kDialogLockFailed, "kDialogLockFailed", "locking the dialog file failed"},
    {kNoLockStateMemory, "kNoLockStateMemory", "no memory for the lock state"},
    {kPrepareFileFailed, "kPrepareFileFailed", "preparing a new file for sharing failed"},
    {kLookupDosError, "kLookupDosError", "DOS error during the look-up"},
    {kAddRecordDosError, "kAddRecordDosError", "DOS error during the add"},
    {kInsertKeyDosError, "kInsertKeyDosError", "DOS error during the insert"},
    {kDeleteRecordNotLocked, "kDeleteRecordNotLocked", "delete record: the write lock is not held"},
    {kAddRecordNotLocked, "kAddRecordNotLocked", "add record: the write lock is not held"},
    {kDeleteKeyNotLocked, "kDeleteKeyNotLocked", "delete key: the write lock is not held"},
    {kInsertKeyNotLocked, "kInsertKeyNotLocked", "insert key: the write lock is not held"},
};

// Other names for codes of the table, for the engine's own uses of a number whose first meaning
// is narrower; the number is what the board's engine reports in the same case.
// A structure on disk that breaks its layout (a page count outside 0..62, a tree deeper than the
// search path, a broken free chain or record chain, an integrity-check finding): the code of a
// failed replay, the engine's code for a damaged structure.
inline constexpr int16_t kDamagedStructure = kJournalReplayFailed;
inline constexpr int16_t kDamagedPage = kDamagedStructure;
inline constexpr int16_t kRecordChainDamaged = kDamagedStructure;
// A record number outside 1 .. the records allocated.
inline constexpr int16_t kNoSuchRecord = kRecordNumberZero;
// AppendVarRecord without a work buffer of at least R bytes (MakeVarBuffer was not called or made
// it too small): refused as a lack of memory instead of writing past the buffer.
inline constexpr int16_t kNoVarBuffer = kOpenNoHandleMemory;

// The entry of `code`, or null for a number that is no engine code.
const EngineCodeEntry* FindEngineCode(int16_t code);
// A short text for an engine code, for tools that explain what they found ("no error" for 0,
// "unknown error" for a number outside the table).
const char* EngineErrorText(int16_t code);
// The code's name in the table ("kDuplicateKey"), or null.
const char* EngineCodeName(int16_t code);

}  // namespace engine
