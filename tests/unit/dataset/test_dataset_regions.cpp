// Regions read from every layout, chunk index and filter pipeline the
// generator wrote with libhdf5: each whole dataset and each frame compared
// with the CRC-32 of what h5py read, boxes cut from those, and chunks of
// every filter read through the dataset. Every line reads and matches; only
// storage never written raises NotFound.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "Manifest.h"
#include "dataset/Dataset.h"
#include "dataset/H5File.h"
#include "reader/bytes/ReaderError.h"
#include "unit/dataset/OpenedFiles.h"

using namespace h5toxds;

namespace {

// Splits a tab-separated file into rows. There is no header handling: the first line is a row like
// the others. An empty field after a final tab is not kept, so such a row comes out one field
// shorter.
std::vector<std::vector<std::string>> table(const std::string& relative) {
  std::ifstream in(testdata::file(relative));
  // A missing file raises here; otherwise it would look like an empty table.
  if (!in) throw std::runtime_error("missing " + testdata::file(relative));
  std::vector<std::vector<std::string>> rows;
  std::string text;
  while (std::getline(in, text)) {
    std::vector<std::string> fields;
    std::stringstream stream(text);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// Gives eight lower-case hex digits with leading zeros, the form the tables hold: a checksum of
// 0xabc becomes "00000abc". The length goes to zlib as a uInt, so a single call covers less than 4
// GiB.
std::string crc32Of(const std::string& bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  char text[16];
  // uLong can be wider than 32 bits; the mask keeps the text to eight digits, which fit the buffer
  // with their terminator.
  std::snprintf(text, sizeof text, "%08lx", crc & 0xffffffffUL);
  return text;
}

std::string joined(const std::vector<uint64_t>& values) {
  std::string text;
  for (uint64_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

// The empty product is 1, which is right for a scalar dataset: no dimensions, one element. Any
// dimension of 0 makes the result 0.
uint64_t product(const std::vector<uint64_t>& values) {
  uint64_t n = 1;
  for (uint64_t v : values) n *= v;
  return n;
}

// How libhdf5 stored a dataset (layouts.tsv).
struct Storage {
  // The layout decides which other fields count: chunks and chunksStored are filled for "chunked"
  // alone and otherwise keep their empty and zero defaults.
  std::string layout, index;
  std::vector<uint64_t> chunks;
  uint64_t chunksStored = 0;
};

// Keyed by file name, a space and dataset path, the same key the tests build from their own rows.
// Columns are taken with at(), so a row that is too short raises instead of being read past its
// end.
std::map<std::string, Storage> storages() {
  std::map<std::string, Storage> result;
  for (const auto& row : table("layouts/layouts.tsv")) {
    Storage storage;
    storage.layout = row.at(2);
    storage.index = row.at(3);
    if (storage.layout == "chunked") {
      storage.chunks = testdata::numbers(row.at(4));
      storage.chunksStored = std::stoull(row.at(6));
    }
    result[row.at(0) + " " + row.at(1)] = storage;
  }
  return result;
}

// True when some of the dataset's elements have no storage written: those
// read as the fill value through libhdf5, and raise NotFound here.
bool partlyUnwritten(const Storage& storage, const std::string& path,
                     const std::vector<uint64_t>& dims) {
  // Each dimension needs its length divided by the chunk length, rounded up. A dataset of 10 x 11
  // x 14 in chunks of 3 x 4 x 5 has 4 * 3 * 3 = 36 chunks; with 35 stored, some elements were
  // never written.
  if (storage.layout == "chunked") {
    uint64_t total = 1;
    for (size_t d = 0; d < dims.size(); ++d) {
      total *= (dims[d] + storage.chunks[d] - 1) / storage.chunks[d];
    }
    return storage.chunksStored < total;
  }
  // Contiguous storage has no chunk count to compare, so the generator's /unwritten/ group tells
  // these datasets apart.
  return storage.layout == "contiguous" && path.rfind("/unwritten/", 0) == 0;
}

// What reading one box gave, judged against what the line allows.
struct Tally {
  int matched = 0, unwritten = 0;

  // The read comes in as a function so that its exceptions arise inside the try block here. FAIL()
  // leaves only this method, so the calling test records the failure and goes on with its next
  // row.
  void judge(const std::string& file, const Storage& storage, bool unwrittenStorage,
             const std::string& expectedCrc, const std::function<std::string()>& read) {
    std::string bytes;
    try {
      bytes = read();
    } catch (const NotFound& error) {
      // NotFound is accepted only where the storage has gaps. The flag describes the whole
      // dataset, so a frame or box that avoids the gaps may still read normally and is then
      // compared like any other.
      if (unwrittenStorage) {
        ++unwritten;
        return;
      }
      FAIL() << file << " " << storage.index << ": NotFound: " << error.what();
    } catch (const std::exception& error) {
      FAIL() << file << " " << storage.index << ": " << error.what();
    }
    if (crc32Of(bytes) == expectedCrc) {
      ++matched;
      return;
    }
    FAIL() << file << " " << storage.index << ": bytes differ from what h5py read";
  }

  std::string summary() const {
    return std::to_string(matched) + " matched, " + std::to_string(unwritten) +
           " with unwritten storage (NotFound)";
  }
};

std::string readBox(const Dataset& dataset, const std::vector<uint64_t>& start,
                    const std::vector<uint64_t>& count) {
  // The buffer is exactly the size of the box: 2 x 3 x 4 elements of 2 bytes take 48 bytes.
  std::string bytes(product(count) * dataset.dataSize(), '\0');
  dataset.readRegion(start, count, &bytes[0], bytes.size());
  return bytes;
}

// The box [start, start + count) cut out of the C-order bytes of a whole
// dataset of `dims`, element by element.
std::string cut(const std::string& whole, const std::vector<uint64_t>& dims, uint64_t elementSize,
                const std::vector<uint64_t>& start, const std::vector<uint64_t>& count) {
  std::string out;
  const uint64_t n = product(count);
  std::vector<uint64_t> at(count.size(), 0);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t element = 0;
    // Builds the C-order index one dimension at a time. With dims 10, 11, 14 and start 1, 2, 3,
    // the first element is (1 * 11 + 2) * 14 + 3 = 185, at byte 370 for elements of 2 bytes.
    for (size_t d = 0; d < dims.size(); ++d) element = element * dims[d] + start[d] + at[d];
    out.append(whole, element * elementSize, elementSize);
    // Counts up like an odometer: the last dimension moves fastest, and one that reaches its count
    // returns to 0 and carries into the dimension before it. This gives the order in which
    // readRegion fills its buffer.
    for (size_t d = count.size(); d-- > 0;) {
      if (++at[d] < count[d]) break;
      at[d] = 0;
    }
  }
  return out;
}

uint64_t itemSize(const std::string& dtype) {
  // Skips the byte-order mark and the type letter: "<u2" gives 2 and "|S10" gives 10.
  return std::stoull(dtype.substr(2));
}

}  // namespace

TEST(DatasetRegions, EveryLayoutDatasetReadsWhole) {
  const auto rows = table("layouts/expected.tsv");
  const auto storage = storages();
  ASSERT_GT(rows.size(), 200u);
  OpenedFiles files;
  Tally tally;
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0] + " " + row[1]);
    ASSERT_EQ(row[2], "OK");
    // Raises if the layouts table has no row for this dataset, so the two tables must list the
    // same names.
    const Storage& stored = storage.at(row[0] + " " + row[1]);
    Dataset dataset(files.get(row[0]), row[1]);
    const std::vector<uint64_t> dims = dataset.dim();
    EXPECT_EQ(joined(dims), row[3]);
    EXPECT_EQ(dataset.dataSize(), itemSize(row[4]));
    // Starts at the origin and spans all dims. For a scalar both vectors are empty and one element
    // is read.
    tally.judge(row[0], stored, partlyUnwritten(stored, row[1], dims), row[5],
                [&] { return readBox(dataset, std::vector<uint64_t>(dims.size(), 0), dims); });
  }
  std::cout << "whole datasets: " << tally.summary() << "\n";
  // Rows with unwritten storage pass without a comparison, so a minimum number of real matches is
  // demanded too.
  EXPECT_GT(tally.matched, 100);
}

