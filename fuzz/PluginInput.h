// One input of fuzz_plugin: a master file and the data files beside it, run
// through the host's whole sequence of entry-point calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The input is the master file's bytes, then for each data file the file
// marker, its name, a newline and its bytes. Every outcome the entry points
// report through their flag is accepted; a crash, a sanitizer report, a hang
// or a leak is a finding.
void runPluginInput(const uint8_t* data, size_t size);

}  // namespace fuzz
