// Metadata that a file keeps away from its home addresses: the entries of a
// metadata cache image, each the bytes of one structure (an object header,
// say) and the address where the structure belongs. Bytes read from the file
// at those addresses are replaced by the entries' (FileImage), so the reader
// walks the file as the image says it is. Built once, then only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace h5toxds {

class MetadataOverlay {
 public:
  // Adds the entry `bytes` of the structure at `address`. An entry that
  // overlaps one added before is Damaged.
  void add(uint64_t address, std::string bytes);

  bool empty() const { return entries.empty(); }

  // Copies the parts of every entry that fall in [begin, begin + length)
  // over `bytes`, which holds the file's bytes of that range.
  void patch(uint64_t begin, uint64_t length, char* bytes) const;

 private:
  struct Entry {
    uint64_t address = 0;
    std::string bytes;
  };
  // In order of their addresses, none overlapping.
  std::vector<Entry> entries;
};

}  // namespace h5toxds
