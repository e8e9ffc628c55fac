/*
 * Keeps an undo list of the writes to the watched files, fed by the fault hook that ArmPowerCut
 * installs. A write adds an entry, a sync drops the entries of its file, and the chosen write
 * plays the list back and ends the process. The list and the counters are shared by the whole
 * process, and arming starts them afresh.
 */
#include "tests/support/power_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/host_file.h"
#include "tests/support/station.h"

namespace test_support {
namespace {

// One write not yet forced: where it went, what the file held there, and the file's length
// before it.
struct Undo {
  std::string Path;
  uint64_t Position = 0;
  std::string Before;
  uint64_t Length = 0;
};

std::string watched;
int64_t cutAt = 0;
int64_t writes = 0;
std::vector<Undo> unforced;

// The name without its folder must begin with the watched text: "ALLFILES." takes in both
// ALLFILES.DAT and ALLFILES.IX.
bool Watched(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.compare(0, watched.size(), watched) == 0;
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

[[noreturn]] void CutThePower() {
  // The order matters where writes overlap: if A became B and then C, the newest entry brings back
  // B and the older one A. Restoring the length last cuts off whatever the write had appended.
  for (auto undo = unforced.rbegin(); undo != unforced.rend(); ++undo) {
    const int fd = ::open(undo->Path.c_str(), O_WRONLY);
    if (fd < 0) continue;
    if (!undo->Before.empty()) {
      (void)::pwrite(fd, undo->Before.data(), undo->Before.size(),
                     static_cast<off_t>(undo->Position));
    }
    (void)::ftruncate(fd, static_cast<off_t>(undo->Length));
    ::close(fd);
  }
  // _exit runs no destructors or exit handlers and flushes no stdio buffers, so nothing can reach
  // the restored files afterwards.
  _exit(kPowerCutExit);
}

void Forced(int fd, const std::string& path) {
  std::vector<Undo> kept;
  for (Undo& undo : unforced) {
    if (undo.Path != path) kept.push_back(std::move(undo));
  }
  unforced = std::move(kept);
  const std::string signature = BytesAt(fd, 0, 3);
  const bool dialog = path.size() > 4 && path.compare(path.size() - 4, 4, ".DIA") == 0;
  // Only bytes 1 and 2 decide; byte 0 may hold anything.
  if (dialog && signature.size() == 3 && signature[1] == '\xD0' && signature[2] == '\x07') {
    static const char kLine[] = "normal form forced\n";
    (void)::write(STDOUT_FILENO, kLine, sizeof(kLine) - 1);
  }
}

}  // namespace

void ArmPowerCut(const std::string& suffix, int64_t atWrite) {
  watched = suffix;
  cutAt = atWrite;
  writes = 0;
  unforced.clear();
  platform::SetFaultHook([](platform::FileOp op, int fd, uint64_t position, size_t& count) {
    if (op != platform::FileOp::kWrite && op != platform::FileOp::kSync) return 0;
    const std::string path = HostPathOf(fd);
    if (path.empty() || !Watched(path)) return 0;
    if (op == platform::FileOp::kSync) {
      Forced(fd, path);
      return 0;
    }
    // Counting comes before recording, so the chosen write is not in the list. With a cut at 3, at
    // most two writes are undone; with 0 the count, already 1 at the first write, never matches.
    if (++writes == cutAt) CutThePower();
    const uint64_t length = LengthOf(fd);
    // A zero-byte write sets the length: everything behind the position is what it replaces.
    const uint64_t end = count == 0 ? length : std::min<uint64_t>(position + count, length);
    // Only bytes that existed are saved: 50 bytes written at 100 into a file of 120 save 100 to
    // 119, and the length 120 undoes the rest.
    unforced.push_back(Undo{path, position, BytesAt(fd, position, end), length});
    return 0;
  });
}

int64_t PowerCutWrites() { return writes; }

}  // namespace test_support
