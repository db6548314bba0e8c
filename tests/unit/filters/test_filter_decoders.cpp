// Each filter decoder on the cases libhdf5 does not write: hand-made client
// data and chunks, and real chunks changed in one place.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "FilterChunks.h"
#include "dataset/filters/BitshuffleFilter.h"
#include "dataset/filters/DeflateFilter.h"
#include "dataset/filters/FilterId.h"
#include "dataset/filters/Fletcher32Filter.h"
#include "dataset/filters/LzfFilter.h"
#include "dataset/filters/ScaleOffsetFilter.h"
#include "dataset/filters/ShuffleFilter.h"
#include "dataset/filters/ZstdFilter.h"
#include "reader/bytes/ReaderError.h"

using namespace h5toxds;

namespace {

// The first stored chunk of a dataset of the generator's filters.h5.
testdata::FilterChunk realChunk(const std::string& dataset) {
  // The first match in manifest order wins, so tests that need a particular chunk depend on the
  // order the generator wrote them.
  for (const testdata::FilterChunk& chunk : testdata::filterChunks()) {
    // `rfind` with position 0 is a prefix test. The trailing " chunk " belongs to the prefix so
    // that a dataset whose name merely begins with the wanted one, as `x_odd` does with `x`, is
    // not taken for it.
    if (chunk.name.rfind("/" + dataset + " chunk ", 0) == 0) return chunk;
  }
  // Throwing here names the dataset that is absent; an empty chunk would surface later as a
  // puzzling decoder error.
  throw std::runtime_error("no chunk of " + dataset + " in the manifest");
}

std::string noise(uint64_t n, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated. Each character
  // keeps the low 8 bits of one generator output.
  std::mt19937 random(seed);
  std::string data(n, '\0');
  for (char& b : data) b = static_cast<char>(random());
  return data;
}

template <typename Filter>
std::string damagedBy(Filter& filter, const std::string& in, uint64_t capacity) {
  // The result is the text of the Damaged error. If another kind of error is raised, the text says
  // so instead, and comparing it with an expected message fails.
  return testdata::errorOfKind<Damaged>([&] { testdata::decodeStage(filter, in, capacity); });
}

// Scale-offset client data for integers of `size` bytes, libhdf5's layout.
std::vector<uint32_t> scaleOffsetData(uint32_t elements, uint32_t size, uint32_t fillDefined = 0,
                                      uint32_t fill = 0) {
  // Entries left at zero count too: `cd[3]` is the type class, where 0 means integer, and the
  // scale type 2 in `cd[0]` goes with it. Tests overwrite single entries of this valid base to
  // break one rule at a time.
  std::vector<uint32_t> cd(20, 0);
  cd[0] = 2;
  cd[2] = elements;
  cd[4] = size;
  cd[7] = fillDefined;
  cd[8] = fill;
  return cd;
}

}  // namespace

TEST(ShuffleFilter, KernelsMatchTheReferenceForEverySizeAndCount) {
  for (uint64_t size = 1; size <= 17; ++size) {
    for (uint64_t count : {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 100, 1000}) {
      SCOPED_TRACE(std::to_string(size) + " x " + std::to_string(count));
      const std::string planes = noise(size * count, static_cast<unsigned>(size * 1000 + count));
      testdata::Exact in(planes);
      testdata::Exact fast(planes.size()), reference(planes.size());
      const auto* from = reinterpret_cast<const unsigned char*>(in.bytes.get());
      ShuffleFilter::unshuffleReference(
          from, reinterpret_cast<unsigned char*>(reference.bytes.get()), count, size);
      ShuffleFilter::unshuffle(from, reinterpret_cast<unsigned char*>(fast.bytes.get()), count,
                               size);
      EXPECT_TRUE(fast.text(planes.size()) == reference.text(planes.size()));
      // Every kernel of the build the processor runs, one by one.
      for (const ShuffleFilter::UnshuffleKernel& kernel : ShuffleFilter::unshuffleKernels()) {
        if (!runs(kernel.set)) continue;
        testdata::Exact out(planes.size());
        kernel.run(from, reinterpret_cast<unsigned char*>(out.bytes.get()), count, size);
        EXPECT_TRUE(out.text(planes.size()) == reference.text(planes.size())) << nameOf(kernel.set);
      }
    }
  }
}

