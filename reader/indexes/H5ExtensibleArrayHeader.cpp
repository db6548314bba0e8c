/*
 * Reads the header of an extensible array and finds the entry of a chunk by its linear index.
 * `parse` checks the header and derives the geometry once, and the lookups rely on the limits it
 * enforces for their shifts and subtractions. `entry` then walks from the index block, which may
 * hold the element itself, to a data block, either directly or through a secondary block. An
 * undefined address on the way ends the walk with an unallocated entry.
 */
#include "reader/indexes/H5ExtensibleArrayHeader.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/checksum/MetadataChecksum.h"
#include "reader/indexes/H5ExtensibleArrayDataBlock.h"
#include "reader/indexes/H5ExtensibleArrayIndexBlock.h"
#include "reader/indexes/H5ExtensibleArraySecondaryBlock.h"

namespace h5toxds {

namespace {

constexpr uint64_t kSignature = 0;
constexpr const char* kSignatureText = "EAHD";
constexpr uint64_t kSignatureSize = 4;
constexpr uint64_t kVersion = 4;
constexpr uint8_t kKnownVersion = 0;
constexpr uint64_t kClientId = 5;
constexpr uint64_t kElementSize = 6;
constexpr uint64_t kMaxElementsBits = 7;
constexpr uint64_t kIndexBlockElements = 8;
constexpr uint64_t kDataBlockMinElements = 9;
constexpr uint64_t kSecondaryBlockMinDataPointers = 10;
constexpr uint64_t kMaxDataBlockPageElementsBits = 11;
// Statistics, each a length: secondary blocks created and their size, data
// blocks created and their size, the highest index set (plus one) and the
// elements realized.
constexpr uint64_t kStatistics = 12;
constexpr uint64_t kMaxIndexSetStatistic = 4;
constexpr uint64_t kStatisticsCount = 6;
// The index block address follows the statistics; the checksum follows it.
struct HeaderFields {
  uint64_t maxIndexSet;
  uint64_t indexBlockAddress;
  uint64_t checksumCovers;
};
// Positions depend on the file's widths: with lengths and addresses of 8 bytes, the highest index
// is at 12 + 4 * 8 = 44, the index block address at 12 + 6 * 8 = 60, and the checksum covers 68
// bytes.
HeaderFields headerFields(const H5Object& header) {
  const uint64_t l = header.lengthSize();
  const uint64_t indexBlock = kStatistics + kStatisticsCount * l;
  return HeaderFields{kStatistics + kMaxIndexSetStatistic * l, indexBlock,
                      indexBlock + header.addressSize()};
}

// Element indexes are below 2^(max elements bits); 64 bits would overflow
// the arithmetic of the last super block.
constexpr uint8_t kMaxElementsBitsRead = 63;
constexpr uint8_t kMaxPageBits = 63;
constexpr uint64_t kBitsPerByte = 8;

// Clearing the lowest set bit leaves 0 just for a power of two; 0 itself has to be excluded
// separately.
bool powerOfTwo(uint64_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

uint64_t log2Of(uint64_t powerOfTwoValue) {
  uint64_t bits = 0;
  while (powerOfTwoValue > 1) {
    powerOfTwoValue >>= 1;
    ++bits;
  }
  return bits;
}

}  // namespace

H5ExtensibleArrayHeader::H5ExtensibleArrayHeader(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "extensible array header") {
  parse();
}

// Takes a view already placed on the header and renames it, then makes the same checks as the
// other constructor.
H5ExtensibleArrayHeader::H5ExtensibleArrayHeader(const H5Object& view) : H5Object(view) {
  setStructureName("extensible array header");
  parse();
}

void H5ExtensibleArrayHeader::parse() {
  const std::string where = "extensible array header at position " + std::to_string(offset());
  if (readString(kSignature, kSignatureSize) != kSignatureText) {
    throw Damaged("damaged data: no " + where);
  }
  // The checksum comes before the version and the parameters, so damaged bytes are not taken for
  // an unsupported header.
  verifyMetadataChecksum(*this, 0, headerFields(*this).checksumCovers, "extensible array header");
  const uint8_t version = read<uint8_t>(kVersion);
  if (version != kKnownVersion) {
    throw Unsupported(where + ": version " + std::to_string(version) + " not supported.");
  }
  format = H5ChunkArrayEntry(clientId(), elementSize(), offset(), addressSize());
  const uint8_t bits = maxElementsBits();
  const uint8_t minElements = dataBlockMinElements();
  const uint8_t minPointers = secondaryBlockMinDataPointers();
  const uint8_t pageBits = maxDataBlockPageElementsBits();
  // A data block minimum above 2^bits would make the count of super blocks below wrap or drop to
  // 0.
  if (bits == 0 || !powerOfTwo(minElements) || !powerOfTwo(minPointers) ||
      log2Of(minElements) > bits) {
    throw Damaged("damaged data: " + where + " has creation parameters max bits " +
                  std::to_string(bits) + ", data block min elements " +
                  std::to_string(minElements) + ", secondary block min pointers " +
                  std::to_string(minPointers));
  }
  // Has to precede the loop below: `pageElements` shifts 1 by the page bits, and a shift by 64 or
  // more is undefined.
  if (bits > kMaxElementsBitsRead || pageBits > kMaxPageBits) {
    throw Unsupported(where + ": max bits " + std::to_string(bits) + ", page bits " +
                      std::to_string(pageBits) + " not supported.");
  }
  // With 32 max bits, 16 min elements and 4 min pointers this gives 4 element bits, 1 + 32 - 4 =
  // 29 super blocks, 2 * 2 = 4 direct ones and 2 * 3 = 6 direct data blocks: 1 + 1 + 2 + 2.
  minElementsBits = log2Of(minElements);
  superBlocks = 1 + bits - minElementsBits;
  directSuperBlocks = 2 * log2Of(minPointers);
  directDataBlocks = 2 * (uint64_t{minPointers} - 1);
  // libhdf5 never pages the data blocks that hang off the index block: no
  // bitmap would say which of their pages were written.
  for (uint64_t k = 0; k < directSuperBlocks && k < superBlocks; ++k) {
    // This lets `entry` skip the page test for data blocks it reaches straight from the index
    // block.
    if (superBlock(k).dataBlockElements > pageElements()) {
      throw Unsupported(where + ": paged data blocks under the index block not supported.");
    }
  }
}

// Like the accessors below, it reads the header's bytes at each call; `parse` stores just the
// entry format and the derived geometry.
uint8_t H5ExtensibleArrayHeader::clientId() const {
  return read<uint8_t>(kClientId);
}
uint8_t H5ExtensibleArrayHeader::elementSize() const {
  return read<uint8_t>(kElementSize);
}
uint8_t H5ExtensibleArrayHeader::maxElementsBits() const {
  return read<uint8_t>(kMaxElementsBits);
}
uint8_t H5ExtensibleArrayHeader::numberOfIndexBlockElements() const {
  return read<uint8_t>(kIndexBlockElements);
}
uint8_t H5ExtensibleArrayHeader::dataBlockMinElements() const {
  return read<uint8_t>(kDataBlockMinElements);
}
uint8_t H5ExtensibleArrayHeader::secondaryBlockMinDataPointers() const {
  return read<uint8_t>(kSecondaryBlockMinDataPointers);
}
uint8_t H5ExtensibleArrayHeader::maxDataBlockPageElementsBits() const {
  return read<uint8_t>(kMaxDataBlockPageElementsBits);
}
uint64_t H5ExtensibleArrayHeader::maxIndexSet() const {
  return readLength(headerFields(*this).maxIndexSet);
}
uint64_t H5ExtensibleArrayHeader::indexBlockAddress() const {
  return readAddress(headerFields(*this).indexBlockAddress);
}

// The comparison keeps the unsigned subtraction from wrapping when the array is so small that the
// index block could address more super blocks than exist.
uint64_t H5ExtensibleArrayHeader::indexBlockSecondaryBlocks() const {
  return superBlocks > directSuperBlocks ? superBlocks - directSuperBlocks : 0;
}

// Rounds bits up to whole bytes: 32 bits take 4, 33 take 5.
uint64_t H5ExtensibleArrayHeader::blockOffsetSize() const {
  return (uint64_t{maxElementsBits()} + kBitsPerByte - 1) / kBitsPerByte;
}

H5ExtensibleArrayHeader::SuperBlock H5ExtensibleArrayHeader::superBlock(uint64_t k) const {
  // k < superBlocks <= 64 - log2(M): every count below stays under 2^63.
  SuperBlock block;
  // For 16 min elements, super block 3 has 2 data blocks of 64 elements, begins at element 7 * 16
  // = 112 and follows 1 + 1 + 2 = 4 data blocks.
  block.dataBlocks = uint64_t{1} << (k / 2);
  block.dataBlockElements = uint64_t{1} << ((k + 1) / 2 + minElementsBits);
  block.firstElement = ((uint64_t{1} << k) - 1) << minElementsBits;
  for (uint64_t j = 0; j < k; ++j) block.firstDataBlock += uint64_t{1} << (j / 2);
  return block;
}

uint64_t H5ExtensibleArrayHeader::superBlockOf(uint64_t j) const {
  // floor(log2(j / M + 1)); j < 2^63, so j / M + 1 does not wrap.
  uint64_t value = (j >> minElementsBits) + 1;
  uint64_t k = 0;
  while (value > 1) {
    value >>= 1;
    ++k;
  }
  return k;
}

H5ChunkEntry H5ExtensibleArrayHeader::entry(uint64_t index) const {
  if (index >= maxIndexSet() || indexBlockAddress() == kUndefinedAddress) {
    return H5ChunkEntry{};
  }
  // Keeps the super block number found below within `superBlocks`, and so the shifts in
  // `superBlock` within range.
  if (index >> maxElementsBits() != 0) {
    throw Damaged(damagedAt("extensible array header", offset()) + " sets element " +
                  std::to_string(index) + " of at most 2^" + std::to_string(maxElementsBits()));
  }
  const H5ExtensibleArrayIndexBlock indexBlock(fileBytes(), indexBlockAddress(), format,
                                               numberOfIndexBlockElements(), directDataBlocks,
                                               indexBlockSecondaryBlocks());
  if (index < indexBlock.numElements()) return indexBlock.entry(index);
  // Index 204 with 4 elements in the index block gives j = 200 and super block 3. From its start
  // at 112 that is 88 elements in: data block 1, element 24, and so direct data block 4 + 1 = 5.
  const uint64_t j = index - indexBlock.numElements();
  const uint64_t k = superBlockOf(j);
  const SuperBlock block = superBlock(k);
  const uint64_t inSuperBlock = j - block.firstElement;
  const uint64_t d = inSuperBlock / block.dataBlockElements;
  const uint64_t w = inSuperBlock % block.dataBlockElements;
  // 0 stands for a block stored whole. Both sizes are powers of two, so the division is exact.
  const uint64_t pages =
      block.dataBlockElements > pageElements() ? block.dataBlockElements / pageElements() : 0;
  uint64_t dataBlock = kUndefinedAddress;
  if (k < directSuperBlocks) {
    dataBlock = indexBlock.dataBlockAddress(block.firstDataBlock + d);
  } else {
    const uint64_t secondary = indexBlock.secondaryBlockAddress(k - directSuperBlocks);
    // Must return before the secondary block is constructed at an address that does not exist.
    if (secondary == kUndefinedAddress) return H5ChunkEntry{};
    const H5ExtensibleArraySecondaryBlock secondaryBlock(fileBytes(), secondary, blockOffsetSize(),
                                                         block.dataBlocks, pages);
    dataBlock = secondaryBlock.dataBlockAddress(d);
    if (dataBlock == kUndefinedAddress) return H5ChunkEntry{};
    // Asked before the data block is touched: element 1500 with 1024 per page lies in page 1,
    // whose bytes count only if it was written.
    if (pages != 0 && !secondaryBlock.pageWritten(d, w / pageElements())) return H5ChunkEntry{};
  }
  if (dataBlock == kUndefinedAddress) return H5ChunkEntry{};
  // The block object lives for this one lookup, so its checksum is verified again at the next.
  return H5ExtensibleArrayDataBlock(fileBytes(), dataBlock, format, blockOffsetSize(),
                                    block.dataBlockElements, pageElements())
      .entry(w);
}

}  // namespace h5toxds
