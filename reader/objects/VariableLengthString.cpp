#include "reader/objects/VariableLengthString.h"

#include "reader/bytes/ReaderError.h"
#include "reader/heaps/H5GlobalHeap.h"
#include "reader/objects/DatatypeClass.h"

namespace h5toxds {

namespace {

// Datatype message: the class bits at 1; of a variable-length type, bits 0-3
// say a sequence (0) or a string (1).
constexpr uint64_t kClassBits = 1;
constexpr uint8_t kVariableKindMask = 0x0f;
constexpr uint8_t kVariableString = 1;

// The element.
constexpr uint64_t kLength = 0;
constexpr uint64_t kCollectionAddress = 4;
constexpr uint64_t kObjectIndex = 4 + kAddressSize;

}  // namespace

bool isVariableLengthString(const H5DatatypeMsg& datatype) {
  return datatype.typeId() == DatatypeClass::kVariableLength &&
         (datatype.read<uint8_t>(kClassBits) & kVariableKindMask) == kVariableString &&
         datatype.dataSize() == kVariableLengthStringSize;
}

std::string readVariableLengthString(const H5Object& element, const H5Bytes& file) {
  const uint32_t length = element.read<uint32_t>(kLength);
  const uint64_t address = element.read<uint64_t>(kCollectionAddress);
  const uint32_t index = element.read<uint32_t>(kObjectIndex);
  if (length == 0 || address == 0 || address == kUndefinedAddress) return "";
  std::string text = H5GlobalHeap(file, address).objectBytes(index);
  if (text.size() < length) {
    throw Damaged(damagedAt("variable-length string", element.offset()) + " of " +
                  std::to_string(length) + " bytes names a global heap object of " +
                  std::to_string(text.size()));
  }
  text.resize(length);
  return text;
}

}  // namespace h5toxds
