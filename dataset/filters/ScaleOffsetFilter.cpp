/*
 * Restores integers stored as offsets from a common minimum. The constructor validates the client
 * data and keeps element count, size, byte order and fill value; decode reads the bit count and
 * minimum from each chunk's header, then either takes full-width elements as they are or unpacks a
 * bit stream and adds the minimum.
 */
#include "dataset/filters/ScaleOffsetFilter.h"

#include <cstring>
#include <string>

#include "dataset/filters/StoredChunk.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// Client data.
constexpr size_t kValueCount = 20;
constexpr size_t kScaleType = 0;
constexpr size_t kElements = 2;
constexpr size_t kTypeClass = 3;
constexpr size_t kElementSize = 4;
constexpr size_t kByteOrder = 6;
constexpr size_t kFillDefined = 7;
constexpr size_t kFillValue = 8;

constexpr uint32_t kFloatDecimalScale = 0;
constexpr uint32_t kFloatExponentScale = 1;
constexpr uint32_t kIntegerScale = 2;
constexpr uint32_t kIntegerClass = 0;
constexpr uint32_t kFloatClass = 1;
constexpr uint32_t kBigEndian = 1;

// Chunk header.
constexpr uint64_t kBitsPos = 0;
constexpr unsigned kBitsWidth = 4;
constexpr uint64_t kMinimumWidthPos = 4;
constexpr uint64_t kMinimumPos = 5;
constexpr unsigned kMinimumMaxWidth = 8;
constexpr uint64_t kHeaderSize = 21;

[[noreturn]] void badClientData(const std::string& what) {
  throw Damaged("scale-offset filter: " + what + " in the client data");
}

// Writes the low `size` bytes of `value` at `to` in the requested order.
inline void putElement(unsigned char* to, uint64_t value, unsigned size, bool bigEndian) {
  for (unsigned b = 0; b < size; ++b) {
    const unsigned char byte = static_cast<unsigned char>(value >> (8 * b));
    to[bigEndian ? size - 1 - b : b] = byte;
  }
}

}  // namespace

ScaleOffsetFilter::ScaleOffsetFilter(const std::vector<uint32_t>& clientData) {
  if (clientData.size() != kValueCount) {
    badClientData(std::to_string(clientData.size()) + " values where 20 are written");
  }
  const uint32_t scaleType = clientData[kScaleType];
  const uint32_t typeClass = clientData[kTypeClass];
  // Tested before the combination check, so a floating-point scale type with an integer class
  // raises Unsupported, not Damaged.
  if (typeClass == kFloatClass || scaleType == kFloatDecimalScale ||
      scaleType == kFloatExponentScale) {
    throw Unsupported("filter 6 (scaleoffset) with floating-point values not supported");
  }
  if (scaleType != kIntegerScale || typeClass != kIntegerClass) {
    badClientData("scale type " + std::to_string(scaleType) + " with type class " +
                  std::to_string(typeClass));
  }
  elementSize = clientData[kElementSize];
  // At most 8 bytes, so the shifts that build fillValue stay below 64 and the fill words read are
  // values 8 and 9.
  if (elementSize != 1 && elementSize != 2 && elementSize != 4 && elementSize != 8) {
    throw Unsupported("filter 6 (scaleoffset) with " + std::to_string(elementSize) +
                      "-byte integers not supported");
  }
  elements = clientData[kElements];
  bigEndian = clientData[kByteOrder] == kBigEndian;
  fillDefined = clientData[kFillDefined] == 1;
  fillValue = 0;
  for (unsigned b = 0; b < elementSize; ++b) {
    const uint32_t word = clientData[kFillValue + b / 4];
    // For words 0x44332211 and 0x88776655, byte 5 is 0x66 from the second word and goes to bits 40
    // to 47.
    fillValue |= static_cast<uint64_t>((word >> (8 * (b % 4))) & 0xff) << (8 * b);
  }
}

