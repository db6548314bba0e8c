// printf-style source names of a virtual dataset mapping. Every source file
// and dataset name is a pattern: "%%" stands for a literal "%" in every
// mapping, and "%b" for the block number (decimal, no padding) in a mapping
// whose virtual selection is unlimited over a limited source selection;
// libhdf5 knows no other specifier and refuses the dataset for one (or for
// a trailing "%").
#pragma once

#include <cstdint>
#include <string>

namespace h5toxds {

// Whether `name` holds a "%b".  Any other "%" than "%b" or "%%" is
// Unsupported, as for expandBlockNumber.
bool hasBlockNumber(const std::string& name);

// `name` with every "%b" replaced by `block` and every "%%" by "%".
std::string expandBlockNumber(const std::string& name, uint64_t block);

// The name a mapping without block numbers stands for: every "%%" read as
// "%", as libhdf5 reads every source name. A "%b" is Unsupported here (such
// a name belongs to a mapping of blocks), and so is any other "%".
std::string literalSourceName(const std::string& name);

}  // namespace h5toxds