// Decoded a block at a time: each part the progress is told of is final
// when it is told, the parts follow each other to the last whole element,
// and the result is the whole chunk's.
TEST(ShuffleFilter, ProgressTellsFinalBlocksInOrder) {
  for (uint64_t size : {2, 3, 4, 8}) {
    for (uint64_t count : {uint64_t{17}, uint64_t{3 * 4096 + 37}, uint64_t{40000}}) {
      SCOPED_TRACE(std::to_string(size) + " x " + std::to_string(count));
      // The bytes of no whole element after the planes.
      const uint64_t extra = size - 1;
      const std::string stored = noise(size * count + extra, static_cast<unsigned>(size + count));
      std::string reference(stored.size(), '\0');
      ShuffleFilter::unshuffleReference(reinterpret_cast<const unsigned char*>(stored.data()),
                                        reinterpret_cast<unsigned char*>(&reference[0]), count,
                                        size);
      reference.replace(size * count, extra, stored, size * count, extra);
      struct Told {
        const char* out;
        const std::string* reference;
        std::vector<uint64_t> reached;
        bool final = true;
        static void at(void* context, uint64_t bytes) {
          Told& t = *static_cast<Told*>(context);
          t.reached.push_back(bytes);
          t.final = t.final && std::memcmp(t.out, t.reference->data(), bytes) == 0;
        }
      };
      std::string out(stored.size(), '\0');
      Told told{out.data(), &reference, {}, true};
      ShuffleFilter filter({static_cast<uint32_t>(size)});
      EXPECT_EQ(filter.decodeWithProgress(stored.data(), stored.size(), &out[0], out.size(),
                                          DecodeProgress{&Told::at, &told}),
                stored.size());
      EXPECT_TRUE(out == reference);
      EXPECT_TRUE(told.final);
      ASSERT_FALSE(told.reached.empty());
      EXPECT_EQ(told.reached.back(), size * count);
      for (size_t k = 0; k < told.reached.size(); ++k) {
        EXPECT_EQ(told.reached[k] % size, 0u);
        if (k > 0) {
          EXPECT_GT(told.reached[k], told.reached[k - 1]);
        }
      }
      if (count > 4096 * 2) {
        EXPECT_GT(told.reached.size(), 1u);
      }
    }
  }
}

// A caller that asks for saturated 4-byte elements gets them stored so and
// is told so, block by block; one that does not, and elements of any other
// size, get the plain bytes and the plain progress.
TEST(ShuffleFilter, StoresFourByteElementsSaturatedWhereAsked) {
  struct Told {
    std::vector<uint64_t> plain, saturated;
    static void atPlain(void* c, uint64_t bytes) { static_cast<Told*>(c)->plain.push_back(bytes); }
    static void atSaturated(void* c, uint64_t bytes) {
      static_cast<Told*>(c)->saturated.push_back(bytes);
    }
  };
  const uint64_t count = 3 * 4096 + 37;
  for (uint64_t size : {4, 2}) {
    SCOPED_TRACE(size);
    // The bytes of no whole element after the planes.
    const uint64_t extra = size - 1;
    const std::string stored = noise(size * count + extra, static_cast<unsigned>(size * 7));
    std::string plain(stored.size(), '\0');
    ShuffleFilter::unshuffleReference(reinterpret_cast<const unsigned char*>(stored.data()),
                                      reinterpret_cast<unsigned char*>(&plain[0]), count, size);
    plain.replace(size * count, extra, stored, size * count, extra);
    std::string saturated = plain;
    if (size == 4) {
      for (uint64_t at = 0; at < 4 * count; at += 4) {
        int32_t v;
        std::memcpy(&v, &saturated[at], 4);
        if (v < 0) saturated.replace(at, 4, 4, '\xff');
      }
    }
    ASSERT_EQ(saturated != plain, size == 4);
    for (bool ask : {true, false}) {
      Told told;
      DecodeProgress progress{&Told::atPlain, &told};
      if (ask) progress.reachedSaturated = &Told::atSaturated;
      std::string out(stored.size(), '\0');
      ShuffleFilter filter({static_cast<uint32_t>(size)});
      EXPECT_EQ(
          filter.decodeWithProgress(stored.data(), stored.size(), &out[0], out.size(), progress),
          stored.size());
      const bool saturates = ask && size == 4;
      EXPECT_TRUE(out == (saturates ? saturated : plain)) << ask;
      EXPECT_EQ(told.saturated.empty(), !saturates);
      EXPECT_EQ(told.plain.empty(), saturates);
      const std::vector<uint64_t>& reached = saturates ? told.saturated : told.plain;
      ASSERT_GT(reached.size(), 1u);
      EXPECT_EQ(reached.back(), size * count);
    }
  }
}

