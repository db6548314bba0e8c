// Test support for host-facing tests that change files: a generated series
// copied into a fresh directory of its own, its expected header and frames,
// and counts of what the process holds open or mapped in that directory.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Manifest.h"
#include "TempPath.h"

namespace bundle {

// A generated series as the manifest describes it.
struct SeriesFacts {
  std::string name;
  std::string masterRelative;  // relative to the test data directory
  int width = 0, height = 0, bytesPerPixel = 0, frameCount = 0;
  std::map<int, int> flags;                   // frame number -> expected flag
  std::map<int, std::vector<int>> reference;  // frames served with flag 0

  std::string masterName() const {
    return std::filesystem::path(masterRelative).filename().string();
  }
  std::string directoryRelative() const {
    return std::filesystem::path(masterRelative).parent_path().string();
  }
  // Name of numbered data file `number` next to the master file.
  std::string dataFileName(int number) const {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06d", number);
    return name + "_data_" + digits + ".h5";
  }
};

inline std::vector<int> readInt32File(const std::string& relative) {
  std::string bytes = testdata::bytes(relative);
  std::vector<int> values(bytes.size() / 4);
  std::memcpy(values.data(), bytes.data(), values.size() * 4);
  return values;
}

// `prefix` names series the generator keeps apart under kinds of their own
// ("sizes": sizesseries and sizesframe lines).
inline SeriesFacts loadSeries(const std::string& name, const std::string& prefix = "") {
  SeriesFacts facts;
  facts.name = name;
  for (const auto& line : testdata::lines(prefix + "series")) {
    if (line["name"] != name) continue;
    facts.masterRelative = line["master"];
    if (line["flag"] == "0") {
      facts.width = std::stoi(line["width"]);
      facts.height = std::stoi(line["height"]);
      facts.bytesPerPixel = std::stoi(line["bytes_per_pixel"]);
      facts.frameCount = std::stoi(line["frames"]);
    }
  }
  if (facts.masterRelative.empty()) throw std::runtime_error("no series " + name + " in manifest");
  for (const auto& line : testdata::lines(prefix + "frame")) {
    if (line["name"] != name) continue;
    int number = std::stoi(line["number"]);
    facts.flags[number] = std::stoi(line["flag"]);
    if (line["pixels"] != "-") facts.reference[number] = readInt32File(line["pixels"]);
  }
  return facts;
}

// A fresh directory under /tmp holding a copy of one series' directory;
// removed with everything in it when the object goes.
class ScratchSeries {
 public:
  explicit ScratchSeries(const SeriesFacts& facts) {
    std::string pattern = testdata::tempRoot() + "/h5toxds-scratch-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    directory = name.data();
    try {
      std::filesystem::copy(testdata::file(facts.directoryRelative()), directory,
                            std::filesystem::copy_options::recursive);
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
      throw;
    }
    master = directory + "/" + facts.masterName();
  }
  ScratchSeries(const ScratchSeries&) = delete;
  ScratchSeries& operator=(const ScratchSeries&) = delete;
  ~ScratchSeries() {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  std::string path(const std::string& fileName) const { return directory + "/" + fileName; }

  std::string directory;
  std::string master;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Lines of /proc/self/maps that name a file under `directory`.
inline int mappingsUnder(const std::string& directory) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int count = 0;
  while (std::getline(maps, line)) {
    if (line.find(directory + "/") != std::string::npos) ++count;
  }
  return count;
}

// Open descriptors of the process, and those naming a file under
// `directory` (an empty name counts them all).
inline int descriptorsUnder(const std::string& directory) {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  const int own = dirfd(fds);
  while (dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    if (std::atoi(entry->d_name) == own) continue;
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length < 0) continue;
    target[length] = 0;
    if (directory.empty() || std::string(target).find(directory + "/") == 0) ++count;
  }
  closedir(fds);
  return count;
}

}  // namespace bundle
