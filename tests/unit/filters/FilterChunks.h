// The chunks the generator wrote with each filter (filterchunk lines of the
// manifest), and decoding through a pipeline of the reader's filter decoders
// from exact-size heap copies, so that a read past the stored bytes or a
// write past the capacity is caught by the address sanitizer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Manifest.h"
#include "dataset/ChunkPipeline.h"
#include "dataset/filters/FilterFactory.h"
#include "reader/objects/FilterDescription.h"

using namespace h5toxds;

namespace testdata {

// "id:cd,cd,...;id:..." in pipeline order.
inline std::vector<FilterDescription> parsePipeline(const std::string& text) {
  std::vector<FilterDescription> stages;
  std::stringstream stream(text);
  std::string stage;
  while (std::getline(stream, stage, ';')) {
    const size_t colon = stage.find(':');
    FilterDescription filter;
    filter.id = static_cast<uint16_t>(std::stoul(stage.substr(0, colon)));
    for (uint64_t value : numbers(stage.substr(colon + 1))) {
      filter.clientData.push_back(static_cast<uint32_t>(value));
    }
    stages.push_back(filter);
  }
  return stages;
}

struct FilterChunk {
  std::string name;  // path of the dataset and the chunk's offset
  uint32_t mask = 0;
  std::string stored;
  std::string decoded;
  std::vector<FilterDescription> pipeline;

  // The filters that were applied to this chunk, in pipeline order.
  std::vector<FilterDescription> applied() const {
    std::vector<FilterDescription> result;
    for (size_t i = 0; i < pipeline.size(); ++i) {
      if ((mask >> i & 1u) == 0) result.push_back(pipeline[i]);
    }
    return result;
  }
};

inline std::vector<FilterChunk> filterChunks() {
  std::vector<FilterChunk> chunks;
  for (const Line& line : lines("filterchunk")) {
    FilterChunk chunk;
    chunk.name = line["path"] + " chunk " + line["offset"];
    chunk.mask = static_cast<uint32_t>(std::stoul(line["mask"]));
    chunk.stored = bytes(line["stored"]);
    chunk.decoded = bytes(line["decoded"]);
    chunk.pipeline = parsePipeline(line["pipeline"]);
    chunks.push_back(chunk);
  }
  return chunks;
}

// Heap buffer of exactly `size` bytes.
struct Exact {
  explicit Exact(uint64_t n) : bytes(new char[n == 0 ? 1 : n]), size(n) {}
  Exact(const std::string& text) : Exact(text.size()) {
    if (!text.empty()) std::memcpy(bytes.get(), text.data(), text.size());
  }
  std::string text(uint64_t length) const { return std::string(bytes.get(), length); }

  std::unique_ptr<char[]> bytes;
  uint64_t size;
};

// One filter's decode of `in` into an exact buffer of `capacity` bytes.
inline std::string decodeStage(ChunkFilter& filter, const std::string& in, uint64_t capacity) {
  const Exact input(in);
  Exact output(capacity);
  const uint64_t size = filter.decode(input.bytes.get(), input.size, output.bytes.get(), capacity);
  if (size > capacity) throw std::logic_error("decoded size above the capacity");
  return output.text(size);
}

// A chunk of the pipeline `filters` whose filter mask is `mask`, decoded by
// the reader's pipeline from an exact copy into an exact buffer of
// `chunkSize` bytes.
inline std::string decodePipeline(const std::vector<FilterDescription>& filters, uint32_t mask,
                                  const std::string& stored, uint64_t chunkSize) {
  ChunkPipeline pipeline(filters);
  const Exact input(stored);
  Exact output(chunkSize);
  pipeline.decode(input.bytes.get(), input.size, mask, output.bytes.get(), chunkSize);
  return output.text(chunkSize);
}

}  // namespace testdata
