// The instruction sets the vector kernels are written for, and which of them
// the processor runs.
//
// Every kernel family (bit-unshuffle, byte unshuffle, frame conversion) has
// one kernel per instruction set, named by it: `scalar` (plain C++, every
// processor), `x86Sse2` and `x86Avx2` (built only for x86-64), `armNeon`
// (built only for 64-bit ARM). Each family keeps a table of its kernels that
// is filled once, when the library is loaded, with those of the best
// instruction set the processor runs; the hot path only calls through it.
#pragma once

#if defined(__x86_64__)
#define H5TOXDS_X86_64 1
// A function compiled for AVX2, called only where the processor runs it.
#define H5TOXDS_TARGET_AVX2 __attribute__((target("avx2")))
#endif

#if defined(__aarch64__)
#define H5TOXDS_ARM64 1
#endif

namespace h5toxds {

enum class InstructionSet {
  kScalar,   // plain C++
  kX86Sse2,  // x86-64 baseline vectors
  kX86Avx2,  // x86-64 with AVX2
  kArmNeon,  // 64-bit ARM baseline vectors
};

// Whether this build has kernels for `set` and the processor runs them.
bool runs(InstructionSet set);

// The set's name as tests and benchmarks print it: "scalar", "x86 SSE2", ...
const char* nameOf(InstructionSet set);

}  // namespace h5toxds
