#include "platform/heap.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace platform {
namespace {

// The budget TRZINT_HEAP_BYTES sets; nothing when it is not set, and -1 when it is no count.
int64_t BudgetSetting() {
  const char* text = std::getenv(kHeapSetting);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || *text == '+' || *text == ' ') return -1;
  return value;
}

int64_t BudgetFromEnvironment() {
  const char* text = std::getenv(kHeapSetting);
  if (text == nullptr || *text == '\0') return kDefaultHeapBytes;
  const int64_t value = BudgetSetting();
  return value < 0 ? kDefaultHeapBytes : value;
}

// Free memory is reported as a 32-bit signed count, as the importer hands it on ("free minus the
// reserve"); a larger budget is held at the largest such count.
constexpr int64_t kLargestBudget = std::numeric_limits<int32_t>::max();

int64_t Limited(int64_t bytes) { return bytes > kLargestBudget ? kLargestBudget : bytes; }

int64_t budget = -1;
int64_t inUse = 0;

int64_t Budget() {
  if (budget < 0) budget = Limited(BudgetFromEnvironment());
  return budget;
}

}  // namespace

std::string HeapSettingProblem() {
  if (BudgetSetting() >= 0) return {};
  return std::string(kHeapSetting) +
         " must be a count of bytes (a whole number, 0 or more): " + std::getenv(kHeapSetting);
}

void SetHeapBudget(int64_t bytes) {
  budget = Limited(bytes < 0 ? 0 : bytes);
  inUse = 0;
}

int64_t HeapFree() { return Budget() - inUse; }
int64_t HeapLargestBlock() { return HeapFree(); }
int64_t HeapInUse() { return inUse; }

void* HeapAllocate(size_t bytes) {
  if (static_cast<int64_t>(bytes) > HeapFree()) return nullptr;
  void* block = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (block == nullptr) std::abort();  // the host itself is out of memory
  inUse += static_cast<int64_t>(bytes);
  return block;
}

bool HeapCharge(int64_t bytes) {
  if (bytes > HeapFree()) return false;
  inUse += bytes;
  return true;
}

void HeapUncharge(int64_t bytes) { inUse -= bytes; }

void HeapRelease(void* block, size_t bytes) {
  if (block == nullptr) return;
  std::free(block);
  inUse -= static_cast<int64_t>(bytes);
}

}  // namespace platform