TEST(DatasetRegions, EveryLayoutFrameReadsAlone) {
  const auto rows = table("layouts/frames.tsv");
  const auto storage = storages();
  ASSERT_GT(rows.size(), 1000u);
  OpenedFiles files;
  // Frames of one dataset share a single open Dataset, which also tests repeated reads through the
  // same object. Declared after files, the datasets are destroyed before the files they were
  // opened from.
  std::map<std::string, std::unique_ptr<Dataset>> datasets;
  Tally tally;
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0] + " " + row[1] + " frame " + row[2]);
    const std::string key = row[0] + " " + row[1];
    const Storage& stored = storage.at(key);
    auto& dataset = datasets[key];
    if (!dataset) dataset = std::make_unique<Dataset>(files.get(row[0]), row[1]);
    const std::vector<uint64_t> dims = dataset->dim();
    ASSERT_EQ(dims.size(), 3u);
    const uint64_t frame = std::stoull(row[2]);
    tally.judge(row[0], stored, partlyUnwritten(stored, row[1], dims), row[3], [&] {
      // The frame number indexes the first, slowest dimension, so one frame is a box of depth 1
      // covering the full height and width.
      return readBox(*dataset, {frame, 0, 0}, {1, dims[1], dims[2]});
    });
  }
  std::cout << "frames: " << tally.summary() << "\n";
  EXPECT_GT(tally.matched, 1000);
}

