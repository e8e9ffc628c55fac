// Fuzz target: The contents of "FILEAREA.DAT", loaded into the area table.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Report(fuzz::AreaFileEntry(data, size));
  return 0;
}
