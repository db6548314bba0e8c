#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ErrorText.h"
#include "ProgressRecord.h"
#include "dataset/filters/BitshuffleFilter.h"
#include "reader/bytes/ReaderError.h"

using namespace h5toxds;

// The bitshuffle library's own encoder, to build chunks as its filter does.
extern "C" {
int64_t bshuf_compress_lz4(const void* in, void* out, size_t size, size_t elem_size,
                           size_t block_size);
size_t bshuf_compress_lz4_bound(size_t size, size_t elem_size, size_t block_size);
size_t bshuf_default_block_size(size_t elem_size);
}

namespace {

void putBigEndian(std::vector<char>& bytes, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

std::vector<char> header(uint64_t total, uint64_t blockBytes) {
  std::vector<char> bytes;
  putBigEndian(bytes, total, 8);
  putBigEndian(bytes, blockBytes, 4);
  return bytes;
}

// Chunk as the filter writes it: the header with the block size in bytes,
// then the library's stream for `blockCount` elements per block.
std::vector<char> bshufChunk(const std::vector<char>& data, uint64_t elementSize,
                             uint64_t blockCount) {
  uint64_t count = data.size() / elementSize;
  std::vector<char> chunk = header(data.size(), blockCount * elementSize);
  std::vector<char> stream(bshuf_compress_lz4_bound(count, elementSize, blockCount));
  int64_t n = bshuf_compress_lz4(data.data(), stream.data(), count, elementSize, blockCount);
  EXPECT_GE(n, 0);
  chunk.insert(chunk.end(), stream.begin(), stream.begin() + n);
  return chunk;
}

// Elements of small detector-like counts, with the odd large value.
std::vector<char> countsLike(uint64_t count, uint64_t elementSize, unsigned seed) {
  std::mt19937 random(seed);
  std::poisson_distribution<int> counts(0.5);
  std::vector<char> data(count * elementSize, 0);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t value = i % 97 == 0 ? random() : counts(random);
    for (uint64_t b = 0; b < elementSize && b < 8; ++b) {
      data[i * elementSize + b] = static_cast<char>(value >> (8 * b));
    }
  }
  return data;
}

// The filter's client data in its LZ4 mode, blocks of the library's default
// size (the chunk's header gives the block size it was written with).
BitshuffleFilter lz4Mode(uint64_t elementSize) {
  return BitshuffleFilter({0, 3, static_cast<uint32_t>(elementSize), 0, 2});
}

// Decodes from a heap copy of exactly the stored bytes, so that a read past
// them is caught by the address sanitizer.
uint64_t decode(const std::vector<char>& chunk, char* out, uint64_t capacity,
                uint64_t elementSize) {
  std::unique_ptr<char[]> exact(new char[chunk.size()]);
  if (!chunk.empty()) std::memcpy(exact.get(), chunk.data(), chunk.size());
  return lz4Mode(elementSize).decode(exact.get(), chunk.size(), out, capacity);
}

// The message of the Damaged error that decoding raises, "no error", or the
// kind and message of any other error.
std::string errorOf(const std::vector<char>& chunk, uint64_t capacity, uint64_t elementSize) {
  std::vector<char> out(capacity, 'x');
  return testdata::errorOfKind<Damaged>([&] { decode(chunk, out.data(), capacity, elementSize); });
}

}  // namespace

TEST(BshufDecode, LibraryChunksDecodeToTheirElements) {
  struct Case {
    uint64_t elementSize, count, blockCount;
  };
  // Element size, number of elements, block size in elements (0: default).
  const Case cases[] = {
      {1, 8192, 0},              // default block size, whole blocks
      {1, 8195, 0},              // default block size, raw tail of 3
      {2, 1000, 64},             // partial last block of 40
      {2, 1003, 64},             // partial last block and a raw tail
      {4, 4096, 256},            // whole blocks only
      {4, 4100, 256},            // whole blocks, then only a raw tail
      {4, 5, 256},               // nothing but a raw tail
      {4, 8, 256},               // one short block
      {8, 777, 128},             // 6 blocks, a block of 8 and a tail of 1
      {8, 0, 128},               // no elements
      {3, 1001, 16},             // odd element size
      {16, 300, 0},              // wide elements
      {4, 8192 * 2 + 13, 8192},  // blocks larger than the stack scratch
      {4, 100, 8192},            // block size larger than the chunk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.elementSize) + " x " + std::to_string(c.count) + " / " +
                 std::to_string(c.blockCount));
    std::vector<char> data = countsLike(c.count, c.elementSize, 11);
    uint64_t blockCount = c.blockCount ? c.blockCount : bshuf_default_block_size(c.elementSize);
    std::vector<char> chunk = bshufChunk(data, c.elementSize, blockCount);
    std::vector<char> out(data.size() + 16, 'x');
    EXPECT_EQ(decode(chunk, out.data(), out.size(), c.elementSize), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_EQ(std::string(out.end() - 16, out.end()), std::string(16, 'x'));
  }
}

