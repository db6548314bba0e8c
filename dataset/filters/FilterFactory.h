// The decoder for each filter of a pipeline, chosen by filter id in one
// place. The LZ4 filter (32004) is decoded by dataset/Lz4Decode, outside this
// table; every other filter without a decoder here is refused.
#pragma once

#include <memory>

#include "dataset/filters/ChunkFilter.h"
#include "reader/objects/FilterDescription.h"

// The decoder of `filter`, set up from its client data. Raises Unsupported
// "filter 4 (szip) not supported" for a filter not decoded here (N-bit,
// szip, ...) and the constructors' errors for client data they refuse.
std::unique_ptr<ChunkFilter> makeChunkFilter(const FilterDescription& filter);
