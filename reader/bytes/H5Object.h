// Byte view of an on-disk structure: the file's bytes as the reader sees them
// (H5Bytes: an image read on demand, or bytes in memory) plus the position
// of the structure in them. Every type that decodes an HDF5 structure derives
// from it and reads its fields through the checked helpers below, so that no
// read ever leaves the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "reader/bytes/FileImage.h"

namespace h5toxds {

// The bytes of one file as the reader sees them: an image read on demand
// from the open file (FileImage), or bytes wholly in memory at `memory`
// (an image built in memory); and their length. `offsets` and `lengths` are
// the file's sizes of addresses and of lengths in bytes (2, 4 or 8), as its
// superblock gives them; every view made from these bytes reads its
// addresses and lengths at those widths.
struct H5Bytes {
  const char* memory = nullptr;
  uint64_t size = 0;
  const FileImage* image = nullptr;
  uint8_t offsets = 8;
  uint8_t lengths = 8;
};

// The address with all 64 bits set, which HDF5 uses for "no address".
constexpr uint64_t kUndefinedAddress = 0xFFFFFFFFFFFFFFFFull;
// The maximum size a dataspace stores for a dimension that may grow without
// bound (also all 64 bits set, but no address).
constexpr uint64_t kUnlimitedDimension = ~uint64_t{0};
// Bytes of a file address and of a length in a file of the widest sizes
// (and in libhdf5's default files).
constexpr uint64_t kAddressSize = 8;

class H5Object {
 public:
  // Placeholder view: no bytes, position 0. Assigned before use.
  H5Object() = default;

  // View at `offset` of the file's bytes. Raises NotFound "object pointing to
  // invalid address" at the undefined address.
  H5Object(const H5Bytes& file, uint64_t offset, const char* structure = "structure");

  // The file's bytes when they lie wholly in memory; nullptr when they are
  // read through an image (and for a placeholder view).
  const char* memoryBytes() const { return memory; }
  uint64_t fileSize() const { return sizeOfFile; }
  // The bytes of the file the structure lies in, for views of other
  // structures in it.
  H5Bytes fileBytes() const {
    return H5Bytes{memory, sizeOfFile, image, sizeOfOffsets, sizeOfLengths};
  }
  uint64_t offset() const { return origin; }

  // The file's size of addresses (offsets) and of lengths, in bytes.
  uint64_t addressSize() const { return sizeOfOffsets; }
  uint64_t lengthSize() const { return sizeOfLengths; }

  // File address at `pos`: addressSize() bytes, little-endian. An address of
  // all ones (of that width) is kUndefinedAddress.
  uint64_t readAddress(uint64_t pos) const {
    if (sizeOfOffsets == 8) return read<uint64_t>(pos);
    const uint64_t value = readIntegerAt(pos, sizeOfOffsets);
    return value == allOnes(sizeOfOffsets) ? kUndefinedAddress : value;
  }

  // Length (a size or count the format stores in lengthSize() bytes) at
  // `pos`, little-endian, read as it stands.
  uint64_t readLength(uint64_t pos) const {
    if (sizeOfLengths == 8) return read<uint64_t>(pos);
    return readIntegerAt(pos, sizeOfLengths);
  }

  // All ones in the low `width` bytes (1 to 8).
  static constexpr uint64_t allOnes(uint64_t width) {
    return width >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
  }

  // Little-endian field of type T (an unsigned integer, float or double) at
  // position `pos` of the structure.
  template <typename T>
  T read(uint64_t pos) const {
    static_assert(std::is_trivially_copyable<T>::value, "plain field types only");
    T value;
    std::memcpy(&value, bytesAt(pos, sizeof(T)), sizeof(T));
    return value;
  }

  // Unsigned little-endian integer of `width` bytes (0 to 8) at `pos`; higher
  // bytes are zero. A width above 8 is Unsupported.
  uint64_t readIntegerAt(uint64_t pos, uint64_t width) const;

  // Pointer to `length` bytes at `pos`, after checking that they lie inside
  // the file. A range outside is BeyondFileEnd (a Damaged), named by the
  // structure.
  const char* bytesAt(uint64_t pos, uint64_t length) const {
    if (origin > sizeOfFile || pos > sizeOfFile - origin || length > sizeOfFile - origin - pos) {
      damaged(pos, length);
    }
    if (image != nullptr) return image->bytes(origin + pos, length);
    return memory + origin + pos;
  }

  // `length` bytes at `pos` as a string.
  std::string readString(uint64_t pos, uint64_t length) const;

  // The bytes from `pos` up to the first zero byte; the zero byte must lie
  // inside the file.
  std::string readCString(uint64_t pos) const;

  // View of the structure that lies `pos` bytes after this one.
  H5Object viewAt(uint64_t pos, const char* structure) const;

  // View of the structure at file address `address` (as stored in the file).
  // The undefined address raises NotFound.
  H5Object viewAtAddress(uint64_t address, const char* name) const {
    return H5Object(fileBytes(), address, name);
  }

 protected:
  void setStructureName(const char* name) { structure = name; }
  [[noreturn]] void damaged(uint64_t pos, uint64_t length) const;

  const char* memory = nullptr;
  uint64_t sizeOfFile = 0;
  const FileImage* image = nullptr;
  uint64_t origin = 0;
  const char* structure = "structure";
  uint8_t sizeOfOffsets = 8;
  uint8_t sizeOfLengths = 8;
};

}  // namespace h5toxds
