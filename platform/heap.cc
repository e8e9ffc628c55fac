#include "platform/heap.h"

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

int64_t BudgetFromEnvironment() {
  const char* text = std::getenv("TRZINT_HEAP_BYTES");
  if (text == nullptr || *text == '\0') return kDefaultHeapBytes;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) return kDefaultHeapBytes;
  return value;
}

int64_t budget = -1;
int64_t inUse = 0;

int64_t Budget() {
  if (budget < 0) budget = BudgetFromEnvironment();
  return budget;
}

}  // namespace

void SetHeapBudget(int64_t bytes) {
  budget = bytes;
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
