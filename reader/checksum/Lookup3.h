// The lookup3 hash (the "hashlittle" form) that HDF5 uses for link-name
// hashes in dense group storage and for metadata checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace h5toxds {

// Hash of `length` bytes at `data`, started from `initval`. The bytes are
// taken one at a time and assembled as little-endian words, so the result
// depends neither on the host's byte order nor on the alignment of `data`.
uint32_t lookup3Hash(const void* data, size_t length, uint32_t initval);

// The same hash over the bytes of `s` (without a terminating zero). Link
// names are hashed with `initval` 0.
uint32_t lookup3Hash(const std::string& s, uint32_t initval);

}  // namespace h5toxds
