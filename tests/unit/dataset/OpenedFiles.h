// The generator's files, each opened once however many of its datasets a
// test reads.
#pragma once

#include <map>
#include <string>

#include "Manifest.h"
#include "dataset/H5File.h"

using namespace h5toxds;

class OpenedFiles {
 public:
  const H5File& get(const std::string& relative) {
    auto found = files.find(relative);
    if (found == files.end()) {
      found = files.emplace(relative, H5File(testdata::file(relative))).first;
    }
    return found->second;
  }

 private:
  std::map<std::string, H5File> files;
};
