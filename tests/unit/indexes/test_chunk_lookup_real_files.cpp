// Chunks looked up by their coordinates through every chunk index libhdf5
// writes, in the generated layout files, against where libhdf5 itself finds
// them (layouts/chunks.tsv): address, stored size, filter mask and the CRC of
// the stored bytes; chunks never written must be NotFound.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Manifest.h"
#include "dataset/H5File.h"
#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/file/H5Superblock.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/PathResolver.h"
#include "reader/objects/H5DataLayoutMsg.h"
#include "reader/objects/H5DataspaceMsg.h"

using namespace h5toxds;

namespace {

// One line of layouts/chunks.tsv.
struct ChunkFact {
  std::string file, path, index;
  // Coordinates of the chunk's first element, the only column turned into numbers, because
  // rawData() takes them as such.
  std::vector<uint64_t> offset;
  // Kept as text and compared with the printed form of what the reader returns. An address of "-"
  // marks a chunk never written; "?" leaves the address unchecked while size, mask and crc must
  // still match.
  std::string address, size, mask, crc;
  std::string text;
};

// Reads the table line by line, one fact per line of eight tab-separated columns. A file that
// cannot be opened gives an empty list, which the caller has to assert against.
std::vector<ChunkFact> chunkFacts() {
  std::ifstream in(testdata::file("layouts/chunks.tsv"));
  std::vector<ChunkFact> facts;
  std::string text;
  while (std::getline(in, text)) {
    const std::vector<std::string> f = testdata::splitTabs(text);
    if (f.size() != 8) {
      // Fails the test but keeps reading, so one bad line does not hide the facts after it.
      ADD_FAILURE() << "malformed line: " << text;
      continue;
    }
    facts.push_back({f[0], f[1], f[2], testdata::numbers(f[3]), f[4], f[5], f[6], f[7], text});
  }
  return facts;
}

// The layout message of a dataset, told its dataspace as the dataset does.
struct OpenDataset {
  H5DataLayoutMsg layout;
  uint64_t elementSize = 0;
};

// With `table`, the chunks are looked up in a table of every chunk read from
// the index at once (H5ChunkTable) instead of in the index itself.
OpenDataset openDataset(const H5File& file, const std::string& path, bool table = false) {
  ResolvedPath resolved = PathResolver(file.bytes()).resolve(H5Path(path));
  const H5ObjectHeader& header = resolved.objectHeader;
  OpenDataset open;
  std::vector<uint64_t> dims, maxDims;
  // Dataspace and layout are gathered in one pass and joined only after the loop, so the result
  // does not depend on which message comes first in the header.
  for (int i = 0; i < header.numberOfMessages(); ++i) {
    H5HeaderMessage message = header.headerMessage(i);
    if (message.type == MessageType::kDataspace) {
      H5DataspaceMsg dataspace(message, message.size);
      for (uint64_t j = 0; j < dataspace.rank(); ++j) {
        dims.push_back(dataspace.dim(j));
        // Stays empty when the dataspace stores no maximum dimensions; otherwise it has one value
        // for each entry of dims.
        if (dataspace.maxDims()) maxDims.push_back(dataspace.maxDim(j));
      }
    } else if (message.type == MessageType::kDataLayout) {
      open.layout = H5DataLayoutMsg(message, message.size);
    }
  }
  open.layout.setDataspace(dims, maxDims);
  if (table) open.layout.keepChunkTable();
  // The layout's dimensions run one past the chunk shape, and that last one is the element size in
  // bytes: for chunks of 10 x 4 it is chunkDim(2).
  open.elementSize = open.layout.chunkDim(open.layout.chunkShape().size());
  return open;
}

// The chunk index as libhdf5 names it (see the generator's layout files).
std::string indexName(const H5DataLayoutMsg& layout) {
  // Layout messages before version 4 carry no indexing type, so this must be decided before
  // chunkIndexingType() is asked.
  if (layout.version() < 4) return "btree1";
  static const char* const names[] = {"btree1",      "single",           "implicit",
                                      "fixed_array", "extensible_array", "btree2"};
  const uint8_t type = layout.chunkIndexingType();
  // A type past the table is named by its number, so it shows up as a mismatch in the failure list
  // instead of reading outside the array.
  return type < 6 ? names[type] : "type " + std::to_string(type);
}

// Checksums the bytes as stored, before any filter is undone, as eight lowercase hex digits with
// leading zeros to match the crc column.
std::string crcOf(const H5File& file, const H5DataLayoutMsg::StoredData& data) {
  std::vector<char> bytes(data.size);
  file.readStored(data.address, data.size, bytes.data());
  char text[9];
  std::snprintf(text, sizeof text, "%08x", libdeflate_crc32(0, bytes.data(), bytes.size()));
  return text;
}

std::string describe(const H5DataLayoutMsg::StoredData& data) {
  return "address " + std::to_string(data.address) + " size " + std::to_string(data.size) +
         " mask " + std::to_string(data.filterMask);
}

}  // namespace

