// What the tools print for a failure: a data file's failure (DataFileFailure)
// as "DATA FILE name: trouble", naming the file as the link stores it; any
// other failure by its message.
#pragma once

#include <exception>
#include <string>

#include "dataset/DatasetErrors.h"
#include "reader/bytes/PrintableText.h"

namespace h5toxds {

namespace tools {

inline std::string failureText(const std::exception& failure) {
  if (const auto* dataFile = dynamic_cast<const DataFileFailure*>(&failure)) {
    return "DATA FILE " + printableName(dataFile->fileName()) + ": " + dataFile->trouble();
  }
  return failure.what();
}

}  // namespace tools

}  // namespace h5toxds
