// The mappings of a virtual dataset, as libhdf5 stores them in one global
// heap object (the "VDS global heap block", version 0): the number of
// mappings (a length of the file's size, 8 bytes in most files), then for each the source file name
// and source dataset path (zero-terminated), the source selection and the virtual selection; last a
// lookup3 checksum of all the bytes before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/objects/H5Selection.h"

namespace h5toxds {

// One mapping: the elements of `virtualSel` in the virtual dataset are those
// of `source` in dataset `sourceDataset` of file `sourceFile`, taken in the
// same order. A file name "." is the virtual dataset's own file. Names may
// hold printf-style block numbers (%b; SourceNamePattern.h).
struct VirtualMapping {
  std::string sourceFile;
  std::string sourceDataset;
  Selection source;
  Selection virtualSel;

  bool sourceInSameFile() const { return sourceFile == "."; }
};

class H5VirtualMappingBlock {
 public:
  // Decodes the block from the bytes of its heap object; `where` names the
  // object in messages. Bytes that run out, counts the block cannot hold
  // and a checksum that does not match are Damaged; a block version other
  // than 0 and the selections H5Selection does not read are Unsupported.
  // `lengthSize` is the file's size of lengths.
  H5VirtualMappingBlock(const std::string& bytes, const std::string& where,
                        uint64_t lengthSize = 8);

  const std::vector<VirtualMapping>& mappings() const { return list; }

 private:
  void decode(const std::string& bytes);

  std::string where;
  uint8_t lengths;
  std::vector<VirtualMapping> list;
};

}  // namespace h5toxds
