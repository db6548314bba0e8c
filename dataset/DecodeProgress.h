// Told, in order, how far the decoded bytes of a chunk reach, so that a
// caller can work on each part of the chunk while it is still in the cache.
#pragma once

#include <cstdint>

namespace h5toxds {

struct DecodeProgress {
  // Called with the number of bytes at the start of the output that are
  // final; `context` is passed back unchanged. No function: nobody is told.
  void (*reached)(void* context, uint64_t decodedBytes) = nullptr;
  void* context = nullptr;
  // Set by a caller whose elements are 4-byte integers that wants each
  // stored saturated: read as a 32-bit integer of the processor's order,
  // every value with its top bit set made -1 (v | (v >> 31)). A decoder
  // whose last pass stores them so tells this function instead of `reached`,
  // and only when every 4-byte element of [0, decodedBytes) is so stored;
  // every other decoder tells `reached` as before. Null: not asked.
  void (*reachedSaturated)(void* context, uint64_t decodedBytes) = nullptr;
  // Set alongside reachedSaturated by a caller that writes some stretches
  // of the output itself once they are told final (the masked pixels of a
  // frame). A decoder that stores saturated elements block by block calls
  // it once before each block, in place of reachedSaturated for the blocks
  // before: it tells that every 4-byte element of [0, from) is stored
  // saturated, and asks whether the caller writes every byte of the block,
  // [from, to), itself. The decoder may then leave those bytes as they are,
  // once it has checked that they decode. Blocks come in order, each
  // beginning where the last one ended; the end of the last block and of
  // the chunk are told through reachedSaturated. Null: it writes none.
  bool (*reachedBeforeBlock)(void* context, uint64_t from, uint64_t to) = nullptr;

  // Whether the caller asks for saturated 4-byte elements.
  bool wantsSaturated() const { return reachedSaturated != nullptr; }

  // Whether the caller is told before each block (reachedBeforeBlock).
  bool toldBeforeBlocks() const { return reachedBeforeBlock != nullptr; }

  // Before the block [from, to) of saturated elements: [0, from) told final,
  // and whether the caller writes every byte of the block itself.
  bool leftToCaller(uint64_t from, uint64_t to) const {
    return reachedBeforeBlock != nullptr && reachedBeforeBlock(context, from, to);
  }

  // `saturated`: every 4-byte element of [0, decodedBytes) is stored
  // saturated, told as such when the caller asked for it.
  void operator()(uint64_t decodedBytes, bool saturated = false) const {
    if (saturated && reachedSaturated) {
      reachedSaturated(context, decodedBytes);
    } else if (reached) {
      reached(context, decodedBytes);
    }
  }
};

}  // namespace h5toxds
