// Sharing the database's write lock with the other stations while an import runs.
//
// A board node makes a write with 49 lock attempts one right after the other, which together last
// some tens of microseconds, and a look-up with a single attempt: a node is refused for about as
// long as the import holds the lock, whatever the length of its holds. So the import holds the
// lock for at most its share of the time: after a hold of H microseconds it leaves the lock free
// for H * (100 - share) / share before it asks again, which keeps every hold to the one file it is
// for (the shortest a hold can be) and puts the free time straight after it.
//
// On a network the import shares from its first file, whether or not it has seen another station:
// a board node that looks a name up now and then leaves no trace (a look-up that succeeds changes
// nothing, and one that is refused is not told to the holder), so no watching can see a quiet
// board in time. A network type is configured because the board runs beside the import; one that
// is down is the operator's knowledge ("fast"). Single-user operation never shares: no other
// program can be there.
//
// Our own programs that change the database (the importer and the database tool) each hold the
// share lock of their station on the dialog file while the database is open, and the board's
// nodes hold none: so the import looks at the holders other than itself once a turn, and the N
// of them split the share by taking turns of kTurnMicroseconds of the time of day, in the order of
// their station numbers: in its turn a program shares at the whole share, between its turns it
// leaves the lock alone. Each holds the lock for share / N of the time, and together they hold it
// for at most the share at any moment, beside a node as alone. For that a hold and the free time
// after it must lie within the turn: the next program begins at the start of its turn, and would
// otherwise hold the lock within this one's free time, the two together more than the share. So a
// program begins a hold within its turn only while one as long as its last, and the free time
// after it, end in the turn; the first hold of a turn is always begun. And since one program works at a
// time, its pages stay in its cache from one file to the next, where programs that took the lock
// in between each other would each read again what the other changed. A program that ends
// releases its share lock with its files, and the others take its turns from their next turn on.
//
// The adaptive form ("auto") shares only while it sees other stations at work, looked at after
// every lock: an attempt at the gate or the table lock that was refused (a writer, or a reader's
// slot lock), or a change set with the change marker applied (someone stored something since this
// station's last lock; the first lock after the open only shows what happened before the import
// and does not count); from the first sign until kSharingMicroseconds after the last one. A node
// whose accesses come further apart than that, or that only looks names up, is not seen, and the
// import then runs at full speed beside it; and our own programs' changes count as signs too.
//
// The setting TRZINT_LOCK_SHARE: "fast" (100 %, never pauses), "gentle" (0.5 %, the lowest), a
// number of per cent from 0.5 to 100 with at most one decimal (a trailing "%" allowed), or "auto"
// (the adaptive form at the default share) or "auto:" with such a share; unset:
// kDefaultLockShare from the first file. Shares are kept in tenths of a per cent. Nothing of the
// lock protocol changes: only the moment at which the lock is asked for.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/database.h"
#include "engine/keyed_file.h"

namespace board {

inline constexpr const char* kLockShareSetting = "TRZINT_LOCK_SHARE";
inline constexpr int kFastLockShare = 1000;  // tenths of a per cent: 100 %
inline constexpr int kDefaultLockShare = 40;
inline constexpr int kGentleLockShare = 5;
inline constexpr int kLowestLockShare = kGentleLockShare;
inline constexpr int64_t kSharingMicroseconds = 5'000'000;
inline constexpr int64_t kTurnMicroseconds = 500'000;

// Why the import shares the lock as it does.
enum class SharingRule : uint8_t {
  kSingleUser,  // no network: nobody else can be there, full speed
  kAlways,      // on a network, from the first file (a share of 100 %: "fast", never pausing)
  kAdaptive,    // on a network, while other stations are seen ("auto")
};

struct LockShareSetting {
  int Share = kDefaultLockShare;  // tenths of a per cent
  bool Adaptive = false;
  bool operator==(const LockShareSetting&) const = default;
};

// The setting that `text` names, or nothing when it names none.
std::optional<LockShareSetting> ParseLockShareSetting(std::string_view text);
// Its share in tenths of a per cent, or nothing when `text` names no setting.
std::optional<int> ParseLockShare(std::string_view text);

// When the lock may be asked for, from the signs, the holds and the number of our own programs it
// is told about. Times are microseconds of a steady clock.
class LockShare {
 public:
  explicit LockShare(int share = kDefaultLockShare, SharingRule rule = SharingRule::kAlways)
      : share_(share), rule_(rule) {}

