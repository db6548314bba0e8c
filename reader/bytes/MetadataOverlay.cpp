/*
 * Keeps replacement byte ranges sorted by address and free of overlap, so the ends of the entries
 * ascend as their starts do and patch can binary-search on the ends.
 */
#include "reader/bytes/MetadataOverlay.h"

#include <algorithm>
#include <cstring>

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

void MetadataOverlay::add(uint64_t address, std::string bytes) {
  // Compared by subtraction because address + bytes.size() could wrap; past this check the sums
  // below cannot.
  if (bytes.size() > ~uint64_t{0} - address) {
    throw Damaged("damaged data: cached metadata of " + std::to_string(bytes.size()) +
                  " bytes at position " + std::to_string(address) + " reaches past any file");
  }
  auto at = std::lower_bound(entries.begin(), entries.end(), address,
                             [](const Entry& entry, uint64_t a) { return entry.address < a; });
  // Only the two neighbours can overlap in a sorted, disjoint list. With 8 bytes held at 100,
  // adding at 104 is refused (108 > 104), adding at 108 merely touches.
  const bool meetsNext = at != entries.end() && at->address < address + bytes.size();
  const bool meetsPrevious =
      at != entries.begin() && std::prev(at)->address + std::prev(at)->bytes.size() > address;
  if (meetsNext || meetsPrevious) {
    throw Damaged(damagedAt("cached metadata", address) +
                  " overlaps another entry of the cache image");
  }
  entries.insert(at, Entry{address, std::move(bytes)});
}

void MetadataOverlay::patch(uint64_t begin, uint64_t length, char* bytes) const {
  const uint64_t end = begin + length;
  // The first entry that ends after `begin`, then all that start before `end`.
  auto at = std::lower_bound(
      entries.begin(), entries.end(), begin,
      [](const Entry& entry, uint64_t b) { return entry.address + entry.bytes.size() <= b; });
  for (; at != entries.end() && at->address < end; ++at) {
    // Reading 10 bytes at 100 over an 8-byte entry at 96 copies 4 bytes, from the entry's byte 4
    // to the buffer's byte 0.
    const uint64_t from = std::max(begin, at->address);
    const uint64_t to = std::min(end, at->address + at->bytes.size());
    std::memcpy(bytes + (from - begin), at->bytes.data() + (from - at->address), to - from);
  }
}

}  // namespace h5toxds
