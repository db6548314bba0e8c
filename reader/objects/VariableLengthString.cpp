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

// The element: the length, the collection's address, the object's index.
constexpr uint64_t kLength = 0;
constexpr uint64_t kCollectionAddress = 4;

}  // namespace

bool isVariableLengthString(const H5DatatypeMsg& datatype) {
  return datatype.typeId() == DatatypeClass::kVariableLength &&
         (datatype.read<uint8_t>(kClassBits) & kVariableKindMask) == kVariableString &&
         datatype.dataSize() == variableLengthStringSize(datatype.addressSize());
}

std::string readVariableLengthString(const H5Object& element, const H5Bytes& file) {
  const uint32_t length = element.read<uint32_t>(kLength);
  // The element may lie in memory of its own: the file says the width.
  H5Bytes sized = element.fileBytes();
  sized.offsets = file.offsets;
  sized.lengths = file.lengths;
  const H5Object heapId(sized, element.offset(), "variable-length string");
  const uint64_t address = heapId.readAddress(kCollectionAddress);
  const uint32_t index = heapId.read<uint32_t>(kCollectionAddress + file.offsets);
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
