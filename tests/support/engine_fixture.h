// A test fixture for engine tests on real files: a fresh folder, the page pool started with the
// ten buffers of the board's machine, single-user operation selected, and the engine-wide lock
// values put back afterwards. Every keyed file still open at the end is closed.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/engine.h"
#include "engine/keyed_file_open.h"
#include "engine/lock/lock_driver.h"
#include "engine/status.h"
#include "platform/heap.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_lock_driver.h"

namespace test_support {

// The file database's six keys: lengths 9, 11, 8, 10, 19, 8; duplicates no, no, yes, no, yes, yes.
inline const std::vector<engine::KeySpec> kSixKeys = {{9, false},  {11, false}, {8, true},
                                                      {10, false}, {19, true},  {8, true}};
inline constexpr int32_t kFileRecordLength = 297;

// Every mutating test ends here: the files on disk must form sound trees and free chains.
inline void ExpectSound(const std::string& spec) {
  const engine::CheckReport report = engine::CheckKeyedFile(spec);
  EXPECT_TRUE(report.Ok()) << engine::FormatCheckReport(report);
}

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::ClearStatus();
    engine::SelectNetwork(false);
    ASSERT_GE(engine::StartEngine(static_cast<int32_t>(platform::HeapFree()) - 25000),
              engine::kMinPageBuffers);
  }
  void TearDown() override {
    engine::ReleaseAllLocks();
    engine::CloseAllKeyedFiles();
    engine::StopEngine();
  }
  std::string Spec(const char* name = "ALLFILES") const { return folder_.At(name); }
  std::string Path(const std::string& name) const { return folder_.At(name); }

  ScopedLockGlobals globals_;
  TempFolder folder_;
};

}  // namespace test_support
