#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "ProgressRecord.h"
#include "dataset/filters/Lz4Filter.h"
#include "reader/bytes/ReaderError.h"

using namespace h5toxds;

namespace {

void putBigEndian(std::vector<char>& bytes, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

// Chunk in the LZ4 filter's framing, built block by block.
struct Lz4Chunk {
  std::vector<char> bytes;

  Lz4Chunk(uint64_t total, uint64_t blockSize) {
    putBigEndian(bytes, total, 8);
    putBigEndian(bytes, blockSize, 4);
  }
  // A block of raw bytes with the given stored size in its header.
  Lz4Chunk& raw(const char* data, uint64_t length, uint64_t storedSize) {
    putBigEndian(bytes, storedSize, 4);
    bytes.insert(bytes.end(), data, data + length);
    return *this;
  }
  Lz4Chunk& stored(const char* data, uint64_t length) { return raw(data, length, length); }
  Lz4Chunk& compressed(const char* data, uint64_t length) {
    std::vector<char> block(LZ4_compressBound(static_cast<int>(length)));
    int c = LZ4_compress_default(data, block.data(), static_cast<int>(length),
                                 static_cast<int>(block.size()));
    return raw(block.data(), c, c);
  }
};

// Chunk as the filter writes it: every block compressed unless that does not
// make it smaller, in which case it is stored.
std::vector<char> filterChunk(const std::vector<char>& data, uint64_t blockSize) {
  Lz4Chunk chunk(data.size(), blockSize);
  for (uint64_t at = 0; at < data.size(); at += blockSize) {
    uint64_t length = std::min<uint64_t>(blockSize, data.size() - at);
    std::vector<char> block(LZ4_compressBound(static_cast<int>(length)));
    int c = LZ4_compress_default(data.data() + at, block.data(), static_cast<int>(length),
                                 static_cast<int>(block.size()));
    if (static_cast<uint64_t>(c) < length) {
      chunk.raw(block.data(), c, c);
    } else {
      chunk.stored(data.data() + at, length);
    }
  }
  return chunk.bytes;
}

std::vector<char> countsLike(uint64_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::poisson_distribution<int> counts(0.3);
  std::vector<char> data(n);
  for (auto& b : data) b = static_cast<char>(counts(random));
  return data;
}

std::vector<char> noise(uint64_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<char> data(n);
  for (auto& b : data) b = static_cast<char>(random());
  return data;
}

// Decodes from a heap copy of exactly the stored bytes, so that a read past
// them is caught by the address sanitizer.
uint64_t decode(const std::vector<char>& chunk, char* out, uint64_t capacity) {
  std::unique_ptr<char[]> exact(new char[chunk.size()]);
  if (!chunk.empty()) std::memcpy(exact.get(), chunk.data(), chunk.size());
  return Lz4Filter().decode(exact.get(), chunk.size(), out, capacity);
}

// The message of the Damaged error that decoding raises, "no error", or the
// kind and message of any other error.
std::string errorOf(const std::vector<char>& chunk, uint64_t capacity) {
  std::vector<char> out(capacity, 'x');
  return testdata::errorOfKind<Damaged>([&] { decode(chunk, out.data(), capacity); });
}

}  // namespace

TEST(Lz4Decode, FilterChunksDecodeAndLeaveTheRestOfTheBufferAlone) {
  struct Case {
    uint64_t total, blockSize;
    bool compressible;
  };
  const Case cases[] = {
      {1000, 4096, true},    // one block shorter than the block size
      {1000, 1000, true},    // one block of exactly the block size
      {10000, 4096, true},   // short last block
      {12288, 4096, true},   // whole blocks only
      {10000, 4096, false},  // stored blocks, the short last one too
      {1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.blockSize));
    std::vector<char> data = c.compressible ? countsLike(c.total, 1) : noise(c.total, 2);
    std::vector<char> chunk = filterChunk(data, c.blockSize);
    std::vector<char> out(c.total + 16, 'x');
    EXPECT_EQ(decode(chunk, out.data(), out.size()), c.total);
    EXPECT_EQ(std::memcmp(out.data(), data.data(), c.total), 0);
    EXPECT_EQ(std::string(out.end() - 16, out.end()), std::string(16, 'x'));
  }
}

TEST(Lz4Decode, StoredBlocksAreCopiedNotDecoded) {
  // Bytes that LZ4 would reject: a token promising 15+ literals and nothing more.
  const std::vector<char> raw(100, static_cast<char>(0xF0));
  std::vector<char> first = countsLike(256, 3);
  Lz4Chunk chunk(356, 256);
  chunk.compressed(first.data(), first.size()).stored(raw.data(), raw.size());
  std::vector<char> out(356);
  EXPECT_EQ(decode(chunk.bytes, out.data(), out.size()), 356u);
  EXPECT_EQ(std::memcmp(out.data(), first.data(), 256), 0);
  EXPECT_EQ(std::memcmp(out.data() + 256, raw.data(), 100), 0);
}

TEST(Lz4Decode, TotalZeroReadsNoBlockSizeAndWritesNothing) {
  std::vector<char> onlyTotal(8, 0);
  for (const std::vector<char>& chunk : {onlyTotal, Lz4Chunk(0, 0).bytes}) {
    char out[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(decode(chunk, out, sizeof out), 0u);
    EXPECT_EQ(std::string(out, 4), "abcd");
  }
}

TEST(Lz4Decode, TotalAgainstCapacity) {
  std::vector<char> data = countsLike(500, 4);
  std::vector<char> chunk = filterChunk(data, 128);
  EXPECT_EQ(errorOf(chunk, 500), "no error");
  std::vector<char> out(499, 'x');
  EXPECT_EQ(testdata::errorOfKind<Damaged>([&] { decode(chunk, out.data(), out.size()); }),
            "DCompression: outBufferSize too small");
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(499, 'x'));
}