// Boxes that start and end inside chunks, single elements and boxes of full
// rows, cut from each whole dataset that reads as h5py read it.
TEST(DatasetRegions, BoxesMatchWhatTheWholeDatasetHolds) {
  const auto rows = table("layouts/expected.tsv");
  OpenedFiles files;
  int compared = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0] + " " + row[1]);
    Dataset dataset(files.get(row[0]), row[1]);
    const std::vector<uint64_t> dims = dataset.dim();
    // Scalars and empty datasets are passed over: the boxes need a first dimension, and dims[d] -
    // 1 would wrap around for a length of 0.
    if (dims.empty() || product(dims) == 0) continue;
    std::string whole;
    try {
      whole = readBox(dataset, std::vector<uint64_t>(dims.size(), 0), dims);
    } catch (const std::exception&) {
      continue;  // judged by EveryLayoutDatasetReadsWhole
    }
    // The whole read serves as the reference for the boxes, so it is used only once its checksum
    // agrees with h5py's.
    if (crc32Of(whole) != row[5]) continue;
    std::vector<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>> boxes;
    std::vector<uint64_t> start(dims.size()), count(dims.size()), last(dims.size()),
        one(dims.size(), 1), rowsStart(dims.size(), 0), rowsCount = dims;
    for (size_t d = 0; d < dims.size(); ++d) {
      // For a length of 10 the box starts at 3 and takes 10 - 3 - 2 = 5 elements, leaving a margin
      // at both ends. A length of 1 gives start 0 and count 1.
      start[d] = dims[d] / 3;
      count[d] = std::max<uint64_t>(1, dims[d] - dims[d] / 3 - dims[d] / 4);
      last[d] = dims[d] - 1;
    }
    // The box of full rows takes the later half: 11 rows give start 5 and count 6, the other
    // dimensions staying whole.
    rowsStart[0] = dims[0] / 2;
    rowsCount[0] = dims[0] - dims[0] / 2;
    boxes.push_back({start, count});
    boxes.push_back({last, one});
    boxes.push_back({rowsStart, rowsCount});
    for (const auto& [from, extent] : boxes) {
      SCOPED_TRACE("box at " + joined(from) + " of " + joined(extent));
      EXPECT_EQ(readBox(dataset, from, extent), cut(whole, dims, dataset.dataSize(), from, extent));
      ++compared;
    }
  }
  // Three boxes come from each dataset, so this asks for more than 100 datasets compared.
  EXPECT_GT(compared, 300);
}

