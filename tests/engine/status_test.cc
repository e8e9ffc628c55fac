/*
 * Tests the engine's status, which is a shared pair, EngineOk and EngineError, and two pending
 * flags for critical errors. Fail sets the pair, CheckCriticalError turns a pending flag into a
 * code, and ClearStatus resets everything, so tests that depend on a clean start call it first.
 * The rest pins the code numbers and the table that gives each code its name and text.
 */
#include "engine/status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace engine {
namespace {

TEST(Status, ClearStatusResetsThePairAndBothFlags) {
  // All four values are made dirty first, so that each check below proves a reset.
  Fail(kDosError);
  DriveNotReady = true;
  NetCriticalError = true;
  ClearStatus();
  EXPECT_TRUE(EngineOk);
  EXPECT_EQ(EngineError, 0);
  EXPECT_FALSE(DriveNotReady);
  EXPECT_FALSE(NetCriticalError);
}

TEST(Status, FailSetsThePairAndReturnsFalse) {
  ClearStatus();
  // The constant false lets a caller set the code and return its failure in one statement.
  EXPECT_FALSE(Fail(kShortWrite));
  EXPECT_FALSE(EngineOk);
  EXPECT_EQ(EngineError, 10075);
}

TEST(Status, CheckCriticalError) {
  struct Case {
    const char* name;
    bool driveNotReady, netCritical;
    bool reported;
    int16_t code;
  };
  // With both flags set only kDriveNotReady is reported, and the network flag is cleared with it,
  // so it cannot surface at a later check.
  const Case cases[] = {
      {"nothing pending", false, false, false, 0},
      {"drive not ready", true, false, true, kDriveNotReady},
      {"network critical error", false, true, true, kDosError},
      {"drive not ready wins and both flags clear", true, true, true, kDriveNotReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearStatus();
    DriveNotReady = c.driveNotReady;
    NetCriticalError = c.netCritical;
    EXPECT_EQ(CheckCriticalError(), c.reported);
    EXPECT_EQ(EngineOk, !c.reported);
    EXPECT_EQ(EngineError, c.code);
    EXPECT_FALSE(DriveNotReady);
    EXPECT_FALSE(NetCriticalError);
  }
}

TEST(Status, CodesAreTheBoardsNumbers) {
  // Spot checks of codes that the board's programs and the log show to operators.
  EXPECT_EQ(kCreatePathNotFound, 9900);
  EXPECT_EQ(kFileNotFound, 9903);
  EXPECT_EQ(kTooFewPageBuffers, 10000);
  EXPECT_EQ(kOpenNoHandleMemory, 10100);
  EXPECT_EQ(kDriveNotReady, 10110);
  EXPECT_EQ(kDosError, 10140);
  EXPECT_EQ(kCommitDuplicateFailed, 10150);
  EXPECT_EQ(kKeyNotFound, 10200);
  EXPECT_EQ(kInsertKeyNotLocked, 10378);
}

TEST(Status, EveryCodeHasItsOwnText) {
  const int16_t codes[] = {
      kCreatePathNotFound,    kTooManyOpenFiles, kFileNotFound, kInvalidHandle, kInvalidAccessCode,
      kTooFewPageBuffers,     kShortRead,        kShortWrite,   kDriveNotReady, kDosError,
      kCommitDuplicateFailed, kKeyNotFound,      kDuplicateKey, kLockFailed,    kUnlockFailed};
  std::set<std::string> texts;
  for (int16_t code : codes) {
    SCOPED_TRACE(code);
    const std::string text = EngineErrorText(code);
    EXPECT_NE(text, "unknown error");
    texts.insert(text);
  }
  // A set keeps equal texts once, so its size matches the list only if no two codes share a text.
  EXPECT_EQ(texts.size(), std::size(codes));
  EXPECT_STREQ(EngineErrorText(12345), "unknown error");
}

TEST(Status, TheTableNamesEachCodeOnceWithATextOfItsOwn) {
  std::set<std::string> names, texts;
  for (const EngineCodeEntry& entry : kEngineCodes) {
    SCOPED_TRACE(entry.Name);
    // Looking each row up by its code also catches a number listed twice: one lookup cannot return
    // the names of both rows.
    EXPECT_STREQ(EngineErrorText(entry.Code), entry.Text);
    EXPECT_STREQ(EngineCodeName(entry.Code), entry.Name);
    names.insert(entry.Name);
    texts.insert(entry.Text);
  }
  EXPECT_EQ(names.size(), std::size(kEngineCodes));
  EXPECT_EQ(texts.size(), std::size(kEngineCodes));
  EXPECT_STREQ(EngineCodeName(kDuplicateKey), "kDuplicateKey");
  // Code 0 has a text but no name, while an unknown number has no name and the fallback text.
  EXPECT_EQ(EngineCodeName(0), nullptr);
  EXPECT_EQ(EngineCodeName(12345), nullptr);
  EXPECT_STREQ(EngineErrorText(0), "no error");
}

TEST(Status, OtherNamesKeepTheNumbersOfTheirCodes) {
  // Three names share 10180, so a code alone does not tell which of them was meant.
  EXPECT_EQ(kDamagedStructure, 10180);
  EXPECT_EQ(kDamagedPage, 10180);
  EXPECT_EQ(kRecordChainDamaged, 10180);
  EXPECT_EQ(kNoSuchRecord, 10130);
  EXPECT_EQ(kNoVarBuffer, 10100);
}

}  // namespace
}  // namespace engine
