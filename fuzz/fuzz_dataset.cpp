// libFuzzer entry of the dataset reader.
#include <cstddef>
#include <cstdint>

#include "fuzz/DatasetInput.h"
#include "fuzz/ScratchDir.h"

// Runs once before the first input; QuietStreams instances silence nothing until enable has opened
// the descriptors.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietStreams::enable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::runDatasetInput(data, size);
  return 0;
}
