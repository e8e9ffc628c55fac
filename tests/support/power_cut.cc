#include "tests/support/power_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/host_file.h"
#include "tests/support/station.h"

namespace test_support {
namespace {

constexpr uint64_t kSectorBytes = 512;
// The entry count of key 1 (the name key), whose header lies first in the index file.
constexpr uint64_t kNameEntriesAt = 22;

// One write not yet forced: where it went, what the file held there and the file's length before
// it, and what it wrote (a zero-byte write sets the length: After is empty, NewLength holds it).
struct Recorded {
  std::string Path;
  uint64_t Position = 0;
  std::string Before;
  uint64_t Length = 0;
  std::string After;
  uint64_t NewLength = 0;
  bool SetsLength = false;
  bool Complete = false;  // After is read once the write has been made, at the next hook call
};

std::string watched;
int64_t cutAt = 0;
int64_t writes = 0;
int64_t cutAfterDialogWrites = 0;  // 0: the cut comes at cutAt
int64_t dialogWrites = 0;
DiskModel diskModel = DiskModel::kForcedOnly;
std::mt19937 keeps;
std::vector<Recorded> unforced;

// The name without its folder must begin with the watched text: "ALLFILES." takes in both
// ALLFILES.DAT and ALLFILES.IX.
bool Watched(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.compare(0, watched.size(), watched) == 0;
}

bool IsDialog(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".DIA") == 0;
}

uint64_t LengthOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The bytes of [position, end) that the file holds now.
std::string BytesAt(int fd, uint64_t position, uint64_t end) {
  std::string bytes;
  if (end <= position) return bytes;
  bytes.resize(end - position);
  const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(position));
  bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return bytes;
}

// The last write has been made by now: what it wrote is read back.
void CompleteLast() {
  if (unforced.empty() || unforced.back().Complete) return;
  Recorded& last = unforced.back();
  last.Complete = true;
  const int fd = ::open(last.Path.c_str(), O_RDONLY);
  if (fd < 0) return;
  if (last.SetsLength) {
    last.NewLength = LengthOf(fd);
  } else {
    last.After = BytesAt(fd, last.Position, last.Position + last.After.size());
  }
  ::close(fd);
}

void WriteBack(const std::string& path, uint64_t position, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return;
  if (!bytes.empty()) {
    (void)::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(position));
  }
  ::close(fd);
}

void SetLength(const std::string& path, uint64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return;
  (void)::ftruncate(fd, static_cast<off_t>(length));
  ::close(fd);
}

bool Keep() { return std::bernoulli_distribution(0.5)(keeps); }

// The part of `write` that the disk had written when the power went, written again.
void Redo(const Recorded& write) {
  if (write.SetsLength) {
    if (Keep()) SetLength(write.Path, write.NewLength);
    return;
  }
  if (diskModel == DiskModel::kDropping) {
    if (Keep()) WriteBack(write.Path, write.Position, write.After);
    return;
  }
  // Torn: sector by sector, as the sectors of the file lie.
  for (uint64_t at = write.Position; at < write.Position + write.After.size();) {
    const uint64_t end = std::min<uint64_t>((at / kSectorBytes + 1) * kSectorBytes,
                                            write.Position + write.After.size());
    if (Keep()) WriteBack(write.Path, at, write.After.substr(at - write.Position, end - at));
    at = end;
  }
}

[[noreturn]] void CutThePower() {
  CompleteLast();
  for (auto undo = unforced.rbegin(); undo != unforced.rend(); ++undo) {
    WriteBack(undo->Path, undo->Position, undo->Before);
    SetLength(undo->Path, undo->Length);
  }
  if (diskModel != DiskModel::kForcedOnly) {
    for (const Recorded& write : unforced) Redo(write);
  }
  _exit(kPowerCutExit);
}

void Forced(int fd, const std::string& path) {
  // The last write at offset 1 decides: the marker with the slots behind it, or a journal's tag.
  bool published = false;
  std::vector<Recorded> kept;
  for (Recorded& write : unforced) {
    if (write.Path != path) {
      kept.push_back(std::move(write));
    } else if (write.Position == 1 && !write.SetsLength) {
      published = write.After.size() >= 3;
    }
  }
  unforced = std::move(kept);
  const std::string signature = BytesAt(fd, 0, 3);
  if (IsDialog(path) && published && signature.size() == 3 && signature[1] == '\xD0' &&
      signature[2] == '\x07') {
    // The name key's entry count, from its header at the start of the index file as it stands.
    int32_t names = -1;
    const int index = ::open((path.substr(0, path.size() - 3) + "IX").c_str(), O_RDONLY);
    if (index >= 0) {
      const std::string count = BytesAt(index, kNameEntriesAt, kNameEntriesAt + 4);
      if (count.size() == 4) {
        uint32_t value = 0;
        for (size_t b = 4; b-- > 0;) value = value << 8 | static_cast<uint8_t>(count[b]);
        names = static_cast<int32_t>(value);
      }
      ::close(index);
    }
    const std::string line = "normal form forced, " + std::to_string(names) + " names\n";
    (void)::write(STDOUT_FILENO, line.data(), line.size());
  }
}

}  // namespace

const char* DiskModelName(DiskModel model) {
  switch (model) {
    case DiskModel::kForcedOnly:
      return "forced writes only";
    case DiskModel::kDropping:
      return "any subset of the writes";
    case DiskModel::kTorn:
      return "any subset of the sectors";
  }
  return "";
}

void ArmPowerCut(const std::string& suffix, int64_t atWrite, DiskModel model, unsigned seed) {
  watched = suffix;
  cutAt = atWrite;
  writes = 0;
  cutAfterDialogWrites = 0;
  dialogWrites = 0;
  diskModel = model;
  keeps.seed(seed);
  unforced.clear();
  platform::SetFaultHook([](platform::FileOp op, int fd, uint64_t position, size_t& count) {
    CompleteLast();
    if (op != platform::FileOp::kWrite && op != platform::FileOp::kSync) return 0;
    const std::string path = HostPathOf(fd);
    if (path.empty() || !Watched(path)) return 0;
    // A sync is a moment of its own: the power may go while the disk still holds everything since
    // the last one unforced.
    if (++writes == cutAt || (cutAfterDialogWrites > 0 && dialogWrites == cutAfterDialogWrites)) {
      CutThePower();
    }
    if (op == platform::FileOp::kSync) {
      Forced(fd, path);
      return 0;
    }
    const uint64_t length = LengthOf(fd);
    // A zero-byte write sets the length: everything behind the position is what it replaces.
    const uint64_t end = count == 0 ? length : std::min<uint64_t>(position + count, length);
    Recorded write;
    write.Path = path;
    write.Position = position;
    write.Before = BytesAt(fd, position, end);
    write.Length = length;
    write.SetsLength = count == 0;
    write.After.resize(count);  // its length; the bytes are read once the write is made
    unforced.push_back(std::move(write));
    if (IsDialog(path)) ++dialogWrites;
    return 0;
  });
}

void CutAfterDialogWrite(int64_t count) {
  cutAt = 0;
  cutAfterDialogWrites = count;
}

int64_t PowerCutWrites() { return writes; }

}  // namespace test_support
