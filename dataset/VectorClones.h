// Kernels the compiler vectorises, built once per instruction set: an
// always-inline body `Body` becomes VectorClones<Body>::baseline, for the
// architecture's baseline (x86 SSE2, ARM NEON, else scalar), and on x86-64
// VectorClones<Body>::x86Avx2, built for AVX2. `chosen` is the one the
// processor runs, picked once as the program or library is loaded; calls go
// through it with no test of the processor.
#pragma once

#include "dataset/InstructionSet.h"

namespace h5toxds {

template <auto Body>
struct VectorClones;

template <typename... Args, void (*Body)(Args...)>
struct VectorClones<Body> {
  using Kernel = void (*)(Args...);
  static void baseline(Args... args) { Body(args...); }
#ifdef H5TOXDS_X86_64
  // The compiler clears the AVX state at its exits.
  H5TOXDS_TARGET_AVX2 static void x86Avx2(Args... args) {
    Body(args...);
  }
  static inline const Kernel chosen = runs(InstructionSet::kX86Avx2) ? x86Avx2 : baseline;
#else
  static inline const Kernel chosen = baseline;
#endif
};

}  // namespace h5toxds
