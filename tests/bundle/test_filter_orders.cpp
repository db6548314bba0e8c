// Series whose data files store each frame through fletcher32 with deflate
// and shuffle, LZ4 or bitshuffle, in the orders writers set them (the
// checksum before the compressor, first of all, or last): read through the
// dlopened bundle from many threads at once, and a flipped byte of a stored
// chunk refused or served as libhdf5 reads it under every order. (Their
// header values and every frame, read one by one, are checked with every
// other series in test_series.cpp.)
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Manifest.h"
#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"
#include "bundle/SeriesCheck.h"

namespace {

using bundle::Host;

// The pipeline-order series, with where a frame's chunk lies.
struct OrderChunk {
  std::string series;
  std::string dataFile;
  int frame = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  // Whether libhdf5 was asked about its flips, and the flips it reads: byte
  // -> the frame's .bin, or "same".
  bool asked = false;
  std::map<uint64_t, std::string> readByLibhdf5;
};

std::vector<OrderChunk> orderChunks() {
  std::vector<OrderChunk> chunks;
  for (const auto& line : testdata::lines("orderchunk")) {
    chunks.push_back(OrderChunk{line["name"],
                                line["data_file"],
                                std::stoi(line["frame"]),
                                std::stoull(line["address"]),
                                std::stoull(line["size"]),
                                line["asked"] == "libhdf5",
                                {}});
  }
  for (const auto& line : testdata::lines("orderflipread")) {
    for (OrderChunk& chunk : chunks) {
      if (chunk.series == line["name"])
        chunk.readByLibhdf5[std::stoull(line["byte"])] = line["pixels"];
    }
  }
  return chunks;
}

void flipByte(const std::string& path, uint64_t at) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(at));
  char byte = 0;
  file.read(&byte, 1);
  byte = static_cast<char>(byte ^ 0x10);
  file.seekp(static_cast<std::streamoff>(at));
  file.write(&byte, 1);
  ASSERT_TRUE(file.good()) << path;
}

}  // namespace

TEST(FilterOrderConcurrency, EightThreadsReadEveryPipelineOrder) {
  const std::vector<OrderChunk> chunks = orderChunks();
  ASSERT_EQ(chunks.size(), 8u);
  Host& host = Host::get();
  for (const OrderChunk& chunk : chunks) {
    SCOPED_TRACE(chunk.series);
    const bundle::SeriesFacts facts = bundle::loadSeries(chunk.series);
    host.close();
    ASSERT_EQ(host.open(testdata::file(facts.masterRelative)).flag, 0);
    bundle::Header h;
    ASSERT_EQ(host.header(h).flag, 0);
    ASSERT_EQ(h.frameCount, facts.frameCount);
    int differences = 0, served = 0;
    bundle::readFromThreads(host, facts, 8, 4, differences, served);
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(served, 8 * 4 * static_cast<int>(facts.reference.size()));
    host.close();
  }
}

// Each byte of the frame's stored chunk flipped in turn (in a copy of the
// series): the frame is refused with a line naming the chunk exactly where
// libhdf5 refuses it too, and served where libhdf5 reads it, as libhdf5 reads
// it (the frame as written, or, where the flip changes the data in a way
// neither the zlib stream's Adler-32 nor the fletcher32 checksum can see,
// the same changed frame). Pipelines with a plug-in filter, which libhdf5
// was not asked about, are refused or served exactly as written. The next
// frame of the same data file is still served.
TEST(FilterOrders, AFlippedChunkByteReadsAsLibhdf5ReadsIt) {
  Host& host = Host::get();
  int readByBoth = 0, blind = 0;
  for (const OrderChunk& chunk : orderChunks()) {
    SCOPED_TRACE(chunk.series);
    const bundle::SeriesFacts facts = bundle::loadSeries(chunk.series);
    bundle::ScratchSeries scratch(facts);
    const std::string data = scratch.path(chunk.dataFile);
    host.close();
    ASSERT_EQ(host.open(scratch.master).flag, 0);
    bundle::Header h;
    ASSERT_EQ(host.header(h).flag, 0);
    std::vector<int> pixels(static_cast<size_t>(facts.width) * facts.height);
    for (uint64_t at = 0; at < chunk.size; ++at) {
      flipByte(data, chunk.offset + at);
      const bundle::Call read = host.data(chunk.frame, pixels);
      const auto libhdf5 = chunk.readByLibhdf5.find(at);
      const bool libhdf5Reads = libhdf5 != chunk.readByLibhdf5.end();
      if (chunk.asked) {
        EXPECT_EQ(read.flag == 0, libhdf5Reads) << "byte " << at << ": " << read.err;
      }
      if (read.flag == 0) {
        const bool changed = libhdf5Reads && libhdf5->second != "same";
        EXPECT_EQ(pixels, changed ? bundle::expectedPixels(libhdf5->second)
                                  : facts.reference.at(chunk.frame))
            << "byte " << at << " served otherwise than libhdf5 reads it";
        ++readByBoth;
        blind += changed ? 1 : 0;
      } else {
        EXPECT_EQ(read.flag, -2) << "byte " << at << " of " << chunk.size;
        // The line names the stage that found the damage.
        EXPECT_NE(read.err.find(" chunk"), std::string::npos) << read.err;
      }
      flipByte(data, chunk.offset + at);
    }
    const bundle::Call next = host.data(chunk.frame + 1, pixels);
    EXPECT_EQ(next.flag, 0) << next.err;
    EXPECT_EQ(pixels, facts.reference.at(chunk.frame + 1));
    host.close();
  }
  std::cout << readByBoth << " flips read as libhdf5 reads them, " << blind
            << " of them changing the data unseen by the checksums\n";
}
