/*
 * Turns the bytes of a stored value into doubles or texts. elementsOf multiplies out a dataspace's
 * extents to give the kind of count that decode takes as `elements`. decode checks that count
 * against the bytes at hand, then goes by the datatype's class: fixed-length strings are cut from
 * the value itself, variable-length ones are followed into the file's global heap, and numbers
 * pass through numberAt one by one. No state is kept between calls.
 */
#include "inp/StoredValue.h"

#include "reader/bytes/ReaderError.h"
#include "reader/objects/DatatypeClass.h"
#include "reader/objects/H5DataspaceMsg.h"
#include "reader/objects/H5DatatypeMsg.h"
#include "reader/objects/StoredType.h"
#include "reader/objects/VariableLengthString.h"

namespace h5toxds {

namespace {

// Dataspace version 2 keeps the kind at byte 3; 2 is a null dataspace.
constexpr uint64_t kSpaceVersion = 0;
constexpr uint64_t kSpaceKindV2 = 3;
constexpr uint8_t kSpaceNull = 2;
// Values of more elements are not master-file header values.
constexpr uint64_t kMaxElements = uint64_t{1} << 24;

// The text of a stored string: up to its first zero byte, trailing spaces
// (space padding) cut.
std::string trimmed(std::string text) {
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The bits are loaded unsigned in the stored byte order and then reinterpreted by kind, so the
// sign and float handling need not know the order. A size other than 1, 2 or 4 is read as 8 bytes;
// 64-bit integers beyond 2^53 may round to a nearby double.
double numberAt(const StoredType& type, const char* p) {
  using stored::bitCast;
  using stored::load;
  const bool big = type.bigEndian;
  auto unsignedAt = [&](auto zero) -> decltype(zero) {
    using U = decltype(zero);
    return big ? load<U, true>(p) : load<U, false>(p);
  };
  switch (type.size) {
    case 1: {
      const uint8_t v = unsignedAt(uint8_t{});
      // The byte 0xFF gives -1 as a signed value and 255 as an unsigned one.
      return type.kind == StoredType::Kind::kSigned ? static_cast<int8_t>(v) : v;
    }
    case 2: {
      const uint16_t v = unsignedAt(uint16_t{});
      if (type.isFloat()) return stored::halfToFloat(v);
      return type.kind == StoredType::Kind::kSigned ? static_cast<int16_t>(v) : v;
    }
    case 4: {
      const uint32_t v = unsignedAt(uint32_t{});
      if (type.isFloat()) return bitCast<float>(v);
      return type.kind == StoredType::Kind::kSigned ? static_cast<int32_t>(v) : v;
    }
    default: {
      const uint64_t v = unsignedAt(uint64_t{});
      if (type.isFloat()) return bitCast<double>(v);
      return type.kind == StoredType::Kind::kSigned ? static_cast<double>(static_cast<int64_t>(v))
                                                    : static_cast<double>(v);
    }
  }
}

}  // namespace

uint64_t StoredValue::elementsOf(const H5Object& dataspace, uint64_t size) {
  // A null dataspace is caught first: it has no extents, so the empty product below would count it
  // as 1 element, like a scalar.
  if (dataspace.read<uint8_t>(kSpaceVersion) == 2 &&
      dataspace.read<uint8_t>(kSpaceKindV2) == kSpaceNull) {
    return 0;
  }
  const H5DataspaceMsg space(dataspace, size);
  uint64_t elements = 1;
  for (uint64_t i = 0; i < space.rank(); ++i) {
    const uint64_t extent = space.dim(i);
    // Dividing the limit keeps the product from overflowing, and the test for 0 keeps the division
    // defined. 4096 x 4096 just passes; for 4096 x 4097 the limit divided by 4097 is 4095, less
    // than 4096, so it throws.
    if (extent != 0 && elements > kMaxElements / extent) {
      throw Unsupported("a value of more than " + std::to_string(kMaxElements) +
                        " elements is not read");
    }
    elements *= extent;
  }
  return elements;
}

StoredValue StoredValue::decode(const H5Object& datatype, uint64_t elements, const H5Object& value,
                                uint64_t size, const H5Bytes& file) {
  const H5DatatypeMsg type(datatype);
  const uint8_t typeClass = type.typeId();
  const uint64_t elementSize = type.dataSize();
  // Compared by division, since elements times size could overflow: 3 elements of 8 bytes in 20
  // bytes fail, as 20 / 8 is 2.
  if (elements > kMaxElements || (elementSize != 0 && elements > size / elementSize)) {
    throw Damaged("damaged data: a value of " + std::to_string(elements) + " elements of " +
                  std::to_string(elementSize) + " bytes in " + std::to_string(size) + " bytes");
  }
  StoredValue decoded;
  if (typeClass == DatatypeClass::kString) {
    decoded.isText = true;
    for (uint64_t i = 0; i < elements; ++i) {
      decoded.texts.push_back(trimmed(value.readString(i * elementSize, elementSize)));
    }
    return decoded;
  }
  if (typeClass == DatatypeClass::kVariableLength) {
    if (!isVariableLengthString(type)) {
      throw Unsupported("variable-length values other than strings are not read");
    }
    decoded.isText = true;
    for (uint64_t i = 0; i < elements; ++i) {
      // Each element is only a reference into the global heap, its width set by the file's offset
      // size; the text itself is fetched through `file`.
      const H5Object element =
          value.viewAt(i * variableLengthStringSize(file.offsets), "variable-length string");
      decoded.texts.push_back(trimmed(readVariableLengthString(element, file)));
    }
    return decoded;
  }
  const StoredType number = type.storedType();
  if (!number.isNumber()) {
    throw Unsupported("datatype class " + std::to_string(typeClass) +
                      " is neither a number nor a string");
  }
  for (uint64_t i = 0; i < elements; ++i) {
    decoded.numbers.push_back(numberAt(number, value.bytesAt(i * number.size, number.size)));
  }
  return decoded;
}

}  // namespace h5toxds