TEST(ShuffleFilter, BytesOfNoWholeElementFollowThePlanesUnchanged) {
  // 3 elements of 4 bytes in planes, then 2 bytes left over.
  const std::string stored = std::string("ADGBEHCFIJKL") + "xy";
  ShuffleFilter filter({4});
  // The planes are ADG, BEH, CFI and JKL. Taking the first byte of each gives element ABCJ, then
  // DEFK, then GHIL. 14 stored bytes hold 3 whole elements, and the remaining 2 are copied behind
  // them.
  EXPECT_EQ(testdata::decodeStage(filter, stored, stored.size()),
            "ABCJDEFKGHIL"
            "xy");
  // One element, or 1-byte elements: stored as they are.
  ShuffleFilter wide({16});
  // 18 bytes hold one 16-byte element, so each plane is a single byte and the planes already stand
  // in element order.
  EXPECT_EQ(testdata::decodeStage(wide, "0123456789abcdefXY", 18), "0123456789abcdefXY");
  ShuffleFilter bytes({1});
  EXPECT_EQ(testdata::decodeStage(bytes, "abc", 3), "abc");
  EXPECT_EQ(testdata::decodeStage(filter, "", 0), "");
}

TEST(ShuffleFilter, ClientDataAndCapacityAreChecked) {
  EXPECT_EQ(testdata::errorOfKind<Damaged>([] { ShuffleFilter filter({}); }),
            "shuffle filter: no element size in the client data");
  EXPECT_EQ(testdata::errorOfKind<Damaged>([] { ShuffleFilter filter({0}); }),
            "shuffle filter: element size 0 in the client data");
  ShuffleFilter filter({2});
  // Unshuffling keeps the length, so 4 stored bytes need a capacity of 4.
  EXPECT_EQ(damagedBy(filter, "abcd", 3),
            "shuffle chunk: stored size of 4 bytes exceeds the 3 bytes of the chunk");
}

TEST(Fletcher32Filter, ChecksumWithItsHalvesByteSwappedIsAccepted) {
  const testdata::FilterChunk chunk = realChunk("fletcher_u2");
  std::string swapped = chunk.stored;
  // The checksum is the last 4 bytes, made of two 16-bit halves. The swaps below exchange the
  // bytes inside each half and leave the halves in place.
  const size_t at = swapped.size() - 4;
  std::swap(swapped[at], swapped[at + 1]);
  std::swap(swapped[at + 2], swapped[at + 3]);
  // If both halves consisted of equal bytes, the swaps would change nothing and the test would
  // prove nothing.
  ASSERT_NE(swapped, chunk.stored);
  Fletcher32Filter filter;
  EXPECT_TRUE(testdata::decodeStage(filter, swapped, chunk.decoded.size()) == chunk.decoded);
  // Only one of the two halves swapped matches neither order.
  std::swap(swapped[at], swapped[at + 1]);
  // The first half is back to its stored order by now and the second is still swapped. This needs
  // the second half to hold two different bytes.
  EXPECT_NE(damagedBy(filter, swapped, chunk.decoded.size()).find("does not match"),
            std::string::npos);
}

