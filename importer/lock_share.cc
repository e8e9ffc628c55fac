#include "importer/lock_share.h"

#include <algorithm>
#include <string>

#include "board/keys.h"
#include "importer/log.h"
#include "platform/clock.h"
#include "platform/host_info.h"
#include "platform/runtime.h"
#include "platform/text.h"

namespace importer {
namespace {

// What the engine had counted at the last look, to tell the signs that came with one lock.
struct SeenCounts {
  int64_t RefusedLockAttempts = 0;
  int64_t ForeignChangeSets = 0;
  bool Primed = false;  // false until the first lock after the open was looked at
};

SeenCounts seen;
LockSharePauses pauses;

constexpr int64_t kLongestPauseSliceMicroseconds = 20'000;

}  // namespace

std::optional<int> ParseLockShare(std::string_view text) {
  std::string word = board::UpperCase(platform::Trim(text));
  if (word == "FAST") return kFastLockShare;
  if (word == "GENTLE") return kGentleLockShare;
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

bool LockShare::SeesOthers(int64_t now) const {
  return lastSign_ >= 0 && now - lastSign_ < kSharingMicroseconds;
}

void LockShare::Locked(int64_t now, bool sign) {
  if (sign) lastSign_ = now;
  heldSince_ = now;
}

void LockShare::Unlocked(int64_t now) {
  freeUntil_ = 0;
  if (heldSince_ >= 0 && SeesOthers(now)) {
    const int64_t held = now - heldSince_;
    freeUntil_ = now + held * (kFastLockShare - share_) / share_;
  }
  heldSince_ = -1;
}

int64_t LockShare::NextLockAt(int64_t now) const {
  return SeesOthers(now) ? std::max(now, freeUntil_) : now;
}

LockShare& ImportLockShare() {
  static LockShare share;
  return share;
}

void ConfigureLockShare() {
  const std::optional<std::string> setting = platform::Setting(kLockShareSetting);
  int share = kDefaultLockShare;
  if (setting) {
    const std::optional<int> parsed = ParseLockShare(*setting);
    if (!parsed) {
      WriteFatalLog(std::string(kLockShareSetting) +
                    " must be fast, gentle or a share in per cent from 0.5 to 100: " + *setting);
    }
    share = parsed.value_or(kDefaultLockShare);
  }
  ImportLockShare() = LockShare(share);
  seen = SeenCounts{};
  pauses = LockSharePauses{};
}

void BeforeLock() {
  const LockShare& share = ImportLockShare();
  if (!share.Watching()) return;
  const int64_t start = platform::MonotonicMicroseconds();
  const int64_t at = share.NextLockAt(start);
  if (at <= start) return;
  // After a long hold the pause is long too (199 times the hold at the gentlest share): a signal
  // cuts it short, so that the program ends in order without waiting it out.
  int64_t now = start;
  for (; now < at && platform::PendingSignal() == 0; now = platform::MonotonicMicroseconds()) {
    platform::SleepUntilMicroseconds(std::min(at, now + kLongestPauseSliceMicroseconds));
  }
  ++pauses.Count;
  pauses.Microseconds += now - start;
}

const LockSharePauses& ImportLockSharePauses() { return pauses; }

void AfterLock(const engine::KeyedFile& database) {
  if (database.Lock == nullptr) return;
  const engine::LockState& counts = *database.Lock;
  const bool refused = counts.RefusedLockAttempts != seen.RefusedLockAttempts;
  // The first lock after the open applies what others changed before this import began.
  const bool changed = seen.Primed && counts.ForeignChangeSets != seen.ForeignChangeSets;
  seen = {counts.RefusedLockAttempts, counts.ForeignChangeSets, true};
  LockShare& share = ImportLockShare();
  if (share.Share() >= kFastLockShare) return;
  const bool sign = refused || changed;
  if (sign || share.Watching()) share.Locked(platform::MonotonicMicroseconds(), sign);
}

void AfterUnlock() {
  LockShare& share = ImportLockShare();
  if (share.Watching()) share.Unlocked(platform::MonotonicMicroseconds());
}

}  // namespace importer