TEST(Lz4Decode, BlockOfTheWrongLengthNamesBothLengths) {
  // The second block decodes to 100 bytes where 200 are expected; the first
  // stays written.
  std::vector<char> data = countsLike(300, 5);
  Lz4Chunk chunk(400, 200);
  chunk.compressed(data.data(), 200).compressed(data.data() + 200, 100);
  std::vector<char> out(400, 'x');
  EXPECT_EQ(testdata::errorOfKind<Damaged>([&] { decode(chunk.bytes, out.data(), out.size()); }),
            "DCompression: Decompressed size of 200 bytes expected. Got 100 bytes.\n");
  EXPECT_EQ(std::memcmp(out.data(), data.data(), 200), 0);
}

TEST(Lz4Decode, CorruptBlockIsRefused) {
  std::vector<char> data = countsLike(4096, 6);
  std::vector<char> good = filterChunk(data, 4096);
  // The block cut short by one byte, its stored size following.
  Lz4Chunk cut(4096, 4096);
  uint64_t c = good.size() - 16;
  cut.raw(good.data() + 16, c - 1, c - 1);
  std::string message = errorOf(cut.bytes, 4096);
  EXPECT_EQ(message.rfind("DCompression: Decompressed size of 4096 bytes expected. Got -", 0), 0u)
      << message;
  // Every single damaged byte of the one block: the chunk is refused as
  // Damaged exactly when LZ4 itself refuses the block, and otherwise decodes
  // to the 4096 bytes LZ4 makes of it, with nothing written past them.
  ASSERT_LT(c, 4096u);
  for (uint64_t at = 16; at < good.size(); ++at) {
    SCOPED_TRACE(at);
    std::vector<char> bad = good;
    bad[at] ^= 0x5A;
    std::vector<char> expected(4096);
    const int reference = LZ4_decompress_safe(bad.data() + 16, expected.data(), static_cast<int>(c),
                                              static_cast<int>(4096));
    std::vector<char> out(4096 + 16, 'x');
    uint64_t size = 0;
    std::string error =
        testdata::errorOfKind<Damaged>([&] { size = decode(bad, out.data(), 4096); });
    if (reference != 4096) {
      EXPECT_EQ(error.rfind("DCompression: Decompressed size of 4096 bytes expected. Got ", 0), 0u)
          << error;
      continue;
    }
    ASSERT_EQ(error, "no error");
    EXPECT_EQ(size, 4096u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    EXPECT_EQ(std::string(out.end() - 16, out.end()), std::string(16, 'x'));
  }
}

TEST(Lz4Decode, FramingPastTheStoredSizeIsRefused) {
  std::vector<char> data = countsLike(10000, 7);
  std::vector<char> chunk = filterChunk(data, 4096);
  // Every truncation is refused, and names the piece that runs past.
  for (uint64_t n = 0; n < chunk.size(); ++n) {
    std::vector<char> cut(chunk.begin(), chunk.begin() + n);
    std::string message = errorOf(cut, 10000);
    EXPECT_NE(message.find("runs past the stored size of " + std::to_string(n) + " bytes"),
              std::string::npos)
        << n << ": " << message;
  }
  EXPECT_EQ(errorOf(std::vector<char>(chunk.begin(), chunk.begin() + 5), 10000),
            "LZ4 chunk: header of 12 bytes at offset 0 runs past the stored size of 5 bytes");
  EXPECT_EQ(errorOf(std::vector<char>(chunk.begin(), chunk.begin() + 14), 10000),
            "LZ4 chunk: block header of 4 bytes at offset 12 runs past the stored size of 14 "
            "bytes");

  // A stored size far beyond the chunk.
  Lz4Chunk huge(100, 100);
  huge.raw(data.data(), 100, 0xFFFFFFFFu);
  EXPECT_EQ(errorOf(huge.bytes, 100),
            "LZ4 chunk: block of 4294967295 bytes at offset 16 runs past the stored size of 116 "
            "bytes");
}

TEST(Lz4Decode, BlockSizeZeroWithDataIsRefused) {
  std::vector<char> data = countsLike(64, 8);
  Lz4Chunk chunk(64, 0);
  chunk.stored(data.data(), 64);
  EXPECT_EQ(errorOf(chunk.bytes, 64), "LZ4 chunk: block size 0 with a total of 64 bytes");
}

// The caller is told after each block how far the output is final.
TEST(Lz4Decode, ProgressReportsEachFinishedBlock) {
  std::vector<char> data = countsLike(10000, 3);
  std::vector<char> chunk = filterChunk(data, 999);
  std::vector<char> out(data.size());
  testdata::ProgressRecord seen(out, data);
  EXPECT_EQ(Lz4Filter().decodeWithProgress(chunk.data(), chunk.size(), out.data(), out.size(),
                                           seen.progress()),
            data.size());
  std::vector<uint64_t> expected;
  for (uint64_t at = 999; at < 10000; at += 999) expected.push_back(at);
  expected.push_back(10000);
  EXPECT_EQ(seen.reached, expected);
  EXPECT_TRUE(seen.prefixesFinal);
}
