#include "reader/indexes/H5ChunkBTreeV1.h"

#include <string>

#include "reader/bytes/NumberText.h"
#include "reader/bytes/ReaderError.h"
#include "reader/indexes/H5BTreeV1Node.h"

namespace h5toxds {

namespace {

// Keys of a chunk node, interleaved with the child addresses: each key is
// the chunk size, the filter mask and the offsets (8 bytes each whatever
// the file's sizes), then the child address follows.
constexpr uint64_t kKeyChunkSize = 0;
constexpr uint64_t kKeyFilterMask = 4;
constexpr uint64_t kKeyOffsets = 8;
constexpr uint64_t kCoordinateSize = 8;
constexpr uint8_t kChunkNodeType = 1;

// Order of the offsets in `nodeKey` against `key`: below 0 when the key in
// the node comes first, 0 when equal, above 0 when `key` comes first.
int compare(const H5Object& nodeKey, const std::vector<uint64_t>& key) {
  for (uint64_t c = 0; c < key.size(); ++c) {
    const uint64_t stored = nodeKey.read<uint64_t>(kKeyOffsets + kCoordinateSize * c);
    if (stored != key[c]) return stored < key[c] ? -1 : 1;
  }
  return 0;
}

}  // namespace

H5ChunkBTreeV1::H5ChunkBTreeV1(const H5Bytes& bytes, uint64_t root)
    : file(bytes), rootAddress(root) {}

H5ChunkEntry H5ChunkBTreeV1::find(const std::vector<uint64_t>& key) const {
  const uint64_t k = key.size();
  H5BTreeV1Node node(file, rootAddress);
  const uint64_t stride = kCoordinateSize * k + kKeyOffsets + node.addressSize();
  const uint64_t firstKey = node.firstKey();
  auto keyView = [&](const H5BTreeV1Node& at, uint64_t i) {
    return at.viewAt(firstKey + i * stride, "version-1 B-tree chunk key");
  };
  auto child = [&](const H5Object& nodeKey) {
    return nodeKey.readAddress(kKeyOffsets + kCoordinateSize * k);
  };
  auto checkType = [](const H5BTreeV1Node& at) {
    if (at.nodeType() != kChunkNodeType) {
      throw Damaged(damagedAt("version-1 B-tree node", at.offset()) + " of type " +
                    decimal(at.nodeType()) + " in a chunk index");
    }
  };
  checkType(node);
  unsigned level = node.nodeLevel();
  if (level > kMaxTreeLevel) {
    throw Damaged(damagedAt("chunk B-tree", node.offset()) + " claims level " + decimal(level));
  }
  while (level != 0) {
    // The child under the last key that does not lie above `key`.
    const uint64_t n = node.entriesUsed();
    uint64_t i = n;
    while (i > 0 && compare(keyView(node, i - 1), key) > 0) --i;
    if (i == 0) return H5ChunkEntry{};
    H5BTreeV1Node next(file, child(keyView(node, i - 1)));
    checkType(next);
    if (next.nodeLevel() + 1u != level) {
      throw Damaged(damagedAt("chunk B-tree node", next.offset()) + " has level " +
                    decimal(next.nodeLevel()) + " below a node of level " + decimal(level));
    }
    node = next;
    level = node.nodeLevel();
  }
  // Key n of a leaf only bounds the last chunk; it describes none.
  const uint64_t n = node.entriesUsed();
  for (uint64_t i = 0; i < n; ++i) {
    const H5Object nodeKey = keyView(node, i);
    const int order = compare(nodeKey, key);
    if (order > 0) break;
    if (order == 0) {
      H5ChunkEntry entry;
      entry.address = child(nodeKey);
      entry.size = nodeKey.read<uint32_t>(kKeyChunkSize);
      entry.filterMask = nodeKey.read<uint32_t>(kKeyFilterMask);
      return entry;
    }
  }
  return H5ChunkEntry{};
}

}  // namespace h5toxds
