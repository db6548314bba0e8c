// The names that messages about a filter give it (the ids are in
// reader/objects/FilterDescription.h).
#pragma once

#include <cstdint>
#include <string>

#include "reader/objects/FilterDescription.h"

namespace h5toxds {

// The filter's usual name ("deflate", "szip", ...), or nullptr for an id
// this table does not know.
const char* filterName(uint16_t id);

// "filter 4 (szip)": the id and its name from the table, else the name the
// pipeline message stores (`storedName`, may be empty), else the id alone.
std::string filterLabel(uint16_t id, const std::string& storedName = {});

}  // namespace h5toxds
