// Fuzz target: The contents of "MAKETARR.DAT", read as the configuration record.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Report(fuzz::ConfigFileEntry(data, size));
  return 0;
}