  int Share() const { return share_; }  // the setting's, in tenths of a per cent
  SharingRule Rule() const { return rule_; }
  // Our own programs that have the database open, this one included: they split the share. `turn`
  // is this program's place among them (0 .. programs - 1), by station number.
  int Programs() const { return programs_; }
  int Turn() const { return turn_; }
  void SetPrograms(int programs, int turn = 0);
  // How long from `wallClock` (microseconds of the time of day) until this program's turn: 0 within
  // it, and always 0 for a program alone.
  int64_t TurnWait(int64_t wallClock) const;
  // This program's part of the share, in hundredths of a per cent.
  int PartHundredths() const { return share_ * 10 / programs_; }
  // True when the import must keep track of time: the share is below 100 % and the rule shares
  // now or may share later (after a sign).
  bool Watching() const;
  // True while the lock is shared at `now`.
  bool SeesOthers(int64_t now) const;
  // The lock was had, asked for at `now` (the hold counts from there); `sign`: a sign of another
  // station came with it.
  void Locked(int64_t now, bool sign);
  // The lock was released at `now`: how long it was held, 0 when the hold was not timed.
  int64_t Unlocked(int64_t now);
  // When the lock may be asked for again: a moment not after `now` when there is no need to wait.
  int64_t NextLockAt(int64_t now) const;
  // The same with the turns of our programs: moved on to this program's next turn when it would
  // fall outside one, or when a hold as long as the last one and the free time after it would not
  // end within this turn (`wallClock` is the time of day at `now`).
  int64_t LockAt(int64_t now, int64_t wallClock) const;

 private:
  int share_;
  SharingRule rule_;
  int programs_ = 1;
  int turn_ = 0;
  int64_t lastSign_ = -1;   // the time of the last sign, -1 before the first
  int64_t heldSince_ = -1;  // the start of the current hold, -1 when not timed
  int64_t lastHeld_ = 0;    // how long the last timed hold lasted
  int64_t freeUntil_ = 0;   // the lock stays free until then
};

// This program's own: the share from TRZINT_LOCK_SHARE and the rule from the network type, set
// anew by ConfigureLockShare at every open of the database. A setting that names no share gives
// the line that refuses it (the program ends the run with it) and leaves the default; else "".
LockShare& ImportLockShare();
[[nodiscard]] std::string ConfigureLockShare();

// What the progress shows of the sharing at `now`, short enough for a window's frame line:
// "sharing the database: 4 %", "sharing the database: 2 %, 2 programs" (the share split with
// another of our programs), "full speed: TRZINT_LOCK_SHARE=fast", "full speed until others are
// seen (auto)"; empty in single-user operation.
std::string LockShareText(const LockShare& share, int64_t now);
// The line the log gets at the start of an import on a network, which names the share in force and
// how to change it; empty in single-user operation.
std::string LockShareStartLine(const LockShare& share);

// The pauses BeforeLock made since the last ConfigureLockShare, and how long they lasted together;
// and how long the locks that the sharing timed were held.
struct LockSharePauses {
  int64_t Count = 0;
  int64_t Microseconds = 0;
  int64_t HeldMicroseconds = 0;
};
const LockSharePauses& ImportLockSharePauses();

// Around one file's lock in AddFile: waits, when sharing, until the lock may be asked for (and for
// this program's turn); then, once it is held, looks for signs in `database`'s lock state and for
// our own programs on its dialog file; then notes the release. AskingForLock goes right before
// each attempt at the lock: the hold is timed from the start of the attempt that had it.
void BeforeLock();
void AskingForLock();
// BeforeLock, then `database`'s write lock for one change, with paced attempts as another
// station's write lasts a moment: a database that a cut-off change left half done (10010) stays
// so, and a file removed while open stays removed, so those get no second attempt. The engine's
// status tells the outcome; AfterLock is the caller's.
void LockForChange(engine::KeyedFile& database, const WaitNotice& waiting = {});
void AfterLock(const engine::KeyedFile& database);
void AfterUnlock();

}  // namespace board
