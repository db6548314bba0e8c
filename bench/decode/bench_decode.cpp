// Checked bitshuffle decoding against the library's own one-call decoder, on
// chunks written by the real HDF5 filter (see make_chunks.py):
//
//   bench_decode DIR [REPETITIONS]
//
// Every chunk listed in DIR/list.txt is decoded both ways; the two outputs must
// be byte-identical and equal to the saved data. Then each chunk is decoded
// REPETITIONS times (default 50) both ways and the median and fastest times
// per chunk are printed.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/BshufDecode.h"

extern "C" int64_t bshuf_decompress_lz4(const void* in, void* out, size_t size, size_t elem_size,
                                        size_t block_size);

namespace {

std::vector<char> slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

uint64_t bigEndian(const char* bytes, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// The library's decoder, given the header's values, as a plain call would.
void libraryDecode(const std::vector<char>& chunk, char* out, uint64_t elementSize) {
  uint64_t total = bigEndian(chunk.data(), 8);
  uint64_t blockBytes = bigEndian(chunk.data() + 8, 4);
  int64_t n = bshuf_decompress_lz4(chunk.data() + 12, out, total / elementSize, elementSize,
                                   blockBytes / elementSize);
  if (n < 0) throw std::runtime_error("bitshuffle returned " + std::to_string(n));
}

void checkedDecode(const std::vector<char>& chunk, char* out, uint64_t capacity,
                   uint64_t elementSize) {
  uint64_t size = capacity;
  bshufUncompressLz4(chunk.data(), chunk.size(), out, size, elementSize);
}

template <typename F>
std::pair<double, double> timeIt(int repetitions, F f) {
  std::vector<double> ms;
  for (int i = 0; i < repetitions; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.front()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [REPETITIONS]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  std::ifstream listing(dir + "/list.txt");
  std::string name;
  uint64_t elementSize;
  int failures = 0;
  while (listing >> name >> elementSize) {
    std::vector<char> chunk = slurp(dir + "/" + name + ".chunk");
    std::vector<char> raw = slurp(dir + "/" + name + ".raw");
    std::vector<char> checked(raw.size(), 0x55), library(raw.size(), 0x2A);
    checkedDecode(chunk, checked.data(), checked.size(), elementSize);
    libraryDecode(chunk, library.data(), elementSize);
    bool same = checked == library && checked == raw;
    if (!same) ++failures;

    auto [checkedMedian, checkedMin] = timeIt(
        repetitions, [&] { checkedDecode(chunk, checked.data(), checked.size(), elementSize); });
    auto [libraryMedian, libraryMin] =
        timeIt(repetitions, [&] { libraryDecode(chunk, library.data(), elementSize); });
    std::printf(
        "%-10s E=%llu %10zu -> %10zu bytes  %s  checked %.3f ms (min %.3f)  library %.3f ms "
        "(min %.3f)  ratio %.3f\n",
        name.c_str(), static_cast<unsigned long long>(elementSize), chunk.size(), raw.size(),
        same ? "identical" : "DIFFERENT", checkedMedian, checkedMin, libraryMedian, libraryMin,
        checkedMedian / libraryMedian);
  }
  return failures == 0 ? 0 : 1;
}
