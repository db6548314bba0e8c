#include "reader/groups/H5Superblock.h"

#include <string>

#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5SymbolTableEntry.h"
#include "reader/groups/PathResolverV0.h"
#include "reader/groups/PathResolverV2.h"
#include "reader/objects/H5ObjectHeader.h"

namespace {

constexpr uint64_t kVersion = 8;
// Versions 2 and 3.
constexpr uint64_t kConsistencyFlags = 11;
constexpr uint8_t kFlagsOpenForWriting = 0x05;
constexpr uint64_t kRootObjectHeaderAddress = 36;
// Version 0.
constexpr uint64_t kRootSymbolTableEntry = 56;

}  // namespace

H5Superblock::H5Superblock(const H5Mapping& file) : H5Object(file, 0, "superblock") {}

uint8_t H5Superblock::version() const {
  return read<uint8_t>(kVersion);
}

ResolvedPath H5Superblock::resolve(const H5Path& path) const {
  const uint8_t v = version();
  if (v == 2 || v == 3) return resolveV2(path);
  if (v == 0) return resolveV0(path);
  throw Unsupported("superblock version " + std::to_string(v) + " not supported.");
}

ResolvedPath H5Superblock::resolveV0(const H5Path& path) const {
  const H5SymbolTableEntry root(viewAt(kRootSymbolTableEntry, "symbol table entry"));
  return PathResolverV0(root).resolve(path);
}

ResolvedPath H5Superblock::resolveV2(const H5Path& path) const {
  if (version() == 3 && (read<uint8_t>(kConsistencyFlags) & kFlagsOpenForWriting) != 0) {
    throw Unsupported("file opened for write access");
  }
  const H5ObjectHeader root(
      viewAtAddress(read<uint64_t>(kRootObjectHeaderAddress), "object header"));
  return PathResolverV2(root).resolve(path);
}
