// The rooms made ready for the threads that will read a dataset's chunks,
// sized as a chunk read of each pipeline passes through them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Manifest.h"
#include "dataset/Dataset.h"
#include "dataset/FrameRooms.h"
#include "dataset/H5File.h"
#include "dataset/KeptRoom.h"
#include "unit/filters/FilterChunks.h"

using namespace h5toxds;

namespace {

const testdata::FilterChunk& firstChunk(const std::string& dataset) {
  static const std::vector<testdata::FilterChunk> all = testdata::filterChunks();
  for (const testdata::FilterChunk& chunk : all) {
    if (chunk.name.rfind("/" + dataset + " chunk ", 0) == 0) return chunk;
  }
  throw std::runtime_error("no chunk of " + dataset + " in the manifest");
}

}  // namespace

TEST(FrameRooms, SizedAsAChunkReadOfEachPipelinePassesThrough) {
  struct Case {
    std::string dataset;
    int stages;
    uint64_t checksums;
  };
  const Case cases[] = {
      {"gzip_u2", 0, 0},                   // one filter: straight into the output
      {"shuffle_gzip_u2", 1, 0},           // inflated into a stage, unshuffled out of it
      {"shuffle_gzip_fletcher_u4", 2, 4},  // two stages taking turns, the checksum kept
      {"bitshuffle_lz4_u2", 0, 0},
  };
  const H5File file(testdata::file("filters.h5"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataset);
    const Dataset dataset(file, "/" + c.dataset);
    const testdata::FilterChunk& chunk = firstChunk(c.dataset);
    const FrameRoomSizes sizes = frameRoomSizes(dataset);
    const uint64_t stored = chunk.stored.size();
    EXPECT_EQ(sizes.stored, stored + stored / 4);
    EXPECT_EQ(sizes.stages, c.stages);
    EXPECT_EQ(sizes.stage,
              c.stages == 0 ? 0 : std::max(sizes.stored, chunk.decoded.size() + c.checksums));
    EXPECT_EQ(sizes.decoded, 0u);  // one frame per chunk
  }
}

// Chunks of several frames: the decoded chunk too, except where the frame's
// part is decoded alone (bitshuffle-LZ4).
TEST(FrameRooms, ChunksOfSeveralFramesKeepTheirDecodedChunk) {
  for (const auto& line : testdata::lines("series")) {
    const std::string& name = line["name"];
    const bool deflate = name == "new_frames_per_chunk_4_deflate";
    if (!deflate && name != "new_frames_per_chunk_4") continue;
    SCOPED_TRACE(name);
    const Dataset frames(H5File(testdata::file(line["master"])), "/entry/data/data_000001");
    const FrameRoomSizes sizes = frameRoomSizes(frames);
    EXPECT_GT(sizes.stored, 0u);
    EXPECT_EQ(sizes.decoded, deflate ? frames.chunkDataSize() : 0u);
  }
}

// Made ready and released: each use holds rooms for the same threads.
TEST(FrameRooms, PreparedForTheThreadsToComeAndReleased) {
  const H5File file(testdata::file("filters.h5"));
  prepareFrameRooms(Dataset(file, "/shuffle_gzip_fletcher_u4"));
  const int threads = ReadyRooms::of(ReadyRooms::Use::kStoredChunk).held();
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, kMaxReadyThreads);
  // Two stages a thread (fewer by any room this thread holds already).
  const int stages = ReadyRooms::of(ReadyRooms::Use::kStage).held();
  EXPECT_GE(stages, 2 * threads);
  EXPECT_LE(stages, 2 * threads + 2);
  EXPECT_EQ(ReadyRooms::of(ReadyRooms::Use::kDecodedChunk).held(), 0);
  releaseFrameRooms();
  EXPECT_EQ(ReadyRooms::of(ReadyRooms::Use::kStoredChunk).held(), 0);
  EXPECT_EQ(ReadyRooms::of(ReadyRooms::Use::kStage).held(), 0);
}
