#include "reader/heaps/H5LocalHeap.h"

namespace h5toxds {

namespace {

// Local heap: signature, version and 3 reserved bytes, then the data
// segment size and the free-list head (two lengths, not read), then the
// data segment's address.
constexpr uint64_t kDataSegmentSize = 8;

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
  segment =
      viewAtAddress(readAddress(kDataSegmentSize + 2 * lengthSize()), "local heap data segment");
}

std::string H5LocalHeap::stringAt(uint64_t segmentOffset) const {
  return segment.readCString(segmentOffset);
}

}  // namespace h5toxds
