// libFuzzer entry of the plug-in's four entry points.
#include <cstddef>
#include <cstdint>

#include "fuzz/PluginInput.h"
#include "fuzz/ScratchDir.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietStreams::enable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::runPluginInput(data, size);
  return 0;
}
