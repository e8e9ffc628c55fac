// Fuzz target: a sound database with patches laid over its data and index file.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Report(fuzz::PatchedDatabaseEntry(data, size));
  return 0;
}
