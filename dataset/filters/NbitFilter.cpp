/*
 * Unpacks elements stored as bare runs of significant bits into full-size elements. The
 * constructor validates the client data and keeps the layout in the object's fields; decode only
 * reads them, so one object can decode many chunks. Decoding compares the output with the capacity
 * and the packed bytes with the stored size before the bit loop, which therefore does no bounds
 * checks of its own.
 */
#include "dataset/filters/NbitFilter.h"

#include <cstring>
#include <string>

#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

// Client data.
constexpr size_t kValueCount = 0;
constexpr size_t kStoredAsIs = 1;
constexpr size_t kElements = 2;
constexpr size_t kTypeClass = 3;
constexpr size_t kAtomicSize = 4;
constexpr size_t kAtomicOrder = 5;
constexpr size_t kAtomicPrecision = 6;
constexpr size_t kAtomicOffset = 7;
// Not an index but the number of values an atomic type needs, indexes 0 to 7.
constexpr size_t kAtomicValues = 8;

constexpr uint32_t kAtomicClass = 1;
constexpr uint32_t kArrayClass = 2;
constexpr uint32_t kCompoundClass = 3;
constexpr uint32_t kBigEndian = 1;

[[noreturn]] void badClientData(const std::string& what) {
  throw Damaged("N-bit filter: " + what + " in the client data");
}

}  // namespace

NbitFilter::NbitFilter(const std::vector<uint32_t>& clientData) {
  // The size test comes first, as an empty vector has no first value to read.
  if (clientData.size() <= kTypeClass || clientData[kValueCount] != clientData.size()) {
    badClientData(std::to_string(clientData.size()) + " values" +
                  (clientData.empty()
                       ? ""
                       : ", the first saying " + std::to_string(clientData[kValueCount])));
  }
  storedAsIs = clientData[kStoredAsIs] != 0;
  elements = clientData[kElements];
  // The type's values are not read in this case, so elementSize and precision stay 0.
  if (storedAsIs) return;
  const uint32_t typeClass = clientData[kTypeClass];
  if (typeClass == kArrayClass || typeClass == kCompoundClass) {
    throw Unsupported(std::string("filter 5 (nbit) over ") +
                      (typeClass == kArrayClass ? "an array" : "a compound") +
                      " type not supported");
  }
  if (typeClass != kAtomicClass) {
    throw Unsupported("filter 5 (nbit) over a type of class " + std::to_string(typeClass) +
                      " not supported");
  }
  if (clientData.size() < kAtomicValues) {
    badClientData(std::to_string(clientData.size()) + " values for an atomic type");
  }
  const uint32_t size = clientData[kAtomicSize];
  const uint32_t bits = clientData[kAtomicPrecision];
  const uint32_t at = clientData[kAtomicOffset];
  if (size == 0 || size > 8) {
    throw Unsupported("filter 5 (nbit) over elements of " + std::to_string(size) +
                      " bytes not supported");
  }
  // The last test relies on the one before it: with bits above 8 * size the unsigned subtraction
  // would wrap. For 2 bytes and 12 bits, offsets 0 to 4 pass and 5 is refused.
  if (bits == 0 || bits > 8 * size || at > 8 * size - bits) {
    badClientData(std::to_string(bits) + " bits at bit offset " + std::to_string(at) + " in " +
                  std::to_string(size) + " bytes");
  }
  elementSize = size;
  bigEndian = clientData[kAtomicOrder] == kBigEndian;
  precision = bits;
  offset = at;
}

uint64_t NbitFilter::decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const {
  // Must come before the capacity check below, which divides by an elementSize that is 0 here.
  if (storedAsIs) {
    if (inSize > capacity) {
      throw Damaged("N-bit filter: " + std::to_string(inSize) +
                    " stored bytes exceed the chunk's " + std::to_string(capacity));
    }
    std::memcpy(out, in, inSize);
    return inSize;
  }
  if (elements > capacity / elementSize) {
    throw Damaged("N-bit filter: " + std::to_string(elements) + " elements of " +
                  std::to_string(elementSize) + " bytes exceed the chunk's " +
                  std::to_string(capacity) + " bytes");
  }
  // Bits the packed elements take, rounded up to whole bytes: all of them
  // within the stored bytes.
  const uint64_t packedBytes = (elements / 8) * precision + ((elements % 8) * precision + 7) / 8;
  // 3 elements of 12 bits take 36 bits, so 5 bytes.
  if (packedBytes > inSize) {
    throw Damaged("N-bit filter: " + std::to_string(elements) + " elements of " +
                  std::to_string(precision) + " bits need " + std::to_string(packedBytes) +
                  " bytes, " + std::to_string(inSize) + " stored");
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(in);
  unsigned char* to = reinterpret_cast<unsigned char*>(out);
  uint64_t next = 0;     // the next stored byte
  uint64_t pending = 0;  // bits read but not used yet, in the low `held` bits
  unsigned held = 0;
  // With precision 12 the stored bytes AB CD EF give 0xABC and 0xDEF: the first element takes AB
  // and the high half of CD, and leaves 4 held bits for the second.
  for (uint64_t i = 0; i < elements; ++i) {
    uint64_t value = 0;
    unsigned wanted = precision;
    while (wanted > 0) {
      if (held == 0) {
        pending = bytes[next++];
        held = 8;
      }
      const unsigned take = wanted < held ? wanted : held;
      // pending still contains its used bits; the mask drops them.
      const uint64_t part = (pending >> (held - take)) & ((uint64_t{1} << take) - 1);
      value = (value << take) | part;
      held -= take;
      wanted -= take;
    }
    // With offset 4, 0xABC becomes 0xABC0, written to a 2-byte element as C0 AB in little-endian
    // order and AB C0 in big-endian.
    value <<= offset;
    unsigned char* element = to + i * elementSize;
    for (unsigned b = 0; b < elementSize; ++b) {
      const unsigned char byte = static_cast<unsigned char>(value >> (8 * b));
      element[bigEndian ? elementSize - 1 - b : b] = byte;
    }
  }
  return elements * elementSize;
}

}  // namespace h5toxds
