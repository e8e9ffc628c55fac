// Fuzz target: A damaged database: data, index and dialog file bytes, checked, opened, walked,
// added to.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Report(fuzz::DatabaseEntry(data, size));
  return 0;
}
