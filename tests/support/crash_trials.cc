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

constexpr uint64_t kSectorBytes = 512;

// Hook state of the child; each child has its own copy.
int64_t writesSeen = 0;
bool killAtNextCall = false;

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
    // Torn where a disk tears a write: between its 512-byte sectors, never inside one.
    const uint64_t half = position + count / 2;
    const uint64_t cut = half - half % kSectorBytes;
    if (tear && cut > position) {
      count = static_cast<size_t>(cut - position);
      killAtNextCall = true;
      return 0;
    }
    raise(SIGKILL);
    return 0;
  });
}

}  // namespace test_support
