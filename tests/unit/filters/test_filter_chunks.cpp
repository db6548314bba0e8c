// Chunks stored by libhdf5 and the filter libraries, decoded by the reader's
// filter decoders and compared byte for byte with what h5py reads.
#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ErrorText.h"
#include "FilterChunks.h"
#include "dataset/filters/FilterId.h"
#include "reader/bytes/ReaderError.h"

using namespace h5toxds;

using testdata::FilterChunk;

namespace {

// The chunks that went through exactly one filter, with that filter.
std::vector<std::pair<FilterChunk, FilterDescription>> singleFilterChunks() {
  std::vector<std::pair<FilterChunk, FilterDescription>> result;
  for (const FilterChunk& chunk : testdata::filterChunks()) {
    const std::vector<FilterDescription> applied = chunk.applied();
    if (applied.size() == 1) result.emplace_back(chunk, applied[0]);
  }
  return result;
}

// A bitshuffle chunk with the compressed layout's header and blocks.
bool bitshuffleFramed(const FilterChunk& chunk, const FilterDescription& filter) {
  return filter.id == FilterId::kBitshuffle && filter.clientData.size() > 4 &&
         (filter.clientData[4] == 2 || filter.clientData[4] == 3) &&
         chunk.stored.size() != chunk.decoded.size();
}

std::string decodeOnce(const FilterDescription& filter, const std::string& in, uint64_t capacity) {
  const std::unique_ptr<ChunkFilter> decoder = makeChunkFilter(filter);
  return testdata::decodeStage(*decoder, in, capacity);
}

}  // namespace

TEST(FilterChunks, EveryPipelineDecodesToWhatH5pyReads) {
  const std::vector<FilterChunk> chunks = testdata::filterChunks();
  std::set<uint16_t> seen;
  bool maskedChunk = false;
  for (const FilterChunk& chunk : chunks) {
    SCOPED_TRACE(chunk.name);
    for (const FilterDescription& filter : chunk.applied()) seen.insert(filter.id);
    maskedChunk = maskedChunk || chunk.mask != 0;
    std::string decoded;
    ASSERT_NO_THROW(decoded = testdata::decodePipeline(chunk.pipeline, chunk.mask, chunk.stored,
                                                       chunk.decoded.size()));
    EXPECT_EQ(decoded.size(), chunk.decoded.size());
    EXPECT_TRUE(decoded == chunk.decoded);
  }
  const std::set<uint16_t> all = {FilterId::kDeflate,     FilterId::kShuffle, FilterId::kFletcher32,
                                  FilterId::kScaleOffset, FilterId::kLzf,     FilterId::kBitshuffle,
                                  FilterId::kZstd,        FilterId::kLz4};
  EXPECT_EQ(seen, all);
  EXPECT_TRUE(maskedChunk) << "no chunk stored raw with its filter's mask bit set";
}

// The same decoder object decodes chunk after chunk (its context and
// scratch are reused).
TEST(FilterChunks, OneDecoderServesEveryChunkOfItsDataset) {
  std::map<std::string, std::unique_ptr<ChunkFilter>> decoders;
  for (const auto& item : singleFilterChunks()) {
    const FilterChunk& chunk = item.first;
    const FilterDescription& filter = item.second;
    SCOPED_TRACE(chunk.name);
    const std::string dataset = chunk.name.substr(0, chunk.name.find(" chunk "));
    std::unique_ptr<ChunkFilter>& decoder = decoders[dataset];
    if (!decoder) decoder = makeChunkFilter(filter);
    EXPECT_TRUE(testdata::decodeStage(*decoder, chunk.stored, chunk.decoded.size()) ==
                chunk.decoded);
  }
}

