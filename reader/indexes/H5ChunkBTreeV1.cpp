#include "reader/indexes/H5ChunkBTreeV1.h"

#include <cstring>
#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/indexes/H5BTreeV1Node.h"

namespace {

// Keys of a chunk node, interleaved with the child addresses: each key is
// the chunk size, the filter mask and the offsets, then the child follows.
constexpr uint64_t kNodeKeys = 24;
constexpr uint64_t kKeyChunkSize = 0;
constexpr uint64_t kKeyOffsets = 8;
constexpr uint64_t kCoordinateSize = 8;
constexpr uint64_t kKeyFixedBytes = 16;
// A chunk B-tree deeper than this is taken as damaged.
constexpr unsigned kMaxBTreeLevel = 64;

std::string decimal(uint64_t value) {
  return std::to_string(value);
}

// The chunk's offsets in the dataset, without the element's offset at the end.
[[noreturn]] void chunkNotFound(const std::vector<uint64_t>& key) {
  std::string offsets;
  for (uint64_t c = 0; c + 1 < key.size(); ++c) offsets += (c == 0 ? "" : ",") + decimal(key[c]);
  throw NotFound("chunk at " + offsets + " not found in version-1 B-tree");
}

}  // namespace

H5ChunkBTreeV1::H5ChunkBTreeV1(const H5Mapping& file, uint64_t rootAddress)
    : file(file), rootAddress(rootAddress) {}

H5ChunkBTreeV1::Chunk H5ChunkBTreeV1::find(const std::vector<uint64_t>& key) const {
  const uint64_t k = key.size();
  const uint64_t stride = kCoordinateSize * k + kKeyFixedBytes;
  auto keyView = [&](const H5BTreeV1Node& node, uint64_t i) {
    return node.viewAt(kNodeKeys + i * stride, "version-1 B-tree chunk key");
  };
  H5BTreeV1Node node(file, rootAddress);
  unsigned level = node.nodeLevel();
  if (level > kMaxBTreeLevel) {
    throw Damaged("damaged data: chunk B-tree at position " + decimal(node.getOffset()) +
                  " claims level " + decimal(level));
  }
  while (level != 0) {
    // The child under the last key that does not lie above `key`.
    uint64_t n = node.entriesUsed();
    if (n == 0) chunkNotFound(key);
    bool chosen = false;
    uint64_t child = 0;
    for (uint64_t i = n; i-- > 0 && !chosen;) {
      H5Object nodeKey = keyView(node, i);
      bool smaller = false;
      for (uint64_t c = k; c-- > 0;) {
        uint64_t stored = nodeKey.read<uint64_t>(kKeyOffsets + kCoordinateSize * c);
        if (key[c] != stored) {
          smaller = key[c] < stored;
          break;
        }
      }
      if (!smaller) {
        chosen = true;
        child = nodeKey.read<uint64_t>(kKeyOffsets + kCoordinateSize * k);
      }
    }
    if (!chosen) chunkNotFound(key);
    H5BTreeV1Node next(file, child);
    if (next.nodeLevel() + 1u != level) {
      throw Damaged("damaged data: chunk B-tree node at position " + decimal(next.getOffset()) +
                    " has level " + decimal(next.nodeLevel()) + " below a node of level " +
                    decimal(level));
    }
    node = next;
    level = node.nodeLevel();
  }
  uint64_t n = node.entriesUsed();
  for (uint64_t i = 0; i < n; ++i) {
    H5Object nodeKey = keyView(node, i);
    const char* stored = nodeKey.bytesAt(kKeyOffsets, kCoordinateSize * k);
    bool equal = true;
    for (uint64_t c = 0; c < k && equal; ++c) {
      uint64_t coordinate;
      std::memcpy(&coordinate, stored + kCoordinateSize * c, sizeof coordinate);
      equal = coordinate == key[c];
    }
    if (equal) {
      return Chunk{nodeKey.read<uint64_t>(kKeyOffsets + kCoordinateSize * k),
                   nodeKey.read<uint32_t>(kKeyChunkSize)};
    }
  }
  chunkNotFound(key);
}
