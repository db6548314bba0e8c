// printf-style source names of a virtual dataset mapping whose virtual
// selection is unlimited over a limited source selection: "%b" stands for the
// block number (decimal, no padding) and "%%" for a literal "%"; libhdf5
// knows no other specifier.
#pragma once

#include <cstdint>
#include <string>

namespace h5toxds {

// Whether `name` holds a "%b".  Any other "%" than "%b" or "%%" is
// Unsupported, as for expandBlockNumber.
bool hasBlockNumber(const std::string& name);

// `name` with every "%b" replaced by `block` and every "%%" by "%".
std::string expandBlockNumber(const std::string& name, uint64_t block);

}  // namespace h5toxds