TEST(Fletcher32Filter, DecodesInPlace) {
  const testdata::FilterChunk chunk = realChunk("fletcher_u1_odd");
  testdata::Exact buffer(chunk.stored);
  Fletcher32Filter filter;
  // `decode` is called directly because `decodeStage` uses separate buffers for input and output.
  // The capacity is the stored size, 4 bytes more than the result, since the checksum is dropped.
  const uint64_t size =
      filter.decode(buffer.bytes.get(), buffer.size, buffer.bytes.get(), buffer.size);
  EXPECT_EQ(size, chunk.decoded.size());
  EXPECT_TRUE(buffer.text(size) == chunk.decoded);
}

TEST(Fletcher32Filter, ChunkShorterThanTheChecksumIsDamaged) {
  Fletcher32Filter filter;
  EXPECT_EQ(damagedBy(filter, "abc", 16),
            "fletcher32 chunk: stored size of 3 bytes leaves no room for the 4-byte checksum");
  // Nothing but the checksum of no bytes.
  EXPECT_EQ(testdata::decodeStage(filter, std::string(4, '\0'), 0), "");
}

TEST(ScaleOffsetFilter, ClientDataIsCheckedOrRefused) {
  // Exactly one of the two messages is set in each case, and it decides which error kind is
  // expected.
  struct Case {
    std::vector<uint32_t> clientData;
    std::string damaged, unsupported;
  };
  std::vector<uint32_t> floatE = scaleOffsetData(8, 4);
  floatE[0] = 1;
  floatE[3] = 1;
  // The scale type stays 2, the integer one, while the class says floating point: the class alone
  // is enough for the refusal.
  std::vector<uint32_t> intAsFloatClass = scaleOffsetData(8, 4);
  intAsFloatClass[3] = 1;
  std::vector<uint32_t> badScaleType = scaleOffsetData(8, 4);
  badScaleType[0] = 7;
  const Case cases[] = {
      {std::vector<uint32_t>(19, 0),
       "scale-offset filter: 19 values where 20 are written in the client data", ""},
      {floatE, "", "filter 6 (scaleoffset) with floating-point values not supported"},
      {intAsFloatClass, "", "filter 6 (scaleoffset) with floating-point values not supported"},
      {badScaleType, "scale-offset filter: scale type 7 with type class 0 in the client data", ""},
      {scaleOffsetData(8, 3), "", "filter 6 (scaleoffset) with 3-byte integers not supported"},
      {scaleOffsetData(8, 16), "", "filter 6 (scaleoffset) with 16-byte integers not supported"},
  };
  for (const Case& c : cases) {
    const auto make = [&] { ScaleOffsetFilter filter(c.clientData); };
    // One probe serves both kinds: asked for Damaged, `errorOfKind` reports an Unsupported error
    // as "other error kind: " followed by its message.
    EXPECT_EQ(testdata::errorOfKind<Damaged>(make),
              c.damaged.empty() ? "other error kind: " + c.unsupported : c.damaged);
  }
}

TEST(ScaleOffsetFilter, HeaderFieldsAndPackedBitsAreRead) {
  // 4 bits per value, a minimum 2 bytes wide (0x0102), values 0..5 packed
  // most significant bit first, the fill code 15 among them.
  std::string chunk(21, '\0');
  // The 21-byte header starts with the bits per value as a little-endian 4-byte number, then the
  // width of the minimum at byte 4 and the minimum itself from byte 5, low byte first.
  chunk[0] = 4;
  chunk[4] = 2;
  chunk[5] = 0x02;
  chunk[6] = 0x01;
  // Read as 4-bit codes these bytes are 0, 1, 2, 15, 3, 4: six values in 24 bits.
  chunk += std::string("\x01\x2f\x34", 3);
  ScaleOffsetFilter filter(scaleOffsetData(6, 2, 1, 0xBEEF));
  // Each code is added to the minimum: 0x0102 + 1 = 0x0103, stored as 03 01, and the last is
  // 0x0102 + 4 = 0x0106. Code 15 has all bits set and yields the fill value 0xBEEF, stored as ef
  // be.
  EXPECT_EQ(testdata::decodeStage(filter, chunk, 12),
            std::string("\x02\x01\x03\x01\x04\x01\xef\xbe\x05\x01\x06\x01", 12));
  // The packed values must lie in the stored bytes.
  EXPECT_EQ(damagedBy(filter, chunk.substr(0, 23), 12),
            "scale-offset chunk: packed values of 3 bytes at offset 21 runs past the stored size "
            "of 23 bytes");
  EXPECT_EQ(damagedBy(filter, chunk.substr(0, 20), 12),
            "scale-offset chunk: header of 21 bytes at offset 0 runs past the stored size of 20 "
            "bytes");
  // More bits per value than the element has.
  chunk[0] = 17;
  // Six values of 17 bits would also overrun the 3 packed bytes, so this message shows that the
  // bit width is checked before the length.
  EXPECT_EQ(damagedBy(filter, chunk, 12),
            "scale-offset chunk: 17 bits per value for 2-byte elements");
}

