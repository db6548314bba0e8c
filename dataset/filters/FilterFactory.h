// The decoder for each filter of a pipeline, chosen by filter id in one
// place; every filter without a decoder here is refused.
#pragma once

#include <memory>

#include "dataset/filters/ChunkFilter.h"
#include "reader/objects/FilterDescription.h"

namespace h5toxds {

// The decoder of `filter`, set up from its client data. Raises Unsupported
// "filter 4 (szip) not supported" for a filter not decoded here (N-bit,
// szip, ...) and the constructors' errors for client data they refuse.
std::unique_ptr<ChunkFilter> makeChunkFilter(const FilterDescription& filter);

}  // namespace h5toxds
