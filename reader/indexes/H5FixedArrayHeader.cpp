/*
 * Checks the header of a chunk index and answers lookups by chunk index. Both constructors run
 * parse(), which sets the entry format that dataBlock() later hands on; the other fields are read
 * from the file bytes at each call. A lookup that reaches the data block builds it anew, so the
 * block's own signature and checksum checks run again each time.
 */
#include "reader/indexes/H5FixedArrayHeader.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/checksum/MetadataChecksum.h"

namespace h5toxds {

namespace {

constexpr uint64_t kSignature = 0;
constexpr const char* kSignatureText = "FAHD";
constexpr uint64_t kSignatureSize = 4;
constexpr uint64_t kVersion = 4;
constexpr uint8_t kKnownVersion = 0;
constexpr uint64_t kClientId = 5;
constexpr uint64_t kEntrySize = 6;
constexpr uint64_t kPageBits = 7;
// The number of entries (a length), then the data block's address, then
// the checksum.
constexpr uint64_t kNumberOfEntries = 8;
uint64_t dataBlockAddressPosition(const H5Object& header) {
  // With 8-byte lengths the address is at 8 + 8 = 16; if addresses have 8 bytes too, the checksum
  // covers the first 24 bytes.
  return kNumberOfEntries + header.lengthSize();
}

// Entries per page are 2^(page bits), a 64-bit count.
constexpr uint8_t kMaxPageBits = 63;

}  // namespace

H5FixedArrayHeader::H5FixedArrayHeader(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "fixed array header") {
  parse();
}

H5FixedArrayHeader::H5FixedArrayHeader(const H5Object& view) : H5Object(view) {
  setStructureName("fixed array header");
  parse();
}

void H5FixedArrayHeader::parse() {
  if (readString(kSignature, kSignatureSize) != kSignatureText) {
    throw Damaged(damagedAt("no fixed array header", offset()));
  }
  verifyMetadataChecksum(*this, 0, dataBlockAddressPosition(*this) + addressSize(),
                         "fixed array header");
  const uint8_t version = read<uint8_t>(kVersion);
  if (version != kKnownVersion) {
    throw Unsupported("fixed array header at position " + std::to_string(offset()) + ": version " +
                      std::to_string(version) + " not supported.");
  }
  const uint8_t bits = pageBits();
  // dataBlock() shifts a 64-bit 1 by this count, and a shift by 64 or more is undefined. Page bits
  // of 10 give 1024 entries per page.
  if (bits > kMaxPageBits) {
    throw Unsupported("fixed array: page bits " + std::to_string(bits) + " not supported.");
  }
  format = H5ChunkArrayEntry(clientId(), entrySize(), offset(), addressSize());
}

uint8_t H5FixedArrayHeader::clientId() const {
  return read<uint8_t>(kClientId);
}

uint8_t H5FixedArrayHeader::entrySize() const {
  return read<uint8_t>(kEntrySize);
}

uint8_t H5FixedArrayHeader::pageBits() const {
  return read<uint8_t>(kPageBits);
}

uint64_t H5FixedArrayHeader::numberOfEntries() const {
  return readLength(kNumberOfEntries);
}

uint64_t H5FixedArrayHeader::dataBlockAddress() const {
  return readAddress(dataBlockAddressPosition(*this));
}

H5FixedArrayDataBlock H5FixedArrayHeader::dataBlock() const {
  return H5FixedArrayDataBlock(fileBytes(), dataBlockAddress(), format, numberOfEntries(),
                               uint64_t{1} << pageBits());
}

H5ChunkEntry H5FixedArrayHeader::entry(uint64_t index) const {
  // Comes before the address test, so that an index out of range is Damaged even when no data
  // block was created, instead of passing for an unallocated chunk.
  if (index >= numberOfEntries()) {
    throw Damaged("fixed array: index " + std::to_string(index) + " outside the " +
                  std::to_string(numberOfEntries()) + " entries.");
  }
  if (dataBlockAddress() == kUndefinedAddress) return H5ChunkEntry{};
  return dataBlock().entry(index);
}

}  // namespace h5toxds