// In the two-byte stream, 0x20 asks for a 3-byte match and 0x10 puts its start 17 bytes back,
// while nothing has been written yet.
TEST(LzfFilter, EmptyOrCorruptStreamIsDamaged) {
  LzfFilter filter;
  EXPECT_EQ(damagedBy(filter, "", 100), "LZF chunk: empty stream");
  // A back reference before the start of the output.
  EXPECT_EQ(damagedBy(filter, std::string("\x20\x10", 2), 100),
            "LZF chunk: the stream of 2 bytes is corrupt");
}

TEST(ZstdFilter, BytesAfterTheFrameAreDamaged) {
  const testdata::FilterChunk chunk = realChunk("zstd_u2");
  ZstdFilter filter;
  EXPECT_EQ(
      damagedBy(filter, chunk.stored + "x", chunk.decoded.size()),
      "zstd chunk: 1 bytes after the frame of " + std::to_string(chunk.stored.size()) + " bytes");
  // "plain" does not begin with the zstd magic number. The search accepts further text around the
  // expected part of the message.
  EXPECT_NE(damagedBy(filter, "plain", 100).find("zstd chunk: no whole zstd frame in 5 bytes"),
            std::string::npos);
}

TEST(DeflateFilter, BytesAfterTheStreamAreIgnored) {
  const testdata::FilterChunk chunk = realChunk("gzip_u2");
  DeflateFilter filter;
  // The zlib stream marks its own end, so decoding stops there. This is more lenient than the zstd
  // decoder, which refuses even one extra byte.
  EXPECT_TRUE(testdata::decodeStage(filter, chunk.stored + "trailing", chunk.decoded.size()) ==
              chunk.decoded);
  EXPECT_EQ(damagedBy(filter, "", 100),
            "deflate chunk: the zlib stream of 0 bytes is corrupt or cut short");
}

TEST(BitshuffleFilter, ClientDataAndFramingAreChecked) {
  // The element size is the third client value, so two values are too few and a third of 0 is
  // refused separately.
  EXPECT_EQ(testdata::errorOfKind<Damaged>([] {
              BitshuffleFilter filter({0, 3});
            }),
            "bitshuffle filter: no element size in the client data");
  EXPECT_EQ(testdata::errorOfKind<Damaged>([] {
              BitshuffleFilter filter({0, 3, 0});
            }),
            "bitshuffle filter: element size 0 in the client data");

  const testdata::FilterChunk chunk = realChunk("bitshuffle_lz4_blocks_u4");
  const uint64_t total = chunk.decoded.size();
  BitshuffleFilter filter(chunk.pipeline[0].clientData);
  // Block size of 12 elements in the header.
  std::string bad = chunk.stored;
  bad[11] = 48;
  bad[10] = 0;
  // Bytes 8 to 11 of the header hold the block size in bytes, big-endian: 48 bytes / 4 bytes per
  // element = 12 elements.
  EXPECT_EQ(damagedBy(filter, bad, total),
            "bitshuffle chunk: block size of 12 elements is not a multiple of 8");
  // A total that is not a whole number of elements.
  bad = chunk.stored;
  bad[7] = static_cast<char>(bad[7] - 1);
  // Bytes 0 to 7 hold the decoded size, big-endian, so byte 7 is the lowest. A multiple of 4 less
  // one leaves remainder 3, even if that byte wraps from 0 to 255.
  EXPECT_NE(damagedBy(filter, bad, total).find("is not a whole number of 4-byte elements"),
            std::string::npos);
  // A block stored size far past the end.
  bad = chunk.stored;
  bad[12] = '\x7f';
  // Byte 12 is the top byte of the first block's big-endian stored size, which becomes at least
  // 0x7f000000.
  EXPECT_NE(damagedBy(filter, bad, total).find("bitshuffle chunk: block of "), std::string::npos);

  // Uncompressed: a whole number of elements, a block size of a multiple of 8.
  BitshuffleFilter plain({0, 3, 4, 0, 0});
  EXPECT_EQ(damagedBy(plain, "abcdef", 6),
            "bitshuffle chunk: stored size of 6 bytes is not a whole number of 4-byte elements");
  BitshuffleFilter oddBlocks({0, 3, 4, 12, 0});
  // Here the block size comes from the client data, counted in elements rather than bytes. The 64
  // bytes are 16 whole elements, so the element check passes and the block size is what fails.
  EXPECT_EQ(damagedBy(oddBlocks, std::string(64, 'a'), 64),
            "bitshuffle chunk: block size of 12 elements is not a multiple of 8");
}