// One pipeline per dataset, made once and decoded through by many threads
// at once, as the chunks of a kept dataset are: every chunk of every
// pipeline, each thread starting at another chunk, as h5py reads it.
TEST(FilterChunks, OnePipelineServesManyThreadsAtOnce) {
  const std::vector<FilterChunk> chunks = testdata::filterChunks();
  std::map<std::string, std::unique_ptr<const ChunkPipeline>> pipelines;
  std::vector<std::pair<const ChunkPipeline*, const FilterChunk*>> work;
  for (const FilterChunk& chunk : chunks) {
    std::unique_ptr<const ChunkPipeline>& pipeline =
        pipelines[chunk.name.substr(0, chunk.name.find(" chunk "))];
    if (!pipeline) pipeline = std::make_unique<const ChunkPipeline>(chunk.pipeline);
    work.emplace_back(pipeline.get(), &chunk);
  }
  ASSERT_FALSE(work.empty());
  constexpr size_t kThreads = 8;
  constexpr size_t kRounds = 4;
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (size_t k = 0; k < kRounds * work.size(); ++k) {
        const auto& item = work[(k + t * work.size() / kThreads) % work.size()];
        const FilterChunk& chunk = *item.second;
        std::string decoded(chunk.decoded.size(), '\0');
        try {
          item.first->decode(chunk.stored.data(), chunk.stored.size(), chunk.mask, &decoded[0],
                             decoded.size());
        } catch (const std::exception&) {
          ++failed;
          continue;
        }
        if (decoded != chunk.decoded) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}

TEST(FilterChunks, OutputOneByteShortOfTheResultIsDamaged) {
  for (const auto& item : singleFilterChunks()) {
    const FilterChunk& chunk = item.first;
    const FilterDescription& filter = item.second;
    SCOPED_TRACE(chunk.name);
    const std::string error = testdata::errorOfKind<Damaged>(
        [&] { decodeOnce(filter, chunk.stored, chunk.decoded.size() - 1); });
    EXPECT_NE(error.find("bytes of the chunk"), std::string::npos) << error;
  }
}

// Every truncation of a stored chunk raises Damaged, or decodes to a size
// other than the chunk's (which the dataset reader refuses), or to exactly
// the chunk. Filters whose stored bytes say how long they are never take the
// middle way.
TEST(FilterChunks, EveryTruncationIsDamagedOrCaught) {
  const std::set<uint16_t> sizeAware = {FilterId::kDeflate, FilterId::kScaleOffset,
                                        FilterId::kZstd};
  for (const auto& item : singleFilterChunks()) {
    const FilterChunk& chunk = item.first;
    const FilterDescription& filter = item.second;
    SCOPED_TRACE(chunk.name);
    const bool framed = sizeAware.count(filter.id) != 0 || bitshuffleFramed(chunk, filter);
    const std::unique_ptr<ChunkFilter> decoder = makeChunkFilter(filter);
    for (uint64_t n = 0; n < chunk.stored.size(); ++n) {
      std::string decoded;
      try {
        decoded = testdata::decodeStage(*decoder, chunk.stored.substr(0, n), chunk.decoded.size());
      } catch (const Damaged&) {
        continue;
      }
      if (!framed && decoded.size() != chunk.decoded.size()) continue;
      EXPECT_TRUE(decoded == chunk.decoded) << "cut to " << n << " bytes";
    }
  }
}

// Byte flips: filters with a check (the zlib stream's Adler-32, the
// fletcher32 checksum) raise Damaged or decode exactly; the others raise
// Damaged or decode within the capacity (the sanitizer build watches the
// bounds).
TEST(FilterChunks, ByteFlipsAreDamagedOrStayInBounds) {
  const std::set<uint16_t> checked = {FilterId::kDeflate, FilterId::kFletcher32};
  for (const auto& item : singleFilterChunks()) {
    const FilterChunk& chunk = item.first;
    const FilterDescription& filter = item.second;
    SCOPED_TRACE(chunk.name);
    const std::unique_ptr<ChunkFilter> decoder = makeChunkFilter(filter);
    const uint64_t step = chunk.stored.size() / 257 + 1;
    for (uint64_t at = 0; at < chunk.stored.size(); at += step) {
      for (const unsigned char flip : {0x01, 0x5A, 0xFF}) {
        std::string bad = chunk.stored;
        bad[at] = static_cast<char>(bad[at] ^ flip);
        std::string decoded;
        try {
          decoded = testdata::decodeStage(*decoder, bad, chunk.decoded.size());
        } catch (const Damaged&) {
          continue;
        }
        if (checked.count(filter.id) != 0) {
          EXPECT_TRUE(decoded == chunk.decoded) << "flip " << int(flip) << " at " << at;
        }
      }
    }
  }
}

TEST(FilterChunks, AnyFletcher32MismatchIsDamaged) {
  int chunks = 0;
  for (const auto& item : singleFilterChunks()) {
    const FilterChunk& chunk = item.first;
    const FilterDescription& filter = item.second;
    if (filter.id != FilterId::kFletcher32) continue;
    SCOPED_TRACE(chunk.name);
    ++chunks;
    for (uint64_t at = 0; at < chunk.stored.size(); ++at) {
      std::string bad = chunk.stored;
      bad[at] = static_cast<char>(bad[at] ^ 0x10);
      const std::string error =
          testdata::errorOfKind<Damaged>([&] { decodeOnce(filter, bad, chunk.decoded.size()); });
      EXPECT_NE(error.find("fletcher32 chunk: stored checksum 0x"), std::string::npos)
          << at << ": " << error;
    }
  }
  EXPECT_GE(chunks, 6);
}

// Fletcher32 with deflate and shuffle, LZ4 or bitshuffle, in the orders
// writers set them: the checksum covers the bytes as they are at its stage,
// wherever it stands. With fletcher32 last, every flipped byte of the stored
// chunk changes the checksum's first sum, and is refused as damaged. Where
// it stands further in, a flip is refused by the stream's own check or by
// the checksum, or decodes to a whole chunk (which bytes, libhdf5 says:
// test_filter_orders.cpp); never read or written past the bounds (the
// sanitizer build watches).
TEST(FilterChunks, EveryPipelineOrderRefusesAFlippedByte) {
  std::set<std::vector<uint16_t>> orders;
  for (const FilterChunk& chunk : testdata::filterChunks()) {
    if (chunk.name.compare(0, 7, "/order_") != 0) continue;
    SCOPED_TRACE(chunk.name);
    std::vector<uint16_t> ids;
    for (const FilterDescription& filter : chunk.pipeline) ids.push_back(filter.id);
    orders.insert(ids);
    const bool checksumLast = ids.back() == FilterId::kFletcher32;
    for (uint64_t at = 0; at < chunk.stored.size(); ++at) {
      std::string bad = chunk.stored;
      bad[at] = static_cast<char>(bad[at] ^ 0x10);
      std::string decoded;
      try {
        decoded = testdata::decodePipeline(chunk.pipeline, chunk.mask, bad, chunk.decoded.size());
      } catch (const Damaged&) {
        continue;
      }
      EXPECT_FALSE(checksumLast) << "flip at " << at << " not refused";
      EXPECT_EQ(decoded.size(), chunk.decoded.size());
    }
  }
  const uint16_t s = FilterId::kShuffle, f = FilterId::kFletcher32, d = FilterId::kDeflate,
                 l = FilterId::kLz4, b = FilterId::kBitshuffle;
  const std::set<std::vector<uint16_t>> written = {{s, f, d}, {f, s, d}, {f, d}, {d, f},
                                                   {s, d, f}, {l, f},    {f, b}, {b, f}};
  EXPECT_EQ(orders, written);
}

// Pipelines libhdf5 writes that the reader does not decode: the factory
// refuses them, naming the filter.
TEST(FilterChunks, RefusedFiltersAreNamed) {
  const std::vector<testdata::Line> refused = testdata::lines("filterrefused");
  ASSERT_FALSE(refused.empty());
  for (const testdata::Line& line : refused) {
    SCOPED_TRACE(line["path"]);
    std::string error;
    for (const FilterDescription& filter : testdata::parsePipeline(line["pipeline"])) {
      error = testdata::errorOfKind<Unsupported>([&] { makeChunkFilter(filter); });
      if (error != "no error") break;
    }
    EXPECT_EQ(error, line["message"]);
  }
}
