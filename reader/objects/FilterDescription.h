// One filter of a dataset's filter pipeline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FilterDescription {
  uint16_t id = 0;
  std::string name;
  std::vector<uint32_t> clientData;
};
