/*
 * Drives the engine's own create, lock, insert and close calls and asserts after each that it
 * succeeded, showing the engine code if not. Create leaves the file open and locked, ready for
 * Insert and AddRecords. CloseAndCheck and Reopen give up a held lock before they close.
 */
#include "tests/support/keyed_file_fixture.h"

#include "engine/insert.h"
#include "engine/lock/write_lock.h"
#include "engine/records.h"
#include "engine/status.h"

namespace test_support {

using namespace engine;

void KeyedFileFixture::Create(bool journaled) {
  CreateKeyedFile(file_, Spec(), kTestRecordLength, static_cast<int16_t>(kTestKeys.size()),
                  kTestKeys);
  ASSERT_TRUE(EngineOk) << EngineError;
  if (journaled) {
    CloseKeyedFile(file_);
    ASSERT_TRUE(EngineOk) << EngineError;
    OpenKeyedFileJournaled(file_, Spec());
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  Lock();
  AddRecords(kTestRecords);
}

void KeyedFileFixture::Lock() {
  LockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
}

void KeyedFileFixture::Unlock() {
  UnlockKeyedFile(*file_);
  ASSERT_TRUE(EngineOk) << EngineError;
}

void KeyedFileFixture::AddRecords(int count) {
  const std::vector<uint8_t> record(kTestRecordLength, 'R');
  for (int i = 0; i < count; ++i) {
    int32_t number = 0;
    AddRecordLocked(*file_, number, record);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
}

void KeyedFileFixture::Insert(int16_t key, int32_t rec, const std::string& text) {
  InsertKey(*file_, key, rec, text);
  ASSERT_TRUE(EngineOk) << "key " << text << ": " << EngineError;
}

void KeyedFileFixture::InsertRun(int first, int last) {
  // The end is tested after the insertion, so both ends go in and equal ends insert one key.
  // InsertRun(3, 1) inserts "03", "02", "01".
  const int step = first <= last ? 1 : -1;
  for (int n = first;; n += step) {
    Insert(1, n, TwoDigits(n));
    if (n == last) break;
  }
}

void KeyedFileFixture::CloseAndCheck() {
  if (file_ != nullptr && file_->Lock->Locked) Unlock();
  CloseKeyedFile(file_);
  ASSERT_TRUE(EngineOk) << EngineError;
  ExpectSound(Spec());
}

// Works with no file open too. The file comes back without the write lock and through the plain
// open, even if Create opened it journaled.
void KeyedFileFixture::Reopen() {
  if (file_ != nullptr) {
    if (file_->Lock->Locked) Unlock();
    CloseKeyedFile(file_);
    ASSERT_TRUE(EngineOk) << EngineError;
  }
  OpenKeyedFile(file_, Spec());
  ASSERT_TRUE(EngineOk) << EngineError;
}

}  // namespace test_support
