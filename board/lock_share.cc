#include "board/lock_share.h"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>

#include "board/keys.h"
#include "engine/dos_file.h"
#include "engine/lock/write_lock.h"
#include "engine/state.h"
#include "engine/status.h"
#include "platform/clock.h"
#include "platform/host_info.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace board {
namespace {

// What the engine had counted at the last look, to tell the signs that came with one lock.
struct SeenCounts {
  int64_t RefusedLockAttempts = 0;
  int64_t ForeignChangeSets = 0;
  bool Primed = false;  // false until the first lock after the open was looked at
};

SeenCounts seen;
LockSharePauses pauses;
// When the attempt that had the lock began, -1 when nobody looked: the hold is timed from there,
// so that the lock's own steps (the gate, the table, the change set applied, the headers read
// again) count as held, as they are for every other station; the attempts refused before it, and
// the pauses between them, held nothing.
int64_t askedAt = -1;
int64_t holdersSeenAt = -1;  // when the share bytes of our programs were last looked at

constexpr int64_t kLongestPauseSliceMicroseconds = 20'000;
constexpr std::string_view kAutoWord = "AUTO";

// Tenths of a per cent from "4", "2.5", "10%".
std::optional<int> ParseShare(std::string word) {
  if (!word.empty() && word.back() == '%') word.pop_back();
  int tenths = 0;
  const size_t point = word.find('.');
  if (point != std::string::npos) {
    // One decimal at most: "2.5", not "2.55" nor "2.".
    if (point + 2 != word.size() || word[point + 1] < '0' || word[point + 1] > '9') return {};
    tenths = word[point + 1] - '0';
    word.resize(point);
  }
  if (word.empty() ||
      !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::optional<int32_t> whole = platform::ParseNumber(word);
  if (!whole || *whole > kFastLockShare / 10) return std::nullopt;
  const int share = *whole * 10 + tenths;
  if (share < kLowestLockShare || share > kFastLockShare) return std::nullopt;
  return share;
}

// "4 %", "2.5 %", "1.3 %" from hundredths of a per cent (rounded to tenths).
std::string PercentText(int hundredths) {
  const int tenths = (hundredths + 5) / 10;
  std::string text = platform::NumberText(tenths / 10);
  if (tenths % 10 != 0) text += "." + platform::NumberText(tenths % 10);
  return text + " %";
}

}  // namespace

std::optional<LockShareSetting> ParseLockShareSetting(std::string_view text) {
  const std::string word = board::UpperCase(platform::Trim(text));
  if (word == "FAST") return LockShareSetting{kFastLockShare, false};
  if (word == "GENTLE") return LockShareSetting{kGentleLockShare, false};
  if (word == kAutoWord) return LockShareSetting{kDefaultLockShare, true};
  if (word.rfind(std::string(kAutoWord) + ":", 0) == 0) {
    const std::optional<int> share = ParseShare(word.substr(kAutoWord.size() + 1));
    if (!share) return std::nullopt;
    return LockShareSetting{*share, true};
  }
  const std::optional<int> share = ParseShare(word);
  if (!share) return std::nullopt;
  return LockShareSetting{*share, false};
}

std::optional<int> ParseLockShare(std::string_view text) {
  const std::optional<LockShareSetting> setting = ParseLockShareSetting(text);
  if (!setting) return std::nullopt;
  return setting->Share;
}

void LockShare::SetPrograms(int programs, int turn) {
  programs_ = std::max(programs, 1);
  turn_ = std::clamp(turn, 0, programs_ - 1);
}

int64_t LockShare::TurnWait(int64_t wallClock) const {
  if (programs_ <= 1 || wallClock < 0) return 0;
  const int64_t current = wallClock / kTurnMicroseconds % programs_;
  const int64_t ahead = (turn_ - current + programs_) % programs_;
  if (ahead == 0) return 0;
  return ahead * kTurnMicroseconds - wallClock % kTurnMicroseconds;
}

bool LockShare::Watching() const {
  if (share_ >= kFastLockShare) return false;
  switch (rule_) {
    case SharingRule::kSingleUser:
      return false;
    case SharingRule::kAlways:
      return true;
    case SharingRule::kAdaptive:
      return lastSign_ >= 0;
  }
  return false;
}

bool LockShare::SeesOthers(int64_t now) const {
  if (!Watching()) return false;
  if (rule_ == SharingRule::kAlways) return true;
  return now - lastSign_ < kSharingMicroseconds;
}

void LockShare::Locked(int64_t now, bool sign) {
  if (sign) lastSign_ = now;
  heldSince_ = now;
}

int64_t LockShare::Unlocked(int64_t now) {
  freeUntil_ = 0;
  int64_t held = 0;
  if (heldSince_ >= 0) held = now - heldSince_;
  // The whole share within the turn: a hold of H is followed by H * (100 - share) / share free.
  if (heldSince_ >= 0 && SeesOthers(now)) {
    freeUntil_ = now + held * (kFastLockShare - share_) / share_;
  }
  if (heldSince_ >= 0) lastHeld_ = held;
  heldSince_ = -1;
  return held;
}

int64_t LockShare::NextLockAt(int64_t now) const {
  return SeesOthers(now) ? std::max(now, freeUntil_) : now;
}

int64_t LockShare::LockAt(int64_t now, int64_t wallClock) const {
  const int64_t at = NextLockAt(now);
  if (programs_ <= 1 || !SeesOthers(now)) return at;
  // The turn counts at the moment the lock would be asked for, after the pause: a pause that ends
  // in another program's turn waits for this program's next one.
  const int64_t wallAt = wallClock + (at - now);
  const int64_t wait = TurnWait(wallAt);
  if (wait > 0) return at + wait;
  // Within the turn: a hold like the last one, with its free time, must end in it, so that the
  // next program's first hold never falls within this one's free time.
  const int64_t intoTurn = wallAt % kTurnMicroseconds;
  const int64_t cycle = lastHeld_ * kFastLockShare / share_;
  if (intoTurn == 0 || intoTurn + cycle <= kTurnMicroseconds) return at;
  return at + kTurnMicroseconds - intoTurn + (programs_ - 1) * kTurnMicroseconds;
}

LockShare& ImportLockShare() {
  static LockShare share;
  return share;
}

std::string ConfigureLockShare() {
  const std::optional<std::string> text = platform::Setting(kLockShareSetting);
  LockShareSetting setting;
  std::string refused;
  if (text) {
    const std::optional<LockShareSetting> parsed = ParseLockShareSetting(*text);
    if (!parsed) {
      refused = std::string(kLockShareSetting) +
                " must be fast, gentle, auto or a share in per cent from 0.5 to 100: " + *text;
    }
    setting = parsed.value_or(LockShareSetting{});
  }
  SharingRule rule = setting.Adaptive ? SharingRule::kAdaptive : SharingRule::kAlways;
  if (engine::NetworkActive() == 0) rule = SharingRule::kSingleUser;
  ImportLockShare() = LockShare(setting.Share, rule);
  seen = SeenCounts{};
  pauses = LockSharePauses{};
  holdersSeenAt = -1;
  return refused;
}

std::string LockShareText(const LockShare& share, int64_t now) {
  if (share.Rule() == SharingRule::kSingleUser) return {};
  if (share.Share() >= kFastLockShare)
    return "full speed: " + std::string(kLockShareSetting) + "=fast";
  if (!share.SeesOthers(now)) return "full speed until others are seen (auto)";
  std::string text = "sharing the database: " + PercentText(share.PartHundredths());
  if (share.Programs() > 1) text += ", " + platform::NumberText(share.Programs()) + " programs";
  return text;
}

std::string LockShareStartLine(const LockShare& share) {
  const std::string setting(kLockShareSetting);
  const std::string percent = PercentText(share.Share() * 10);
  switch (share.Rule()) {
    case SharingRule::kSingleUser:
      return {};
    case SharingRule::kAlways:
      if (share.Share() >= kFastLockShare) {
        return "Not sharing the database with the board: full speed (" + setting + "=fast)";
      }
      return "Sharing the database with the board: " + percent + " of the time (" + setting +
             "=fast for full speed)";
    case SharingRule::kAdaptive:
      break;
  }
  return "Sharing the database with the board: " + percent +
         " of the time while other stations are seen (" + setting + "=auto)";
}

void BeforeLock() {
  const LockShare& share = ImportLockShare();
  if (!share.Watching()) return;
  const int64_t start = platform::MonotonicMicroseconds();
  const int64_t at = share.LockAt(start, platform::WallClockMicroseconds());
  if (at <= start) return;
  // After a long hold the pause is long too (199 times the hold at the gentlest share, more when
  // it is split): a signal cuts it short, so that the program ends in order without waiting it
  // out.
  int64_t now = start;
  for (; now < at && platform::PendingSignal() == 0; now = platform::MonotonicMicroseconds()) {
    platform::SleepUntilMicroseconds(std::min(at, now + kLongestPauseSliceMicroseconds));
  }
  ++pauses.Count;
  pauses.Microseconds += now - start;
}

void AskingForLock() {
  if (ImportLockShare().Watching()) askedAt = platform::MonotonicMicroseconds();
}

void LockForChange(engine::KeyedFile& database, const WaitNotice& waiting) {
  BeforeLock();
  RetryPaced(
      [&] {
        AskingForLock();
        engine::LockKeyedFile(database);
      },
      [](int16_t code) {
        return code != engine::kIndexOpenFailedOrModified && !engine::RemovedWhileOpen();
      },
      waiting);
}

const LockSharePauses& ImportLockSharePauses() { return pauses; }

void AfterLock(const engine::KeyedFile& database) {
  const int64_t asked = std::exchange(askedAt, -1);
  if (database.Lock == nullptr) return;
  const engine::LockState& counts = *database.Lock;
  const bool refused = counts.RefusedLockAttempts != seen.RefusedLockAttempts;
  // The first lock after the open applies what others changed before this import began.
  const bool changed = seen.Primed && counts.ForeignChangeSets != seen.ForeignChangeSets;
  seen = {counts.RefusedLockAttempts, counts.ForeignChangeSets, true};
  LockShare& share = ImportLockShare();
  if (share.Share() >= kFastLockShare || share.Rule() == SharingRule::kSingleUser) return;
  const bool sign = refused || changed;
  if (!sign && !share.Watching()) return;
  // Our programs come and go far more seldom than files: their share bytes (a probe per holder
  // and one more) are looked at once a turn, not under every lock; one that comes or goes shares
  // the turns from the next look on.
  const int64_t now = platform::MonotonicMicroseconds();
  if (holdersSeenAt < 0 || now - holdersSeenAt >= kTurnMicroseconds) {
    const uint64_t others = engine::OtherStationShareHolders(database.DialogFile);
    const uint64_t below =
        engine::StationNumber > 0 ? (uint64_t{1} << engine::StationNumber) - 1 : 0;
    share.SetPrograms(1 + std::popcount(others), std::popcount(others & below));
    holdersSeenAt = now;
  }
  share.Locked(asked >= 0 ? asked : now, sign);
}

void AfterUnlock() {
  LockShare& share = ImportLockShare();
  if (share.Watching())
    pauses.HeldMicroseconds += share.Unlocked(platform::MonotonicMicroseconds());
}

}  // namespace board
