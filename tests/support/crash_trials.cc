#include "tests/support/crash_trials.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/host_file.h"
#include "platform/runtime.h"

namespace test_support {
namespace {

using platform::FileOp;

// Hook state of the child; each child has its own copy.
int64_t writesSeen = 0;
bool killAtNextCall = false;
constexpr uint64_t kSectorBytes = 512;

void PrintWrites() { std::printf("writes %lld\n", static_cast<long long>(writesSeen)); }

}  // namespace

unsigned TrialSeed() {
  const char* given = std::getenv("TRZ_CRASH_SEED");
  const unsigned seed = given != nullptr && *given != '\0'
                            ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                            : std::random_device{}();
  std::printf("crash trials: seed %u (replay with TRZ_CRASH_SEED=%u)\n", seed, seed);
  // The trials fork their stations: nothing buffered may be written twice.
  std::fflush(stdout);
  return seed;
}

void CountWrites() {
  platform::SetFaultHook([](FileOp op, int, uint64_t, size_t&) {
    if (op == FileOp::kWrite) ++writesSeen;
    return 0;
  });
  platform::RegisterExitHandler(PrintWrites);
}

int64_t WritesOf(const ChildResult& result) {
  long long writes = 0;
  if (std::sscanf(result.Stdout.c_str(), "writes %lld", &writes) != 1) return 0;
  return writes;
}

void KillAtWrite(int64_t atWrite, bool tear) {
  platform::SetFaultHook([atWrite, tear](FileOp op, int, uint64_t position, size_t& count) {
    if (killAtNextCall) raise(SIGKILL);
    if (op != FileOp::kWrite || ++writesSeen < atWrite) return 0;
    // A disk writes a 512-byte sector whole or not at all: a write that lies in one sector (a
    // journal's tag among them) is not torn, the kill comes before it.
    const bool inOneSector = position / kSectorBytes == (position + count - 1) / kSectorBytes;
    if (tear && count > 1 && !inOneSector) {
      count /= 2;
      killAtNextCall = true;
      return 0;
    }
    raise(SIGKILL);
    return 0;
  });
}

}  // namespace test_support