uint64_t ScaleOffsetFilter::decode(const char* in, uint64_t inSize, char* out,
                                   uint64_t capacity) const {
  const StoredChunk chunk(in, inSize, "scale-offset chunk");
  // A 32-bit count times at most 8 cannot overflow 64 bits.
  const uint64_t outSize = elements * elementSize;
  if (outSize > capacity) {
    chunk.damaged(std::to_string(elements) + " elements of " + std::to_string(elementSize) +
                  " bytes exceed the " + std::to_string(capacity) + " bytes of the chunk");
  }
  // Asks for all 21 bytes even though the fields read below end by byte 13, since the elements
  // start after them.
  chunk.bytesAt(0, kHeaderSize, "header");
  const uint64_t bits = chunk.littleEndian(kBitsPos, kBitsWidth, "bit count");
  const uint64_t widthField = chunk.littleEndian(kMinimumWidthPos, 1, "minimum width");
  // A width above 8 is read as 8, the most a uint64_t holds.
  const unsigned minimumWidth =
      widthField < kMinimumMaxWidth ? static_cast<unsigned>(widthField) : kMinimumMaxWidth;
  const uint64_t minimum = chunk.littleEndian(kMinimumPos, minimumWidth, "minimum");
  const unsigned fullBits = 8 * elementSize;
  if (bits > fullBits) {
    chunk.damaged(std::to_string(bits) + " bits per value for " + std::to_string(elementSize) +
                  "-byte elements");
  }
  unsigned char* to = reinterpret_cast<unsigned char*>(out);

  if (bits == fullBits) {
    // Stored unpacked, without the minimum added, in the byte order of the
    // machine that wrote them: the chunk does not say which, and this reads
    // them as little-endian, the order libhdf5 writes on x86 and ARM machines.
    const char* data = chunk.bytesAt(kHeaderSize, outSize, "unpacked elements");
    // Stored and wanted order agree, so one copy does; otherwise each element's bytes are reversed
    // below.
    if (!bigEndian) {
      if (outSize > 0) std::memcpy(out, data, outSize);
      return outSize;
    }
    for (uint64_t k = 0; k < elements; ++k) {
      const uint64_t value =
          chunk.littleEndian(kHeaderSize + k * elementSize, elementSize, "unpacked element");
      putElement(to + k * elementSize, value, elementSize, bigEndian);
    }
    return outSize;
  }

  // Every packed value must lie in the stored bytes.
  const uint64_t packedBytes = (elements * bits + 7) / 8;
  const unsigned char* packed = reinterpret_cast<const unsigned char*>(
      chunk.bytesAt(kHeaderSize, packedBytes, "packed values"));
  // bits is at most 63 here, as full-width elements returned above; a shift by 64 would be
  // undefined. With bits 0 this is 0, which matches the value 0 of every element: each decodes to
  // the fill value if one is defined, else to the minimum.
  const uint64_t allOnes = (uint64_t{1} << bits) - 1;
  uint64_t bitPos = 0;
  for (uint64_t k = 0; k < elements; ++k) {
    // The next `bits` bits of the stream, most significant first.
    uint64_t value = 0;
    unsigned left = static_cast<unsigned>(bits);
    while (left > 0) {
      // With 5-bit values, the second starts at bit 5: it takes the 3 low bits of byte 0, then the
      // 2 high bits of byte 1.
      const unsigned inByte = 8 - static_cast<unsigned>(bitPos % 8);
      const unsigned take = left < inByte ? left : inByte;
      const unsigned byte = packed[bitPos / 8];
      value = (value << take) | ((byte >> (inByte - take)) & ((1u << take) - 1));
      left -= take;
      bitPos += take;
    }
    // putElement keeps only the low bytes of the sum: in 1-byte elements a minimum of -2, stored
    // as 0xFE, and a value of 5 give 0x103, written as 3.
    const uint64_t decoded = fillDefined && value == allOnes ? fillValue : value + minimum;
    putElement(to + k * elementSize, decoded, elementSize, bigEndian);
  }
  return outSize;
}

}  // namespace h5toxds
