// The shuffle filter (filter id 2): the bytes of a chunk of n elements of s
// bytes (s from client data value 0) stored as s planes, plane j holding
// byte j of every element: stored[j*n + i] = element i's byte j. The
// len % s bytes that make no whole element follow the planes unchanged, and
// a chunk of fewer than two elements, or of 1-byte elements, is stored as it
// is (libhdf5's shuffle does not touch those).
#pragma once

#include <cstdint>
#include <vector>

#include "dataset/InstructionSet.h"
#include "dataset/filters/ChunkFilter.h"

namespace h5toxds {

class ShuffleFilter : public ChunkFilter {
 public:
  // Client data: value 0 is the element size. Raises Damaged for no value
  // or an element size of 0.
  explicit ShuffleFilter(const std::vector<uint32_t>& clientData);

  // Output size = input size; raises Damaged when that exceeds `capacity`.
  uint64_t decode(const char* in, uint64_t inSize, char* out, uint64_t capacity) const override;
  // The same, a block of elements at a time, `progress` told after each
  // (the bytes after the last whole element follow once all are done).
  // 4-byte elements are stored saturated, and told so, where `progress`
  // asks for it.
  uint64_t decodeWithProgress(const char* in, uint64_t inSize, char* out, uint64_t capacity,
                              const DecodeProgress& progress) const override;

  // The byte un-transpose of `count` elements of `size` bytes from planes at
  // `in` to elements at `out`: the kernel of the best instruction set the
  // processor runs (vectors for 2-, 4- and 8-byte elements, a tiled loop for
  // the rest), and the plain loop the kernels are checked against.
  static void unshuffle(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t size);
  // Elements [from, to) of the `count` only.
  static void unshuffleRange(const unsigned char* in, unsigned char* out, uint64_t count,
                             uint64_t size, uint64_t from, uint64_t to);
  // Elements [from, to) of `count` 4-byte elements, each stored saturated:
  // read as a 32-bit integer of the processor's order, v | (v >> 31).
  static void unshuffleSaturated(const unsigned char* in, unsigned char* out, uint64_t count,
                                 uint64_t from, uint64_t to);
  static void unshuffleReference(const unsigned char* in, unsigned char* out, uint64_t count,
                                 uint64_t size);

  // Every kernel of this build, scalar first, each better than those before;
  // one may only be run where runs() holds for its set.
  struct UnshuffleKernel {
    InstructionSet set;
    void (*run)(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t size);
    void (*range)(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t size,
                  uint64_t from, uint64_t to);
    // unshuffleSaturated's kernel.
    void (*saturated)(const unsigned char* in, unsigned char* out, uint64_t count, uint64_t from,
                      uint64_t to);
  };
  static const std::vector<UnshuffleKernel>& unshuffleKernels();

 private:
  uint64_t elementSize;
};

}  // namespace h5toxds