TEST(ChunkLookupRealFiles, EveryChunkWhereLibhdf5FindsIt) {
  const std::vector<ChunkFact> facts = chunkFacts();
  ASSERT_FALSE(facts.empty()) << "no layouts/chunks.tsv in " << testdata::dir();
  for (bool table : {false, true}) {
    SCOPED_TRACE(table ? "chunks from a table read from the index" : "chunks from the index");
    // Declared before the datasets, so the files are destroyed after the layouts opened from them.
    std::map<std::string, std::unique_ptr<H5File>> files;
    std::map<std::string, OpenDataset> datasets;
    std::map<std::string, size_t> found, missing;
    std::vector<std::string> failures;
    for (const ChunkFact& fact : facts) {
      try {
        auto& file = files[fact.file];
        // Each file is opened once per pass. If opening throws, the entry stays null and the next
        // fact of that file tries again.
        if (!file) file = std::make_unique<H5File>(testdata::file(fact.file));
        const std::string key = fact.file + " " + fact.path;
        auto it = datasets.find(key);
        if (it == datasets.end()) {
          it = datasets.emplace(key, openDataset(*file, fact.path, table)).first;
          // Checked only when the dataset is first opened, so a wrong index type is reported once
          // and not for each of its chunks.
          if (indexName(it->second.layout) != fact.index) {
            failures.push_back(fact.text + ": read as " + indexName(it->second.layout));
          }
        }
        const OpenDataset& open = it->second;
        if (fact.address == "-") {
          try {
            const auto data = open.layout.rawData(open.elementSize, fact.offset);
            failures.push_back(fact.text + ": found at " + describe(data));
          } catch (const NotFound&) {
            ++missing[fact.index];
          }
          continue;
        }
        const auto data = open.layout.rawData(open.elementSize, fact.offset);
        const bool placed = fact.address == "?" || std::to_string(data.address) == fact.address;
        // The CRC comes last, so the stored bytes are read here only once address, size and mask
        // agree.
        if (!placed || std::to_string(data.size) != fact.size ||
            std::to_string(data.filterMask) != fact.mask || crcOf(*file, data) != fact.crc) {
          failures.push_back(fact.text + ": got " + describe(data) + " crc " + crcOf(*file, data));
        } else {
          ++found[fact.index];
        }
      } catch (const std::exception& e) {
        // One failing lookup is recorded and the loop goes on to the remaining facts.
        failures.push_back(fact.text + ": " + e.what());
      }
    }
    std::string text;
    for (size_t i = 0; i < failures.size() && i < 30; ++i) text += "\n  " + failures[i];
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << facts.size()
                                  << " chunks wrong, first ones:" << text;
    // Guards against a pass that succeeds because the table lacks some index type; operator[]
    // gives 0 for a type never counted.
    for (const char* index :
         {"btree1", "single", "implicit", "fixed_array", "extensible_array", "btree2"}) {
      EXPECT_GT(found[index], 0u) << "no chunk found through a " << index << " index";
    }
    // The implicit index is left out: it is used where all chunks are allocated up front, so it
    // has no unwritten ones.
    for (const char* index : {"btree1", "single", "fixed_array", "extensible_array", "btree2"}) {
      EXPECT_GT(missing[index], 0u) << "no unwritten chunk looked up in a " << index << " index";
    }
  }
}

TEST(ChunkLookupRealFiles, SuperblockVersion1) {
  H5File file(testdata::file("layouts/superblock1.h5"));
  EXPECT_EQ(H5Superblock(file.bytes()).version(), 1);
  OpenDataset open = openDataset(file, "/entry/data/blocks");
  EXPECT_EQ(open.layout.chunkShape(), std::vector<uint64_t>({10, 4}));
  // With chunks of 10 x 4, offset {90, 4} is the start of chunk 9 along the first dimension and 1
  // along the second.
  EXPECT_NO_THROW(open.layout.rawData(open.elementSize, {90, 4}));
}

TEST(ChunkLookupRealFiles, ArrayIndexesNeedTheDataspace) {
  // Without the dataspace the chunks of an array index cannot be numbered.
  H5File file(testdata::file("layouts/chunk_grids_latest.h5"));
  for (const char* path : {"/fixed_max_larger", "/unlimited_second", "/implicit_max_larger"}) {
    ResolvedPath resolved = PathResolver(file.bytes()).resolve(H5Path(path));
    for (int i = 0; i < resolved.objectHeader.numberOfMessages(); ++i) {
      H5HeaderMessage message = resolved.objectHeader.headerMessage(i);
      if (message.type != MessageType::kDataLayout) continue;
      H5DataLayoutMsg layout(message, message.size);
      // setDataspace() has not been called on this layout, unlike on those openDataset() returns.
      EXPECT_THROW(layout.rawData(4, {0, 0}), Unsupported) << path;
    }
    // With it, the first chunk is also the one of an empty offset, and
    // offsets that start no chunk or lie outside are NotFound.
    OpenDataset open = openDataset(file, path);
    EXPECT_EQ(open.layout.rawData(open.elementSize, {}).address,
              open.layout.rawData(open.elementSize, {0, 0}).address)
        << path;
    EXPECT_THROW(open.layout.rawData(open.elementSize, {1, 0}), NotFound) << path;
    // Three coordinates for a dataset of two dimensions are refused even though all are zero.
    EXPECT_THROW(open.layout.rawData(open.elementSize, {0, 0, 0}), NotFound) << path;
    EXPECT_THROW(open.layout.rawData(open.elementSize, {12, 0}), NotFound) << path;
  }
}
