// The checksums of the structures on the way to a chunk, in files written by
// libhdf5: every chunk of an intact file is found (each structure matches its
// checksum), and one byte changed in a superblock, an object header, a
// continuation block, an array header, block or page or a B-tree header or
// node makes the lookups that pass through it raise ChecksumMismatch naming
// that structure and its position; no lookup ever gives another chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Manifest.h"
#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/PathResolver.h"
#include "reader/objects/H5DataLayoutMsg.h"
#include "reader/objects/H5DataspaceMsg.h"

using namespace h5toxds;

namespace {

struct Chunk {
  std::string path;
  std::vector<uint64_t> offset;
  uint64_t address = 0;
};

// The chunks of `file` that layouts/chunks.tsv places at a known address.
std::vector<Chunk> chunksOf(const std::string& file) {
  std::ifstream in(testdata::file("layouts/chunks.tsv"));
  std::vector<Chunk> chunks;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() != 8 || f[0] != file || f[4] == "-" || f[4] == "?") continue;
    chunks.push_back({f[1], testdata::numbers(f[3]), std::stoull(f[4])});
  }
  return chunks;
}

// The chunk at `offset` of the dataset at `path`, looked up in `bytes`.
uint64_t lookUp(const std::string& bytes, const Chunk& chunk) {
  const H5Bytes file{bytes.data(), bytes.size()};
  const ResolvedPath resolved = PathResolver(file).resolve(H5Path(chunk.path));
  const H5ObjectHeader& header = resolved.objectHeader;
  std::vector<uint64_t> dims, maxDims;
  H5DataLayoutMsg layout;
  for (int i = 0; i < header.numberOfMessages(); ++i) {
    const H5HeaderMessage message = header.headerMessage(i);
    if (message.type == MessageType::kDataspace) {
      const H5DataspaceMsg dataspace(message, message.size);
      for (uint64_t j = 0; j < dataspace.rank(); ++j) {
        dims.push_back(dataspace.dim(j));
        if (dataspace.maxDims()) maxDims.push_back(dataspace.maxDim(j));
      }
    } else if (message.type == MessageType::kDataLayout) {
      layout = H5DataLayoutMsg(message, message.size);
    }
  }
  layout.setDataspace(dims, maxDims);
  return layout.rawData(layout.chunkDim(layout.chunkShape().size()), chunk.offset).address;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

template <typename T>
T fieldAt(const std::string& bytes, uint64_t position) {
  T value{};
  if (position + sizeof value <= bytes.size()) std::memcpy(&value, &bytes[position], sizeof value);
  return value;
}

// Where the stored checksum of the version-2 object header at `at` lies:
// behind its first chunk, whose size field follows the prefix.
uint64_t objectHeaderChecksum(const std::string& bytes, uint64_t at) {
  const uint8_t flags = fieldAt<uint8_t>(bytes, at + 5);
  uint64_t size = at + 6 + ((flags & 0x20) ? 16 : 0) + ((flags & 0x10) ? 4 : 0);
  const uint64_t width = uint64_t{1} << (flags & 0x03);
  uint64_t chunk0 = 0;
  std::memcpy(&chunk0, &bytes[size], width);
  return size + width + chunk0;
}

// How the changed byte is found in the file.
enum class Where {
  kSignature,        // `offset` bytes into the first structure with signature `text`
  kRootHeader,       // the first byte of the root group's object header checksum
  kChunkEntry,       // the lowest byte of the stored address of chunk `ordinal` of `text`
  kPagedFixedArray,  // the first byte of page 0 of the file's first paged fixed array
};

struct Case {
  const char* file;
  Where where;
  const char* text;
  uint64_t offset;  // kSignature: into the structure; kChunkEntry: the chunk's ordinal
  const char* structure;
  bool atChangedStructure;  // the message names the position of the structure found
};

const Case kCases[] = {
    {"layouts/chunk_grids_latest.h5", Where::kSignature, "\x89HDF\r\n\x1a\n", 20, "superblock",
     true},
    {"layouts/chunk_grids_latest.h5", Where::kRootHeader, "", 0, "object header", true},
    {"layouts/chunk_grids_latest.h5", Where::kSignature, "OCHK", 4,
     "object header continuation block", true},
    {"layouts/unlimited_latest.h5", Where::kSignature, "EAHD", 6, "extensible array header", true},
    {"layouts/unlimited_latest.h5", Where::kSignature, "EAIB", 6, "extensible array index block",
     true},
    {"layouts/unlimited_latest.h5", Where::kSignature, "EASB", 6,
     "extensible array secondary block", true},
    {"layouts/unlimited_latest.h5", Where::kSignature, "EADB", 6, "extensible array data block",
     true},
    {"layouts/unlimited_latest.h5", Where::kChunkEntry, "/frames/n0052", 2,
     "extensible array index block", false},
    {"layouts/unlimited_latest.h5", Where::kChunkEntry, "/frames/n0052", 30,
     "extensible array data block", false},
    {"layouts/tiny_frames_latest.h5", Where::kChunkEntry, "/paged", 640,
     "extensible array data block page", false},
    {"layouts/chunk_grids_latest.h5", Where::kSignature, "FAHD", 6, "fixed array header", true},
    {"layouts/chunk_grids_latest.h5", Where::kSignature, "FADB", 6, "fixed array data block", true},
    {"layouts/chunk_grids_latest.h5", Where::kPagedFixedArray, "", 0, "fixed array data block page",
     true},
    {"layouts/chunk_grids_latest.h5", Where::kSignature, "BTHD", 6, "version 2 B-tree header",
     true},
    {"layouts/chunk_grids_latest.h5", Where::kSignature, "BTIN", 6,
     "version 2 B-tree internal node", true},
    {"layouts/chunk_grids_latest.h5", Where::kSignature, "BTLF", 6, "version 2 B-tree leaf node",
     true},
};

// The position of the structure whose byte the case changes, and the byte.
std::pair<uint64_t, uint64_t> changedByte(const Case& c, const std::string& bytes,
                                          const std::vector<Chunk>& chunks) {
  switch (c.where) {
    case Where::kSignature: {
      const uint64_t at = bytes.find(c.text);
      return {at, at == std::string::npos ? at : at + c.offset};
    }
    case Where::kRootHeader: {
      const uint64_t root = fieldAt<uint64_t>(bytes, 36);
      return {root, objectHeaderChecksum(bytes, root)};
    }
    case Where::kChunkEntry: {
      std::vector<Chunk> own;
      for (const Chunk& chunk : chunks) {
        if (chunk.path == c.text) own.push_back(chunk);
      }
      if (c.offset >= own.size()) return {std::string::npos, std::string::npos};
      const std::string address(reinterpret_cast<const char*>(&own[c.offset].address), 8);
      const uint64_t at = bytes.find(address, 48);
      return {at, at};
    }
    case Where::kPagedFixedArray: {
      // The header's entries and page bits size the data block's bitmap;
      // page 0 follows the bitmap and the block's own checksum.
      for (uint64_t at = bytes.find("FAHD"); at != std::string::npos;
           at = bytes.find("FAHD", at + 1)) {
        const uint64_t entries = fieldAt<uint64_t>(bytes, at + 8);
        const uint64_t perPage = uint64_t{1} << fieldAt<uint8_t>(bytes, at + 7);
        if (entries <= perPage) continue;
        const uint64_t pages = (entries + perPage - 1) / perPage;
        const uint64_t page = fieldAt<uint64_t>(bytes, at + 16) + 14 + (pages + 7) / 8 + 4;
        return {page, page};
      }
      return {std::string::npos, std::string::npos};
    }
  }
  return {std::string::npos, std::string::npos};
}

}  // namespace

