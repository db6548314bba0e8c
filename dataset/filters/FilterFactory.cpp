/*
 * Maps the filter id of a pipeline entry to a new decoder object and hands its ownership to the
 * caller. Decoders that need client data get it in their constructor, the others are built without
 * it, and an id with no case ends in Unsupported.
 */
#include "dataset/filters/FilterFactory.h"

#include "dataset/filters/BitshuffleFilter.h"
#include "dataset/filters/DeflateFilter.h"
#include "dataset/filters/FilterId.h"
#include "dataset/filters/Fletcher32Filter.h"
#include "dataset/filters/Lz4Filter.h"
#include "dataset/filters/LzfFilter.h"
#include "dataset/filters/NbitFilter.h"
#include "dataset/filters/ScaleOffsetFilter.h"
#include "dataset/filters/ShuffleFilter.h"
#include "dataset/filters/ZstdFilter.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

std::unique_ptr<ChunkFilter> makeChunkFilter(const FilterDescription& filter) {
  switch (filter.id) {
    case FilterId::kDeflate:
      return std::make_unique<DeflateFilter>();
    case FilterId::kShuffle:
      return std::make_unique<ShuffleFilter>(filter.clientData);
    case FilterId::kFletcher32:
      return std::make_unique<Fletcher32Filter>();
    case FilterId::kNbit:
      return std::make_unique<NbitFilter>(filter.clientData);
    case FilterId::kScaleOffset:
      return std::make_unique<ScaleOffsetFilter>(filter.clientData);
    case FilterId::kLzf:
      return std::make_unique<LzfFilter>();
    case FilterId::kLz4:
      return std::make_unique<Lz4Filter>();
    case FilterId::kBitshuffle:
      return std::make_unique<BitshuffleFilter>(filter.clientData);
    case FilterId::kZstd:
      return std::make_unique<ZstdFilter>();
    default:
      // The stored name is the label's fallback when the id is not in the name table. A new
      // decoder needs its own case above, or its chunks end here.
      throw Unsupported(filterLabel(filter.id, filter.name) + " not supported");
  }
}

}  // namespace h5toxds
