// The engine's status pair and its table of error codes.
//
// Every public engine operation begins with ClearStatus(), runs its steps in order and stops at the
// first failing step, which calls Fail(code). Clean-up after a failure keeps the first code.
// Nothing in the engine throws; the caller reads EngineOk / EngineError after each call.
#pragma once
#include <cstdint>

namespace engine {

extern bool EngineOk;
extern int16_t EngineError;
extern int16_t LastDosError;     // DOS code of the last DOS call that ended in 10140
extern uint8_t LastDosFunction;  // its DOS function number (AH)
extern bool DriveNotReady;       // raised by the file layer for a drive that is not ready
extern bool NetCriticalError;    // raised for a lock or sharing conflict on a shared file

// Sets EngineOk true, EngineError 0 and both critical-error flags false.
void ClearStatus();
// Sets the pair to (false, code) and returns false, so a failing step reads `return Fail(code);`.
bool Fail(int16_t code);
// True when a critical error was reported (drive not ready: 10110; network: 10140); it then sets
// the status and clears the flag. Runs after every DOS call of the file layer.
bool CheckCriticalError();

// The complete table of engine error codes.
inline constexpr int16_t kCreatePathNotFound = 9900;
inline constexpr int16_t kTooManyOpenFiles = 9901;
inline constexpr int16_t kFileNotFound = 9903;
inline constexpr int16_t kInvalidHandle = 9904;
inline constexpr int16_t kInvalidAccessCode = 9908;
inline constexpr int16_t kTooFewPageBuffers = 10000;
inline constexpr int16_t kJournaledAddFailed = 10001;
inline constexpr int16_t kJournaledInsertFailed = 10003;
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
inline constexpr int16_t kAddRecordNotLocked = 10376;
inline constexpr int16_t kInsertKeyNotLocked = 10378;

// A short text for an engine code, for tools that explain what they found.
const char* EngineErrorText(int16_t code);

}  // namespace engine
