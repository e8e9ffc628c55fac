// Sharing the database's write lock with the other stations while an import runs.
//
// A board node makes a write with 49 lock attempts one right after the other, which together last
// some tens of microseconds, and a look-up with a single attempt: a node is refused for about as
// long as the import holds the lock, whatever the length of its holds. So while other stations
// are seen, the import holds the lock for at most its share of the time: after a hold of H
// microseconds it leaves the lock free for H * (100 - share) / share before it asks again, which
// keeps every hold to the one file it is for (the shortest a hold can be) and puts the free time
// straight after it. Alone it asks at once, as fast as it can.
//
// Signs of another station at work, looked at after every lock: an attempt at the gate or the
// table lock that was refused (a writer, or a reader's slot lock), or a change set with the change
// marker applied (someone stored something since this station's last lock; the first lock after
// the open only shows what happened before the import and does not count). The import shares the
// lock from the first sign until kSharingMicroseconds after the last one.
//
// The setting TRZINT_LOCK_SHARE: "fast" (100 %, never pauses), "gentle" (0.5 %, the lowest), or a
// number of per cent from 0.5 to 100 with at most one decimal (a trailing "%" allowed); unset:
// kDefaultLockShare. Shares are kept in tenths of a per cent. Nothing of the lock protocol
// changes: only the moment at which the lock is asked for.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/keyed_file.h"

namespace importer {

inline constexpr const char* kLockShareSetting = "TRZINT_LOCK_SHARE";
inline constexpr int kFastLockShare = 1000;  // tenths of a per cent: 100 %
inline constexpr int kDefaultLockShare = 40;
inline constexpr int kGentleLockShare = 5;
inline constexpr int kLowestLockShare = kGentleLockShare;
inline constexpr int64_t kSharingMicroseconds = 5'000'000;

// The share in tenths of a per cent that `text` names, or nothing when it names none.
std::optional<int> ParseLockShare(std::string_view text);

// When the lock may be asked for, from the signs and the holds it is told about. Times are
// microseconds of a steady clock.
class LockShare {
 public:
  explicit LockShare(int share = kDefaultLockShare) : share_(share) {}

  int Share() const { return share_; }  // tenths of a per cent
  // True when the import must keep track of time: the share is below 100 % and a sign was seen.
  bool Watching() const { return share_ < kFastLockShare && lastSign_ >= 0; }
  // True while other stations count as at work at `now`.
  bool SeesOthers(int64_t now) const;
  // The lock was had at `now`; `sign`: a sign of another station came with it.
  void Locked(int64_t now, bool sign);
  // The lock was released at `now`.
  void Unlocked(int64_t now);
  // When the lock may be asked for again: a moment not after `now` when there is no need to wait.
  int64_t NextLockAt(int64_t now) const;

 private:
  int share_;
  int64_t lastSign_ = -1;   // the time of the last sign, -1 before the first
  int64_t heldSince_ = -1;  // the start of the current hold, -1 when not timed
  int64_t freeUntil_ = 0;   // the lock stays free until then
};

// The import's own: the share from TRZINT_LOCK_SHARE (a value that names none ends the program
// with a fatal log line), set anew by ConfigureLockShare at every open of the database.
LockShare& ImportLockShare();
void ConfigureLockShare();

// The pauses BeforeLock made since the last ConfigureLockShare, and how long they lasted together.
struct LockSharePauses {
  int64_t Count = 0;
  int64_t Microseconds = 0;
};
const LockSharePauses& ImportLockSharePauses();

// Around one file's lock in AddFile: waits, when others are seen, until the lock may be asked
// for; then, once it is held, looks for signs in `database`'s lock state; then notes the release.
void BeforeLock();
void AfterLock(const engine::KeyedFile& database);
void AfterUnlock();

}  // namespace importer