TEST(BshufDecode, BlockSizeFollowsTheLibrarysRules) {
  std::vector<char> data = countsLike(1000, 4, 12);
  std::vector<char> chunk = bshufChunk(data, 4, 64);
  auto withBlockBytes = [&](uint32_t blockBytes) {
    std::vector<char> changed = chunk;
    for (int i = 0; i < 4; ++i) changed[8 + i] = static_cast<char>(blockBytes >> (8 * (3 - i)));
    return changed;
  };
  // Truncated to whole elements: 259 bytes are 64 elements of 4 bytes.
  EXPECT_EQ(errorOf(withBlockBytes(259), 4000, 4), "no error");
  // 60 elements is no multiple of 8.
  EXPECT_EQ(errorOf(withBlockBytes(240), 4000, 4),
            "bitshuffle chunk: block size of 60 elements is not a multiple of 8");
  // Fewer bytes than one element stand for the default block size.
  std::vector<char> byDefault = bshufChunk(data, 4, bshuf_default_block_size(4));
  for (int i = 0; i < 4; ++i) byDefault[8 + i] = i == 3 ? 3 : 0;
  EXPECT_EQ(errorOf(byDefault, 4000, 4), "no error");
}

TEST(BshufDecode, HeaderChecks) {
  std::vector<char> data = countsLike(100, 4, 13);
  std::vector<char> chunk = bshufChunk(data, 4, 64);
  EXPECT_EQ(errorOf(chunk, 400, 4), "no error");
  EXPECT_EQ(errorOf(chunk, 399, 4),
            "bitshuffle chunk: total of 400 bytes exceeds the 399 bytes of the chunk");
  EXPECT_EQ(errorOf(chunk, 400, 3),
            "bitshuffle chunk: total of 400 bytes is not a whole number of 3-byte elements");
  // An element size of 0 is refused before any chunk is read.
  EXPECT_EQ(errorOf(chunk, 400, 0), "bitshuffle filter: element size 0 in the client data");
  EXPECT_EQ(errorOf(header(0, 256), 0, 0), "bitshuffle filter: element size 0 in the client data");

  // An empty chunk writes nothing and reports 0.
  char out[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(decode(header(0, 256), out, sizeof out, 4), 0u);
  EXPECT_EQ(std::string(out, 4), "abcd");
}

TEST(BshufDecode, TruncatedChunksAreRefused) {
  for (uint64_t count : {1000u, 1003u}) {
    std::vector<char> data = countsLike(count, 2, 14);
    std::vector<char> chunk = bshufChunk(data, 2, 64);
    for (uint64_t n = 0; n < chunk.size(); ++n) {
      std::vector<char> cut(chunk.begin(), chunk.begin() + n);
      std::string message = errorOf(cut, data.size(), 2);
      EXPECT_NE(message.find("runs past the stored size of " + std::to_string(n) + " bytes"),
                std::string::npos)
          << n << ": " << message;
    }
  }
  EXPECT_EQ(
      errorOf(std::vector<char>(9, 0), 16, 2),
      "bitshuffle chunk: header of 12 bytes at offset 0 runs past the stored size of 9 bytes");
}

TEST(BshufDecode, CorruptedChunksAreRefusedWithinTheirBytes) {
  std::vector<char> data = countsLike(1000, 4, 15);
  std::vector<char> chunk = bshufChunk(data, 4, 256);

  // The first block's compressed size one too small, and far too large.
  auto withFirstSize = [&](uint32_t c) {
    std::vector<char> changed = chunk;
    for (int i = 0; i < 4; ++i) changed[12 + i] = static_cast<char>(c >> (8 * (3 - i)));
    return changed;
  };
  uint32_t c = 0;
  for (int i = 0; i < 4; ++i) c = (c << 8) | static_cast<unsigned char>(chunk[12 + i]);
  EXPECT_EQ(errorOf(withFirstSize(c - 1), 4000, 4),
            "bitshuffle chunk: LZ4 block of " + std::to_string(c - 1) +
                " bytes at offset 16 does not decode to its 1024 bytes");
  EXPECT_EQ(errorOf(withFirstSize(0xFFFFFFF0u), 4000, 4),
            "bitshuffle chunk: block of 4294967280 bytes at offset 16 runs past the stored size "
            "of " +
                std::to_string(chunk.size()) + " bytes");

  // The blocks as stored: where each block's size field begins, and the
  // 1024 output bytes (256 elements) of each but the last, shorter one.
  std::vector<uint64_t> blockStarts;
  for (uint64_t pos = 12; pos < chunk.size();) {
    blockStarts.push_back(pos);
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored = (stored << 8) | static_cast<unsigned char>(chunk[pos + i]);
    pos += 4 + stored;
  }
  ASSERT_EQ(blockStarts.size(), 4u);  // 3 blocks of 256 elements, one of 232
  const uint64_t blockBytes = 256 * 4;

  // Every single damaged byte: refused as Damaged, or decoded to the 4000
  // bytes of the header with nothing written past them, every block before
  // the damaged one as it was, and every block after it too when the damage
  // lies inside the block's stored bytes (its size field intact).
  for (uint64_t at = 12; at < chunk.size(); ++at) {
    SCOPED_TRACE(at);
    std::vector<char> bad = chunk;
    bad[at] ^= 0xA5;
    std::vector<char> out(4000 + 16, 'x');
    uint64_t size = 0;
    std::string error =
        testdata::errorOfKind<Damaged>([&] { size = decode(bad, out.data(), 4000, 4); });
    if (error != "no error") {
      EXPECT_NE(error.rfind("other error kind: ", 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(size, 4000u);
    EXPECT_EQ(std::string(out.end() - 16, out.end()), std::string(16, 'x'));
    uint64_t block =
        std::upper_bound(blockStarts.begin(), blockStarts.end(), at) - blockStarts.begin() - 1;
    const bool inSizeField = at < blockStarts[block] + 4;
    for (uint64_t other = 0; other < blockStarts.size(); ++other) {
      if (other == block || (inSizeField && other > block)) continue;
      uint64_t from = other * blockBytes;
      uint64_t to = std::min<uint64_t>(from + blockBytes, data.size());
      EXPECT_TRUE(std::equal(data.begin() + from, data.begin() + to, out.begin() + from))
          << "block " << other;
    }
  }
}

// The caller is told after each block, and after the elements stored as they
// are, how far the output is final.
TEST(BshufDecode, ProgressReportsEachFinishedBlock) {
  const uint64_t elementSize = 4;
  std::vector<char> data = countsLike(5003, elementSize, 5);
  std::vector<char> chunk = bshufChunk(data, elementSize, 512);
  std::vector<char> out(data.size());
  testdata::ProgressRecord seen(out, data);
  EXPECT_EQ(
      lz4Mode(elementSize)
          .decodeWithProgress(chunk.data(), chunk.size(), out.data(), out.size(), seen.progress()),
      data.size());
  std::vector<uint64_t> expected;
  for (uint64_t block = 1; block <= 5003 / 512; ++block) expected.push_back(block * 512 * 4);
  expected.push_back(5003 * 4);
  EXPECT_EQ(seen.reached, expected);
  EXPECT_TRUE(seen.prefixesFinal);
}

// A caller of 4-byte elements may ask for them saturated (every value with its
// top bit set made -1): it is told through reachedSaturated that they are, and
// only then; other element sizes, and callers that do not ask, get the
// elements as they are, told through reached.
TEST(BshufDecode, SaturatesFourByteElementsWhenAskedAndSaysSo) {
  struct Told {
    const std::vector<char>* out;
    const std::vector<char>* expected;
    std::vector<uint64_t> reached, reachedSaturated;
    bool prefixesFinal = true;
    static void record(Told& t, std::vector<uint64_t>& into, uint64_t decoded) {
      into.push_back(decoded);
      t.prefixesFinal &= std::equal(t.out->begin(), t.out->begin() + decoded, t.expected->begin());
    }
    static void plain(void* c, uint64_t d) {
      record(*static_cast<Told*>(c), static_cast<Told*>(c)->reached, d);
    }
    static void saturated(void* c, uint64_t d) {
      record(*static_cast<Told*>(c), static_cast<Told*>(c)->reachedSaturated, d);
    }
  };
  const struct {
    uint64_t elementSize, count, block;
    bool asked, saturates;
  } kCases[] = {
      {4, 5003, 512, true, true},    // whole blocks, a short last block, a tail of 3
      {4, 4096, 2048, true, true},   // the library's default block, no tail
      {4, 7, 512, true, true},       // the tail alone
      {4, 5003, 512, false, false},  // not asked
      {2, 5003, 512, true, false},   // other sizes: as they are
      {8, 5003, 512, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("element size " + std::to_string(c.elementSize) + ", " + std::to_string(c.count) +
                 " elements, asked " + std::to_string(c.asked));
    // Counts, and every fifth element with its top byte's top bit set.
    std::vector<char> data = countsLike(c.count, c.elementSize, 17);
    for (uint64_t i = 0; i < c.count; i += 5) data[(i + 1) * c.elementSize - 1] |= '\x80';
    std::vector<char> expected = data;
    if (c.saturates) {
      for (uint64_t i = 0; i < c.count; ++i) {
        if (expected[4 * i + 3] & '\x80') std::memset(&expected[4 * i], 0xff, 4);
      }
    }
    const std::vector<char> chunk = bshufChunk(data, c.elementSize, c.block);
    std::vector<char> out(data.size());
    Told told{&out, &expected, {}, {}};
    DecodeProgress progress{&Told::plain, &told};
    if (c.asked) progress.reachedSaturated = &Told::saturated;
    EXPECT_EQ(lz4Mode(c.elementSize)
                  .decodeWithProgress(chunk.data(), chunk.size(), out.data(), out.size(), progress),
              data.size());
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(told.prefixesFinal);
    const std::vector<uint64_t>& toldTo = c.saturates ? told.reachedSaturated : told.reached;
    EXPECT_TRUE(c.saturates ? told.reached.empty() : told.reachedSaturated.empty());
    ASSERT_FALSE(toldTo.empty());
    EXPECT_EQ(toldTo.back(), data.size());
  }
}

// A caller of saturated 4-byte elements that writes some blocks itself (the
// masked pixels of a frame): those blocks are decoded, and so checked, but
// left as the output held them; every other block is stored saturated. The
// caller is asked once before each block, in order, and each time the bytes
// before the block are final; the end of the chunk is told through
// reachedSaturated alone. Without saturation nothing is left.
TEST(BshufDecode, BlocksTheCallerWritesItselfAreCheckedButLeftUnwritten) {
  struct Caller {
    std::vector<std::pair<uint64_t, uint64_t>> left, asked;
    std::vector<uint64_t> told;
    const std::vector<char>* out = nullptr;
    const std::vector<char>* expected = nullptr;
    bool prefixesFinal = true;
    static bool beforeBlock(void* c, uint64_t from, uint64_t to) {
      Caller& caller = *static_cast<Caller*>(c);
      caller.asked.emplace_back(from, to);
      caller.prefixesFinal &=
          std::equal(caller.out->begin(), caller.out->begin() + from, caller.expected->begin());
      return std::find(caller.left.begin(), caller.left.end(), std::make_pair(from, to)) !=
             caller.left.end();
    }
    static void reachedAt(void* c, uint64_t decoded) {
      static_cast<Caller*>(c)->told.push_back(decoded);
    }
    static void reached(void*, uint64_t) {}
  };
  const uint64_t count = 5003, block = 512, blockBytes = block * 4;  // 9 blocks, one of 392
  std::vector<char> data = countsLike(count, 4, 23);
  for (uint64_t i = 0; i < count; i += 5) data[4 * i + 3] |= '\x80';
  std::vector<char> saturated = data;
  for (uint64_t i = 0; i < count; ++i) {
    if (saturated[4 * i + 3] & '\x80') std::memset(&saturated[4 * i], 0xff, 4);
  }
  const std::vector<char> chunk = bshufChunk(data, 4, block);
  const uint64_t lastBlockEnd = (count - count % 8) * 4;
  for (bool saturating : {true, false}) {
    SCOPED_TRACE(saturating ? "saturating" : "not saturating");
    std::vector<char> out(data.size(), 'x');
    std::vector<char> expected = saturating ? saturated : data;
    Caller caller;
    caller.left = {
        {0, blockBytes}, {3 * blockBytes, 4 * blockBytes}, {9 * blockBytes, lastBlockEnd}};
    caller.out = &out;
    caller.expected = &expected;
    DecodeProgress progress{&Caller::reached, &caller};
    if (saturating) progress.reachedSaturated = &Caller::reachedAt;
    progress.reachedBeforeBlock = &Caller::beforeBlock;
    if (saturating) {
      for (const auto& [from, to] : caller.left)
        std::fill(expected.begin() + static_cast<long>(from),
                  expected.begin() + static_cast<long>(to), 'x');
    }
    EXPECT_EQ(
        lz4Mode(4).decodeWithProgress(chunk.data(), chunk.size(), out.data(), out.size(), progress),
        data.size());
    if (saturating) {
      ASSERT_EQ(caller.asked.size(), 10u);
      for (uint64_t k = 0; k < 10; ++k) {
        EXPECT_EQ(caller.asked[k],
                  std::make_pair(k * blockBytes, std::min((k + 1) * blockBytes, lastBlockEnd)));
      }
      EXPECT_TRUE(caller.prefixesFinal);
      EXPECT_EQ(caller.told, std::vector<uint64_t>{data.size()});
    } else {
      EXPECT_TRUE(caller.asked.empty());
    }
    EXPECT_EQ(out, expected);
  }

  // A block that the caller writes itself, stored one byte short, still
  // refuses the chunk.
  auto storedSize = [&](uint64_t at) {
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored = (stored << 8) | static_cast<unsigned char>(chunk[at + i]);
    return stored;
  };
  uint64_t pos = 12;
  for (int k = 0; k < 3; ++k) pos += 4 + storedSize(pos);
  const uint32_t shorter = storedSize(pos) - 1;
  std::vector<char> bad = chunk;
  for (int i = 0; i < 4; ++i) bad[pos + i] = static_cast<char>(shorter >> (8 * (3 - i)));
  std::vector<char> out(data.size());
  Caller caller;
  caller.left = {{3 * blockBytes, 4 * blockBytes}};
  caller.out = &out;
  caller.expected = &out;
  DecodeProgress progress{&Caller::reached, &caller, &Caller::reached, &Caller::beforeBlock};
  EXPECT_EQ(testdata::errorOfKind<Damaged>([&] {
              lz4Mode(4).decodeWithProgress(bad.data(), bad.size(), out.data(), out.size(),
                                            progress);
            }),
            "bitshuffle chunk: LZ4 block of " + std::to_string(shorter) + " bytes at offset " +
                std::to_string(pos + 4) + " does not decode to its 2048 bytes");
}

// Part of a chunk: the bytes asked for equal those of the whole chunk, the
// bytes around them in the output stay as they were, and the blocks past the
// part are not read (a chunk cut after the part's last block still serves it).
TEST(BshufDecode, PartOfAChunkDecodesOnlyItsBlocks) {
  const uint64_t elementSize = 4;
  const uint64_t count = 4 * 1003;  // four "frames" of 1003 elements, 8-byte tail
  std::vector<char> data = countsLike(count, elementSize, 11);
  std::vector<char> chunk = bshufChunk(data, elementSize, 256);
  const uint64_t frame = 1003 * elementSize;
  const struct {
    uint64_t from, to;
  } kParts[] = {
      {0, frame},              // first frame, ends inside a block
      {frame, 2 * frame},      // starts and ends inside blocks
      {3 * frame, 4 * frame},  // the last one, with the trailing elements
      {1024, 2048},            // exactly one block
      {16032, 16048},          // the trailing elements only
      {500, 500},              // nothing
  };
  for (const auto& part : kParts) {
    SCOPED_TRACE("bytes " + std::to_string(part.from) + " to " + std::to_string(part.to));
    std::vector<char> out(part.to - part.from + 2, '\x5a');
    EXPECT_EQ(lz4Mode(elementSize)
                  .decodeRange(chunk.data(), chunk.size(), data.size(), part.from, part.to,
                               out.data() + 1),
              data.size());
    EXPECT_TRUE(std::equal(data.begin() + part.from, data.begin() + part.to, out.begin() + 1));
    EXPECT_EQ(out.front(), '\x5a');
    EXPECT_EQ(out.back(), '\x5a');
  }
  // The first frame from a chunk cut after the blocks that hold it.
  std::vector<char> cut(chunk.begin(), chunk.begin() + 12);
  uint64_t pos = 12;
  for (uint64_t decoded = 0; decoded < frame; decoded += 1024) {
    const uint64_t stored = (uint64_t{static_cast<unsigned char>(chunk[pos])} << 24) |
                            (uint64_t{static_cast<unsigned char>(chunk[pos + 1])} << 16) |
                            (uint64_t{static_cast<unsigned char>(chunk[pos + 2])} << 8) |
                            uint64_t{static_cast<unsigned char>(chunk[pos + 3])};
    pos += 4 + stored;
  }
  cut.insert(cut.end(), chunk.begin() + 12, chunk.begin() + static_cast<long>(pos));
  std::vector<char> out(frame);
  EXPECT_EQ(
      lz4Mode(elementSize).decodeRange(cut.data(), cut.size(), data.size(), 0, frame, out.data()),
      data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + frame, out.begin()));
  // A part whose blocks run past the stored bytes is refused.
  EXPECT_THROW(lz4Mode(elementSize)
                   .decodeRange(cut.data(), cut.size(), data.size(), frame, 2 * frame, out.data()),
               Damaged);
}
