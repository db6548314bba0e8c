/*
 * Decodes a link info message and reads the links it leads to: a name-index record yields a heap
 * ID, the fractal heap turns that ID into the bytes of an object, and H5LinkMsg parses them. Both
 * addresses are read from the message on demand. A lookup by name goes through linksOfHash, which
 * narrows by hash and leaves the name comparison to its callers, while the full listing walks the
 * index by record number. An undefined index address ends either path before the index or the heap
 * is opened.
 */
#include "reader/groups/H5LinkInfoMsg.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/checksum/Lookup3.h"
#include "reader/heaps/H5FractalHeap.h"
#include "reader/indexes/H5BTreeVersion2.h"

namespace h5toxds {

namespace {

// The version byte at 0 is not read.
constexpr uint64_t kFlags = 1;
// When this bit is set, an 8-byte field precedes the two addresses and shifts both.
constexpr uint8_t kFlagMaximumCreationIndex = 0x01;
constexpr uint64_t kAddresses = 2;
constexpr uint64_t kMaximumCreationIndexSize = 8;

// Link-name record of the name index (record type 5): a 4-byte hash, then the
// heap ID of the link in the heap, in the rest of the record.
constexpr uint64_t kRecordHash = 0;
constexpr uint64_t kRecordHeapId = 4;

// Bytes of the heap ID in the records of `nameIndex`: what follows the hash.
uint64_t heapIdSize(const H5BTreeVersion2& nameIndex, uint64_t treeAddress) {
  const uint64_t recordSize = nameIndex.recordSize();
  // A record of exactly 4 bytes is refused too, since its ID would be empty; past this test the
  // subtraction cannot wrap. An 11-byte record leaves a 7-byte ID.
  if (recordSize <= kRecordHeapId) {
    throw Damaged(damagedAt("link name index", treeAddress) + " has records of " +
                  std::to_string(recordSize) + " bytes, too few for a hash and a heap ID");
  }
  return recordSize - kRecordHeapId;
}

// The link that the name-index record at `address` names in `heap`.
H5LinkMsg linkOfRecord(const H5Bytes& file, uint64_t address, uint64_t idSize,
                       const H5FractalHeap& heap) {
  const H5Object id(file, address + kRecordHeapId, "link heap ID");
  const H5HeapObject object = heap.objectOfId(id, idSize, "link");
  // The object's length serves as the body size, so a name or link value that runs past the heap
  // object is Damaged instead of being read from whatever follows it.
  return H5LinkMsg(object.bytes, object.length);
}

}  // namespace

H5LinkInfoMsg::H5LinkInfoMsg(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "link info message") {}

H5LinkInfoMsg::H5LinkInfoMsg(const H5Object& view) : H5Object(view) {
  setStructureName("link info message");
}

uint8_t H5LinkInfoMsg::flags() const {
  return read<uint8_t>(kFlags);
}

bool H5LinkInfoMsg::existsMaximumCreationIndex() const {
  return (flags() & kFlagMaximumCreationIndex) != 0;
}

uint64_t H5LinkInfoMsg::fractalHeapAddress() const {
  return readAddress(kAddresses + (existsMaximumCreationIndex() ? kMaximumCreationIndexSize : 0));
}

uint64_t H5LinkInfoMsg::bTreeAddress() const {
  // With 8-byte addresses this reads at 10, or at 18 when the creation index field is present.
  return readAddress(kAddresses + addressSize() +
                     (existsMaximumCreationIndex() ? kMaximumCreationIndexSize : 0));
}

std::vector<H5LinkMsg> H5LinkInfoMsg::linksOfHash(const std::string& name) const {
  std::vector<H5LinkMsg> links;
  const uint64_t treeAddress = bTreeAddress();
  if (treeAddress == kUndefinedAddress) return links;
  const H5BTreeVersion2 nameIndex(fileBytes(), treeAddress);
  const std::vector<uint64_t> records =
      nameIndex.recordAddressesByHash(lookup3Hash(name, 0), kRecordHash);
  // A hash without records returns here, so a plain miss neither checks the record size nor opens
  // the heap.
  if (records.empty()) return links;
  const uint64_t idSize = heapIdSize(nameIndex, treeAddress);
  const H5FractalHeap heap(fileBytes(), fractalHeapAddress());
  for (uint64_t address : records) {
    links.push_back(linkOfRecord(fileBytes(), address, idSize, heap));
  }
  return links;
}

std::optional<H5LinkMsg> H5LinkInfoMsg::findLinkMessage(const std::string& name) const {
  // Equal hashes do not prove equal names, so each candidate's stored name decides; the first
  // match in record order wins.
  for (H5LinkMsg& link : linksOfHash(name)) {
    if (link.linkName() == name) return link;
  }
  return std::nullopt;
}

std::vector<H5LinkMsg> H5LinkInfoMsg::allLinkMessages() const {
  std::vector<H5LinkMsg> links;
  const uint64_t treeAddress = bTreeAddress();
  if (treeAddress == kUndefinedAddress) return links;
  const H5BTreeVersion2 nameIndex(fileBytes(), treeAddress);
  // The count comes from the file and is bounded before reserve allocates for it: 1,000 bytes of
  // file with 11-byte records allow at most 90.
  const uint64_t count = nameIndex.numberOfRecords();
  // Every record takes its own bytes of the file.
  if (count > fileSize() / nameIndex.recordSize()) {
    throw Damaged(damagedAt("name index", treeAddress) + " claims " + std::to_string(count) +
                  " records, more than the file holds");
  }
  if (count == 0) return links;
  const uint64_t idSize = heapIdSize(nameIndex, treeAddress);
  const H5FractalHeap heap(fileBytes(), fractalHeapAddress());
  // The root is fetched once and serves as the starting point for every record number below.
  const H5BTreeVersion2::Node root = nameIndex.rootNode();
  links.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    links.push_back(linkOfRecord(fileBytes(), nameIndex.recordAddressWithinInternalNode(i, root),
                                 idSize, heap));
  }
  return links;
}

namespace detail {

H5LinkMsg linkMessageOrNotFound(const H5LinkInfoMsg& info, const std::string& name) {
  // Tested first because linksOfHash also returns an empty list for an undefined index, which
  // would otherwise be reported as a missing hash.
  if (info.bTreeAddress() == kUndefinedAddress) throw NotFound("Invalid address");
  std::vector<H5LinkMsg> links = info.linksOfHash(name);
  if (links.empty()) throw NotFound("hash not found");
  for (H5LinkMsg& link : links) {
    if (link.linkName() == name) return link;
  }
  throw NotFound("item not found");
}

}  // namespace detail

}  // namespace h5toxds