// Every chunk of every filter and pipeline, read as a box of the dataset:
// the chunk's filter mask decides which filters undo it.
TEST(DatasetRegions, FilteredChunksReadThroughTheDataset) {
  const auto lines = testdata::lines("filterchunk");
  ASSERT_GT(lines.size(), 20u);
  OpenedFiles files;
  for (const auto& line : lines) {
    SCOPED_TRACE(line["path"] + " chunk " + line["offset"]);
    Dataset dataset(files.get(line["file"]), line["path"]);
    const std::vector<uint64_t> origin = testdata::numbers(line["offset"]);
    const std::string expected = testdata::bytes(line["decoded"]);
    std::string text;
    std::string bytes;
    try {
      // The box is one full chunk at its origin. readRegion refuses boxes that leave the dataset,
      // so the manifest's chunks must lie wholly inside it.
      bytes = readBox(dataset, origin, dataset.chunkShape());
    } catch (const std::exception& error) {
      // The error is kept, not rethrown, so that the failed comparison below can show it next to
      // the chunk's filter mask.
      text = error.what();
    }
    // Chunks stored around some of their filters included: the chunk's mask
    // from the index says which.
    EXPECT_EQ(bytes, expected) << text << " (filter mask " << line["mask"] << ")";
  }
}

TEST(DatasetRegions, FiltersNotDecodedAreNamed) {
  const auto lines = testdata::lines("filterrefused");
  ASSERT_FALSE(lines.empty());
  OpenedFiles files;
  for (const auto& line : lines) {
    SCOPED_TRACE(line["path"]);
    // Opening must succeed even with a filter that cannot be decoded; the error is expected from
    // the read alone.
    Dataset dataset(files.get(line["file"]), line["path"]);
    std::vector<uint64_t> dims = dataset.dim();
    EXPECT_EQ(testdata::errorOfKind<Unsupported>(
                  [&] { readBox(dataset, std::vector<uint64_t>(dims.size(), 0), dims); }),
              line["message"]);
  }
}

// Boxes that do not fit the dataset or the buffer are refused before a byte
// is written.
TEST(DatasetRegions, BoxesOutsideTheDatasetOrTheBufferAreRefused) {
  H5File file(testdata::file("layouts/split_fixed_earliest.h5"));
  Dataset dataset(file, "/fixed/blocks_3x4x5");
  ASSERT_EQ(joined(dataset.dim()), "10,11,14");
  // The dataset's full size in 2-byte elements, 3080 bytes, filled with a marker so that any write
  // shows.
  std::string bytes(10 * 11 * 14 * 2, 'x');
  const struct {
    std::vector<uint64_t> start, count;
    // The size told to readRegion, not that of the real buffer. The last case claims 47 bytes for
    // a box of 2 * 3 * 4 * 2 = 48; the first claims the correct 616, so only its position can be
    // at fault.
    uint64_t size;
    std::string error;
  } cases[] = {
      {{9, 0, 0},
       {2, 11, 14},
       616,
       "not found: region of 2 x 11 x 14 elements at 9,0,0 lies outside the dataset's 10 x 11 x "
       "14 elements"},
      {{0, 11, 0},
       {1, 1, 1},
       2,
       "not found: region of 1 x 1 x 1 elements at 0,11,0 lies outside the dataset's 10 x 11 x "
       "14 elements"},
      {{0, 0}, {1, 1}, 2, "cannot read a region of rank 2 (2 counts) from a dataset of rank 3"},
      {{1, 2, 3}, {2, 3, 4}, 47, "cannot read 48 bytes into a buffer of 47 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(testdata::errorText([&] { dataset.readRegion(c.start, c.count, &bytes[0], c.size); }),
              c.error);
    // Checked after every case: a refusal must come before any output, so the marker bytes have to
    // be intact.
    EXPECT_EQ(bytes, std::string(bytes.size(), 'x'));
  }
}
