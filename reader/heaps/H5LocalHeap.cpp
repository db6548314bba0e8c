#include "reader/heaps/H5LocalHeap.h"

namespace h5toxds {

namespace {

// Local heap: signature, version, data segment size (8) and free-list head
// (16) are not read.
constexpr uint64_t kDataSegmentAddress = 24;

}  // namespace

H5LocalHeap::H5LocalHeap(const H5Bytes& file, uint64_t address)
    : H5Object(file, address, "local heap") {
  parse();
}

H5LocalHeap::H5LocalHeap(const H5Object& view) : H5Object(view) {
  setStructureName("local heap");
  parse();
}

void H5LocalHeap::parse() {
  segment = viewAtAddress(read<uint64_t>(kDataSegmentAddress), "local heap data segment");
}

std::string H5LocalHeap::stringAt(uint64_t segmentOffset) const {
  return segment.readCString(segmentOffset);
}

}  // namespace h5toxds
