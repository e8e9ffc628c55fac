// The own slot is read together with the dialog file's signature, in one host read, with the same
// answers as reading the two one after the other; only a file in normal form gives a slot.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "engine/lock/dialog.h"
#include "engine/status.h"
#include "platform/host_file.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_lock_driver.h"

namespace engine::lock {
namespace {

using test_support::FromHex;
using test_support::ToHex;

// `before` as hex, then `zeros` zero bytes, then `after` as hex.
std::string Bytes(const char* before, size_t zeros, const char* after) {
  // The zero count stands for slots of no interest, so a table of 50 stations does not have to be
  // spelled out.
  return FromHex(before) + std::string(zeros, '\0') + FromHex(after);
}

TEST(ReadOwnSlot, ReadsSignatureAndSlotInOneCallOnlyInNormalForm) {
  // A slot begins at 3 + station * slot size. Station 2 with two-byte slots reads from offset 7,
  // which gives 33 44. In the file cut after 8 bytes just one byte of that slot is left, so the
  // read is short and the set stays 00 00 instead of taking half a slot.
  const struct {
    const char* name;
    std::string file;
    int16_t station;
    int keys;
    bool ok;
    int16_t code;
    bool normal;
    // Expected on failure as well, where it shows that no stray bytes reached the set.
    const char* slotHex;
  } cases[] = {
      {"station 1 of 50, 1-byte slots", Bytes("00 D0 07 00 81", 49, ""), 1, 6, true, 0, true, "81"},
      {"station 50: the last byte of the table", Bytes("00 D0 07", 50, "42"), 50, 6, true, 0, true,
       "42"},
      {"station 0 without network", Bytes("00 D0 07 85", 0, ""), 0, 6, true, 0, true, "85"},
      {"normal form cut inside the slot", Bytes("00 D0 07 00 11 22 33 44", 0, ""), 2, 7, false,
       kShortRead, true, "00 00"},
      {"journal form shorter than the slot table", Bytes("00 01 00", 0, ""), 9, 6, true, 0, false,
       "00"},
      {"two bytes: no signature", Bytes("00 D0", 0, ""), 1, 6, false, kShortRead, false, "00"},
      {"normal form, slot 0", Bytes("00 D0 07 85", 0, ""), 0, 6, true, 0, true, "85"},
      {"normal form, station 2 of 2-byte slots", Bytes("00 D0 07 00 00 11 22 33 44 55 66", 0, ""),
       2, 7, true, 0, true, "33 44"},
      {"journal form", Bytes("00 01 00 05 00", 0, ""), 0, 6, true, 0, false, "00"},
      {"empty journal (one byte)", Bytes("00", 0, ""), 0, 6, false, kShortRead, false, "00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedLockGlobals globals;
    test_support::TempFolder folder;
    const std::string path = folder.At("FILES.DIA");
    test_support::WriteBytes(path, c.file);
    KeyedFile file;
    LockState state;
    file.KeyCount = static_cast<int8_t>(c.keys);
    state.SlotSize = SlotSizeFor(c.keys);
    // Always the table of 50 stations, even where the file is shorter, as the read has to cope
    // with that.
    state.TableLength = state.SlotSize * 51;
    file.Lock = &state;
    StationNumber = c.station;
    AssignDosName(file.DialogFile, path);
    ASSERT_TRUE(DosOpen(file.DialogFile, true)) << EngineError;

    ClearStatus();
    // Starts as the opposite of the expected answer, so a call that never sets it is caught.
    bool normal = !c.normal;
    ChangeSet changes = ChangeSet::Empty(state.SlotSize);
    const uint64_t readsBefore = platform::CallCounts().Reads;
    EXPECT_EQ(ReadOwnSlot(file, normal, changes), c.ok);
    // Holds for short files too: no second read tries to fetch the rest.
    EXPECT_EQ(platform::CallCounts().Reads - readsBefore, 1u);
    EXPECT_EQ(EngineError, c.code);
    // After a failure the answer about the form is not relied on.
    if (c.ok) {
      EXPECT_EQ(normal, c.normal);
    }
    EXPECT_EQ(ToHex(std::string(changes.Bytes.begin(), changes.Bytes.begin() + changes.Size)),
              ToHex(FromHex(c.slotHex)));
    DosClose(file.DialogFile);
    // The LockState is declared after the file and so is destroyed before it; the pointer must not
    // outlast it.
    file.Lock = nullptr;
  }
}

}  // namespace
}  // namespace engine::lock
