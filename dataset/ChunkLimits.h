// The largest chunk read at all, stored or decoded: 1 GiB (a chunk of 16
// frames of 4M-class 32-bit pixels is 286 MB). A chunk the file says is
// larger is refused before any room is made for it; chunks up to it are kept
// per thread (ChunkMemo) and the pipeline's stages have room kept for them
// (CallBuffer).
#pragma once

#include <cstdint>

namespace h5toxds {

constexpr uint64_t kMaxChunkBytes = uint64_t{1} << 30;

}  // namespace h5toxds