// A bitshuffle filter built without zstd stores "zstd" chunks uncompressed;
// a genuine zstd chunk of the decoded length is told apart by its header.
TEST(BitshuffleFilter, UncompressedChunkUnderZstdIsToldApartByItsHeader) {
  const testdata::FilterChunk plain = realChunk("bitshuffle_plain_zstd_u2");
  // Equal lengths are the ambiguous case this test is about; without them the chunk could be
  // recognised by its size alone.
  ASSERT_EQ(plain.stored.size(), plain.decoded.size());
  BitshuffleFilter filter(plain.pipeline[0].clientData);
  EXPECT_TRUE(testdata::decodeStage(filter, plain.stored, plain.decoded.size()) == plain.decoded);

  const testdata::FilterChunk framed = realChunk("bitshuffle_zstd_u2");
  // Room for more than the total: the decoded size is the header's.
  BitshuffleFilter zstd(framed.pipeline[0].clientData);
  EXPECT_TRUE(testdata::decodeStage(zstd, framed.stored, framed.decoded.size() + 100) ==
              framed.decoded);
  // Padded to the total's length, the framed chunk is still read as framed.
  const std::string padded =
      framed.stored + std::string(framed.decoded.size() - framed.stored.size(), '\0');
  // The stored length now equals the decoded size, as for an uncompressed chunk, so the header has
  // to decide. The padding above needs a framed chunk no longer than its decoded data, or the
  // unsigned subtraction would wrap.
  EXPECT_TRUE(testdata::decodeStage(zstd, padded, framed.decoded.size()) == framed.decoded);
}

TEST(FilterId, LabelsNameTheFilter) {
  EXPECT_EQ(filterLabel(FilterId::kSzip), "filter 4 (szip)");
  // The text after the semicolon in the stored name must not reach the label.
  EXPECT_EQ(filterLabel(FilterId::kBitshuffle, "bitshuffle; see https://x"),
            "filter 32008 (bitshuffle)");
  // For an id without a built-in name the label falls back to the stored name, and without that to
  // the bare number.
  EXPECT_EQ(filterLabel(40000, "custom"), "filter 40000 (custom)");
  EXPECT_EQ(filterLabel(40000), "filter 40000");
  EXPECT_EQ(filterName(40000), nullptr);
}

TEST(FilterFactory, FiltersWithoutADecoderAreRefusedByName) {
  struct Case {
    uint16_t id;
    std::string storedName, message;
  };
  const Case cases[] = {
      {FilterId::kSzip, "", "filter 4 (szip) not supported"},
      {FilterId::kBlosc, "blosc", "filter 32001 (blosc) not supported"},
      {32017, "sz", "filter 32017 (sz) not supported"},
      {0, "", "filter 0 not supported"},
  };
  for (const Case& c : cases) {
    FilterDescription filter;
    filter.id = c.id;
    filter.name = c.storedName;
    EXPECT_EQ(testdata::errorOfKind<Unsupported>([&] { makeChunkFilter(filter); }), c.message);
  }
}
