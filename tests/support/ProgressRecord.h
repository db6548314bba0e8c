// Records what a decoder reports through DecodeProgress, and whether every
// prefix it reported was already final (equal to the expected bytes).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dataset/DecodeProgress.h"

using namespace h5toxds;

namespace testdata {

struct ProgressRecord {
  ProgressRecord(const std::vector<char>& output, const std::vector<char>& reference)
      : out(output), expected(reference) {}

  DecodeProgress progress() {
    return DecodeProgress{[](void* context, uint64_t decoded) {
                            ProgressRecord& r = *static_cast<ProgressRecord*>(context);
                            r.reached.push_back(decoded);
                            r.prefixesFinal &= std::equal(r.out.begin(), r.out.begin() + decoded,
                                                          r.expected.begin());
                          },
                          this};
  }

  const std::vector<char>& out;
  const std::vector<char>& expected;
  std::vector<uint64_t> reached;
  bool prefixesFinal = true;
};

}  // namespace testdata
