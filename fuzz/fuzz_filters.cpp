// libFuzzer entry of the filter decoders. Four control bytes: the first picks
// the filter, the second sets the element size, the third and fourth a
// capacity below 64 KiB (and the further client data of scale-offset and
// bitshuffle, see pick); the rest is the stored chunk, handed over in a
// buffer of exactly its size and decoded into one of exactly the capacity, so
// that the sanitizers see any read or write past either. fuzz/make_corpus.sh
// seeds it with real chunks of every filter behind their control bytes.
// Bitshuffle's LZ4 mode also decodes the middle third of the chunk alone,
// into a buffer of exactly that part.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dataset/filters/BitshuffleFilter.h"
#include "dataset/filters/FilterFactory.h"
#include "dataset/filters/FilterId.h"
#include "reader/bytes/ReaderError.h"

using namespace h5toxds;

namespace {

constexpr size_t kControlBytes = 4;

FilterDescription pick(const uint8_t* control) {
  const uint32_t elementSize = 1u + (control[1] & 0x0f);
  const uint32_t blockElements = 8u * (control[3] & 0x7f);
  FilterDescription filter;
  switch (control[0] % 12) {
    case 0:
      filter.id = FilterId::kDeflate;
      break;
    case 1:
      filter.id = FilterId::kShuffle;
      filter.clientData = {elementSize};
      break;
    case 2:
      filter.id = FilterId::kFletcher32;
      break;
    case 3: {
      // Integer scale-offset: 1, 2, 4 or 8 bytes, fill value defined or not.
      filter.id = FilterId::kScaleOffset;
      filter.clientData.assign(20, 0);
      filter.clientData[0] = 2;
      filter.clientData[2] = control[2] * 16u;
      filter.clientData[4] = 1u << (control[1] & 3);
      filter.clientData[6] = control[1] >> 7;
      filter.clientData[7] = (control[1] >> 6) & 1;
      filter.clientData[8] = 0xfffffffeu;
      break;
    }
    case 4:
      filter.id = FilterId::kLzf;
      break;
    case 5:
      filter.id = FilterId::kZstd;
      break;
    case 10:
      filter.id = FilterId::kLz4;
      break;
    case 11: {
      // N-bit over an atomic type of 1 to 8 bytes, any precision and offset
      // the element holds.
      filter.id = FilterId::kNbit;
      const uint32_t size = 1u + (control[1] & 7u);
      const uint32_t precision = 1u + control[3] % (8 * size);
      const uint32_t order = control[1] >> 7u;
      const uint32_t offset = (control[1] >> 3u) % (8 * size - precision + 1);
      filter.clientData = {8, 0, control[2] * 16u, 1, size, order, precision, offset};
      break;
    }
    default:
      // Bitshuffle (6 to 9): uncompressed, an unknown mode, LZ4 and zstd.
      filter.id = FilterId::kBitshuffle;
      filter.clientData = {0, 3, elementSize, blockElements, (control[0] % 12) - 6u, 3};
      break;
  }
  return filter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlBytes) return 0;
  const FilterDescription filter = pick(data);
  const uint64_t capacity = (uint64_t{data[2]} << 8) | data[3];
  const size_t inSize = size - kControlBytes;
  std::unique_ptr<char[]> in(new char[inSize]);
  if (inSize > 0) std::memcpy(in.get(), data + kControlBytes, inSize);
  std::unique_ptr<char[]> out(new char[capacity]);
  try {
    const std::unique_ptr<ChunkFilter> decoder = makeChunkFilter(filter);
    const uint64_t decoded = decoder->decode(in.get(), inSize, out.get(), capacity);
    if (decoded > capacity) __builtin_trap();
  } catch (const Damaged&) {
  } catch (const Unsupported&) {
  }
  if (filter.id == FilterId::kBitshuffle && BitshuffleFilter::decodesRange(filter.clientData)) {
    const uint64_t from = capacity / 3;
    const uint64_t to = 2 * capacity / 3;
    std::unique_ptr<char[]> part(new char[to - from]);
    try {
      BitshuffleFilter bitshuffle(filter.clientData);
      bitshuffle.decodeRange(in.get(), inSize, capacity, from, to, part.get());
    } catch (const Damaged&) {
    }
  }
  return 0;
}