TEST(ChecksumsRealFiles, IntactFilesMatchAndOneChangedByteIsAMismatch) {
  std::map<std::string, std::string> originals;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.structure);
    std::string& original = originals[c.file];
    if (original.empty()) original = slurp(testdata::file(c.file));
    ASSERT_FALSE(original.empty()) << "no " << c.file << " in " << testdata::dir();
    const std::vector<Chunk> chunks = chunksOf(c.file);
    ASSERT_FALSE(chunks.empty());
    for (const Chunk& chunk : chunks) {
      ASSERT_EQ(lookUp(original, chunk), chunk.address) << chunk.path;
    }

    const auto [structure, position] = changedByte(c, original, chunks);
    ASSERT_LT(position, original.size()) << "the structure is not in the file";
    std::string changed = original;
    changed[position] = static_cast<char>(changed[position] ^ 0x10);
    const std::string expected =
        "checksum mismatch: " + std::string(c.structure) +
        (c.atChangedStructure ? " at position " + std::to_string(structure) + " " : " at");
    size_t mismatches = 0, named = 0;
    for (const Chunk& chunk : chunks) {
      try {
        EXPECT_EQ(lookUp(changed, chunk), chunk.address) << chunk.path << " served another chunk";
      } catch (const ChecksumMismatch& error) {
        ++mismatches;
        if (std::string(error.what()).rfind(expected, 0) == 0) ++named;
      } catch (const NotFound& error) {
        // Path resolution raises what it met nested in a NotFound.
        try {
          std::rethrow_if_nested(error);
        } catch (const ChecksumMismatch& inner) {
          ++mismatches;
          if (std::string(inner.what()).rfind(expected, 0) == 0) ++named;
        } catch (const std::exception& inner) {
          ADD_FAILURE() << chunk.path << ": " << inner.what();
        }
      }
    }
    EXPECT_GT(named, 0u) << mismatches << " mismatches, none starting with \"" << expected << "\"";
  }
}
