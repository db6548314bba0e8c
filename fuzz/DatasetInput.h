// One input of fuzz_dataset: the bytes as an HDF5 file, in which a handful of
// fixed paths and the paths listed after the bytes are opened as datasets and
// read whole and chunk by chunk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Every exception of the reader is an accepted outcome; anything else (a
// crash, a sanitizer report, a hang, a leak) is a finding.
void runDatasetInput(const uint8_t* data, size_t size);

}  // namespace fuzz
