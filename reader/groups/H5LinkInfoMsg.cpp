/*
 * Finds links in dense group storage by following a chain of addresses. The message gives the name
 * index and the heap, the index yields the file addresses of matching records, and each record's
 * heap ID leads to a link message in the heap. Lookup by name and the full listing share
 * linkOfRecord for that last step. In both, the heap is opened only once there is a record to
 * read, so an empty index never needs a usable heap address.
 */
#include "reader/groups/H5LinkInfoMsg.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/heaps/H5FractalHeap.h"
#include "reader/heaps/JenkinsLookup3.h"
#include "reader/indexes/H5BTreeVersion2.h"

namespace h5toxds {

namespace {

// The version byte at 0 is not read.
constexpr uint64_t kFlags = 1;
constexpr uint8_t kFlagMaximumCreationIndex = 0x01;
constexpr uint64_t kAddresses = 2;
constexpr uint64_t kMaximumCreationIndexSize = 8;

// Link-name record of the name index (record type 5): a 4-byte hash, then the
// heap ID: one byte of version and type, the heap offset in the heap's block
// offset size, then the object's length (not read).
constexpr uint64_t kRecordHash = 0;
constexpr uint64_t kRecordHeapIdFlags = 4;
constexpr uint64_t kRecordHeapOffset = 5;
// Heap ID's first byte: version (bits 6-7) and type (bits 4-5); only managed
// objects (type 0) are read.
constexpr uint8_t kHeapIdVersionMask = 0xc0;
constexpr uint8_t kHeapIdTypeMask = 0x30;

// The link that the name-index record at `address` names in `heap`.
H5LinkMsg linkOfRecord(const H5Mapping& file, uint64_t address, const H5FractalHeap& heap) {
  const H5Object record(file, address, "link name record");
  const uint8_t flags = record.read<uint8_t>(kRecordHeapIdFlags);
  // The version is tested before the type because the layout read below belongs to version 0. A
  // first byte of 0x40 is refused here as version 1, while 0x10 passes and is then refused as type
  // 1.
  if ((flags & kHeapIdVersionMask) != 0) {
    throw Unsupported("link in dense link storage named by a heap ID of version " +
                      std::to_string(flags >> 6) + " not supported.");
  }
  const uint8_t type = (flags & kHeapIdTypeMask) >> 4;
  if (type != 0) {
    throw Unsupported(std::string("link stored as a ") + (type == 1 ? "huge" : "tiny") +
                      " heap object (heap ID type " + std::to_string(type) +
                      ") in dense link storage: only managed objects are read");
  }
  // The stored offset is a position in the heap's own space, not a file address, so the heap has
  // to translate it. Its width varies by heap: with a block offset size of 4 it fills record bytes
  // 5 to 8.
  return H5LinkMsg(
      heap.getHeapObject(record.readIntegerAt(kRecordHeapOffset, heap.getBlockOffsetSize())));
}

}  // namespace

H5LinkInfoMsg::H5LinkInfoMsg(const H5Mapping& file, uint64_t address)
    : H5Object(file, address, "link info message") {}

H5LinkInfoMsg::H5LinkInfoMsg(const H5Object& view) : H5Object(view) {
  setStructureName("link info message");
}

uint8_t H5LinkInfoMsg::getFlags() const {
  return read<uint8_t>(kFlags);
}

bool H5LinkInfoMsg::existsMaximumCreationIndex() const {
  return (getFlags() & kFlagMaximumCreationIndex) != 0;
}

// The optional creation index sits in front of both addresses, so its flag moves them together:
// the heap address starts at byte 2, or at byte 10 when the index is stored.
uint64_t H5LinkInfoMsg::getFractalHeapAddress() const {
  return read<uint64_t>(kAddresses +
                        (existsMaximumCreationIndex() ? kMaximumCreationIndexSize : 0));
}

uint64_t H5LinkInfoMsg::getBTreeAddress() const {
  return read<uint64_t>(kAddresses + kAddressSize +
                        (existsMaximumCreationIndex() ? kMaximumCreationIndexSize : 0));
}

std::vector<H5LinkMsg> H5LinkInfoMsg::linksOfHash(const std::string& name) const {
  std::vector<H5LinkMsg> links;
  const uint64_t treeAddress = getBTreeAddress();
  if (treeAddress == kUndefinedAddress) return links;
  const H5BTreeVersion2 nameIndex(mapping(), treeAddress);
  // The hash must be computed with initial value 0 to equal the stored ones. Equal hashes do not
  // prove equal names, so callers still compare names.
  const std::vector<uint64_t> records =
      nameIndex.getRecordAddressesByHash(JenkinsLookup3Checksum(name, 0), kRecordHash);
  if (records.empty()) return links;
  const H5FractalHeap heap(mapping(), getFractalHeapAddress());
  // Every candidate is decoded before any name is compared, so a record that linkOfRecord refuses
  // raises its error even when another candidate is the wanted link.
  for (uint64_t address : records) links.push_back(linkOfRecord(mapping(), address, heap));
  return links;
}

std::optional<H5LinkMsg> H5LinkInfoMsg::findLinkMessage(const std::string& name) const {
  for (H5LinkMsg& link : linksOfHash(name)) {
    if (link.linkName() == name) return link;
  }
  return std::nullopt;
}

H5LinkMsg H5LinkInfoMsg::getLinkMessage(const std::string& name) const {
  // linksOfHash returns an empty list both without an index and without a matching hash, so the
  // address is tested here first to keep the two messages apart.
  if (getBTreeAddress() == kUndefinedAddress) throw NotFound("Invalid address");
  std::vector<H5LinkMsg> links = linksOfHash(name);
  if (links.empty()) throw NotFound("hash not found");
  for (H5LinkMsg& link : links) {
    if (link.linkName() == name) return link;
  }
  throw NotFound("item not found");
}

H5LinkMsg H5LinkInfoMsg::getLinkMessage(const H5Mapping& file, const std::string& name) const {
  return H5LinkInfoMsg(file, offset).getLinkMessage(name);
}

std::vector<H5LinkMsg> H5LinkInfoMsg::allLinkMessages() const {
  std::vector<H5LinkMsg> links;
  const uint64_t treeAddress = getBTreeAddress();
  if (treeAddress == kUndefinedAddress) return links;
  const H5BTreeVersion2 nameIndex(mapping(), treeAddress);
  // The count comes from the file and is bounded before reserve uses it, so a damaged value cannot
  // request huge memory. Dividing the file size avoids the overflow that count times record size
  // could cause: 1000 bytes with 11-byte records allow at most 90.
  const uint64_t count = nameIndex.getNumberOfRecords();
  // Every record takes its own bytes of the file.
  if (count > getFileSize() / nameIndex.getRecordSize()) {
    throw Damaged(damagedAt("name index", treeAddress) + " claims " + std::to_string(count) +
                  " records, more than the file holds");
  }
  if (count == 0) return links;
  const H5FractalHeap heap(mapping(), getFractalHeapAddress());
  // The root node is fetched once and passed to every lookup by position.
  const H5BTreeVersion2::Node root = nameIndex.getRootNode();
  links.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    links.push_back(
        linkOfRecord(mapping(), nameIndex.getRecordAddressWithinInternalNode(i, root), heap));
  }
  return links;
}

}  // namespace h5toxds
