// The accounting heap. DOS programs ask how much memory is free and how large the largest free
// block is; on Linux an accounting budget answers. Every block the engine and the importer take
// through HeapAllocate is counted against it. The budget is generous by default; TRZINT_HEAP_BYTES
// sets it (tests use this to reach "Not Enough Memory"). There is no fragmentation, so the
// largest free block is the whole remaining budget.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace platform {

inline constexpr int64_t kDefaultHeapBytes = 16 * 1024 * 1024;
inline constexpr const char* kHeapSetting = "TRZINT_HEAP_BYTES";

// The line that refuses a TRZINT_HEAP_BYTES that is set but is no count of bytes (the budget then
// stays the default); empty when the setting is missing or a count.
std::string HeapSettingProblem();

void SetHeapBudget(int64_t bytes);  // also resets the count of bytes in use to 0
int64_t HeapFree();
int64_t HeapLargestBlock();
int64_t HeapInUse();

// A zero-filled block of `bytes`, or nullptr when the budget does not hold it.
void* HeapAllocate(size_t bytes);
void HeapRelease(void* block, size_t bytes);

// Counts `bytes` against the budget for an object the caller allocates itself (false when the
// budget does not hold it), and gives them back.
bool HeapCharge(int64_t bytes);
void HeapUncharge(int64_t bytes);

// Typed forms: a T constructed in a counted block, or nullptr when the budget is exhausted.
template <typename T, typename... Args>
T* HeapNew(Args&&... args) {
  void* block = HeapAllocate(sizeof(T));
  if (block == nullptr) return nullptr;
  return new (block) T(std::forward<Args>(args)...);
}
template <typename T>
void HeapDelete(T* object) {
  if (object == nullptr) return;
  object->~T();
  HeapRelease(object, sizeof(T));
}

}  // namespace platform
