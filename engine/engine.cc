/*
 * Builds and tears down the ring of page buffers, and keeps the linked list of open keyed files.
 * StartEngine chains buffers one by one, closes the chain into a ring and only then publishes it
 * with its lookup table in the shared engine state; StopEngine undoes that and does nothing when
 * no ring exists. The list is separate from the pool: registering appends a node, unregistering
 * unlinks it, and neither touches the file itself.
 */
#include "engine/engine.h"

#include <new>

#include "engine/status.h"
#include "platform/heap.h"

namespace engine {

namespace {

// A page buffer costs 2451 bytes of the heap, as on the board's machine, whatever the size of the
// C++ object that holds it.
PageBuffer* AllocatePageBuffer() {
  if (!platform::HeapCharge(kPageBufferBytes)) return nullptr;
  return new PageBuffer();
}

void ReleasePageBuffer(PageBuffer* buffer) {
  delete buffer;
  platform::HeapUncharge(kPageBufferBytes);
}

}  // namespace

int16_t StartEngine(int32_t reserve) {
  ClearStatus();
  int16_t count = 0;
  PageBuffer* first = nullptr;
  PageBuffer* last = nullptr;
  // Total free heap guards the reserve, while the largest block shows that one buffer fits in one
  // piece. With a reserve of 10000, the loop stops once less than 12451 bytes are free.
  while (count < kMaxPageBuffers &&
         platform::HeapFree() >= static_cast<int64_t>(reserve) + kPageBufferBytes &&
         MemoryAvailable(kPageBufferBytes)) {
    PageBuffer* buffer = AllocatePageBuffer();
    if (buffer == nullptr) break;
    ++count;
    buffer->Prev = last;
    if (last != nullptr) last->Next = buffer;
    if (first == nullptr) first = buffer;
    last = buffer;
  }
  // The lookup table is host bookkeeping of the buffers, like the size of their C++ objects: it
  // is not counted against the heap of the board's memory plan.
  const uint32_t tableSize = PageTableSize(count);
  PageBuffer** table =
      count < kMinPageBuffers ? nullptr : new (std::nothrow) PageBuffer*[tableSize]();
  // Too few buffers and a failed table allocation both end here, before any shared state is set.
  // The count returned can still be above zero, so callers must check the status.
  if (table == nullptr) {
    while (last != nullptr) {
      PageBuffer* previous = last->Prev;
      ReleasePageBuffer(last);
      last = previous;
    }
    Fail(kTooFewPageBuffers);
    return count;
  }
  first->Prev = last;
  last->Next = first;
  PageRing = first;
  PageCount = count;
  PageTable = table;
  PageTableMask = tableSize - 1;
  MarkedPages = nullptr;
  MarkedPageCount = 0;
  return count;
}

void StopEngine() {
  ClearStatus();
  if (PageRing == nullptr) return;
  // Starting after the head frees the head last, so PageRing stays a valid end mark; a ring of one
  // ends at once.
  PageBuffer* buffer = PageRing->Next;
  for (;;) {
    PageBuffer* next = buffer->Next;
    const bool last = buffer == PageRing;
    ReleasePageBuffer(buffer);
    if (last) break;
    buffer = next;
  }
  PageRing = nullptr;
  PageCount = 0;
  delete[] PageTable;
  PageTable = nullptr;
  PageTableMask = 0;
  MarkedPages = nullptr;
  MarkedPageCount = 0;
}

void SetCommitOnFirstChange(bool on) { CommitOnFirstChange = on; }

bool MemoryAvailable(int32_t size) { return platform::HeapLargestBlock() >= size; }

bool RegisterOpenFile(KeyedFile& file) {
  ClearStatus();
  if (!MemoryAvailable(8)) return Fail(kOpenNoHandleMemory);
  OpenFileNode* node = platform::HeapNew<OpenFileNode>();
  if (node == nullptr) return Fail(kOpenNoHandleMemory);
  node->File = &file;
  // Following the links rather than the nodes lets an empty list take the same path.
  OpenFileNode** tail = &OpenFiles;
  while (*tail != nullptr) tail = &(*tail)->Next;
  *tail = node;
  return true;
}

void UnregisterOpenFile(KeyedFile& file) {
  ClearStatus();
  for (OpenFileNode** link = &OpenFiles; *link != nullptr; link = &(*link)->Next) {
    if ((*link)->File == &file) {
      OpenFileNode* node = *link;
      *link = node->Next;
      platform::HeapDelete(node);
      return;
    }
  }
}

bool IsOpen(const KeyedFile* file) {
  if (file == nullptr) return false;
  for (OpenFileNode* node = OpenFiles; node != nullptr; node = node->Next) {
    if (node->File == file) return true;
  }
  return false;
}

}  // namespace engine
