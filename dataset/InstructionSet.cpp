/*
 * Tells which kernels may be called, from the target of the build and, for AVX2 alone, a look at
 * the processor at run time.
 */
#include "dataset/InstructionSet.h"

namespace h5toxds {

namespace {

#ifdef H5TOXDS_X86_64
// The processor's AVX2, looked up once (from the library's initialisers on).
bool processorHasAvx2() {
  static const bool has = [] {
    // Must come before __builtin_cpu_supports here, since a library initialiser may run before the
    // processor's features have been filled in.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace

bool runs(InstructionSet set) {
  switch (set) {
    case InstructionSet::kScalar:
      return true;
    case InstructionSet::kX86Sse2:
#ifdef H5TOXDS_X86_64
      return true;  // part of x86-64
#else
      return false;
#endif
    case InstructionSet::kX86Avx2:
#ifdef H5TOXDS_X86_64
      return processorHasAvx2();
#else
      return false;
#endif
    case InstructionSet::kArmNeon:
#ifdef H5TOXDS_ARM64
      return true;  // part of 64-bit ARM
#else
      return false;
#endif
  }
  // Reached only by a value outside the enumeration, which counts as not run.
  return false;
}

const char* nameOf(InstructionSet set) {
  switch (set) {
    case InstructionSet::kScalar:
      return "scalar";
    case InstructionSet::kX86Sse2:
      return "x86 SSE2";
    case InstructionSet::kX86Avx2:
      return "x86 AVX2";
    case InstructionSet::kArmNeon:
      return "ARM NEON";
  }
  return "unknown";
}

}  // namespace h5toxds
