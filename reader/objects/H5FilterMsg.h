// Filter pipeline message (type 11): the filters every chunk passed through,
// decoded in full when the message is built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/bytes/H5HeaderMessage.h"
#include "reader/bytes/H5Object.h"
#include "reader/objects/FilterDescription.h"

namespace h5toxds {

class H5FilterMsg : public H5Object {
 public:
  H5FilterMsg(const H5Bytes& file, uint64_t offset);
  // `bodySize` bounds the descriptions to the message's own bytes.
  explicit H5FilterMsg(const H5Object& view, uint64_t bodySize = kUnknownMessageSize);

  uint8_t version() const;
  uint8_t nFilters() const;
  // Entry i of the list; NotFound "vector" outside it.
  uint16_t filterId(int i) const;
  std::string filterName(int i) const;
  std::vector<uint32_t> clientData(int i) const;

 private:
  void parse();
  void parseV1();
  void parseV2();
  const FilterDescription& entry(int i) const;
  void need(uint64_t end) const;

  uint64_t bodySize = kUnknownMessageSize;
  std::vector<FilterDescription> filters;
};

}  // namespace h5toxds
