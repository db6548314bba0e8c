// Replays saved fuzz inputs once each, through the same code as the fuzz
// targets, in an ordinary build: a crash, a sanitizer report or a hang of
// any of them fails the run.
//
//   fuzz_replay dataset DIR [plugin DIR ...]
//
// Every file in each DIR is one input, except those named README*.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/DatasetInput.h"
#include "fuzz/PluginInput.h"

namespace {

std::vector<std::string> inputsIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = opendir(dir.c_str());
  if (!handle) return names;
  while (dirent* entry = readdir(handle)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || name.rfind("README", 0) == 0) continue;
    std::string full = dir + "/" + name;
    struct stat info;
    if (stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(full);
  }
  closedir(handle);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 != 1) {
    std::fprintf(stderr, "usage: %s dataset|plugin DIR [dataset|plugin DIR ...]\n", argv[0]);
    return 2;
  }
  int replayed = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string target = argv[i];
    if (target != "dataset" && target != "plugin") {
      std::fprintf(stderr, "unknown target %s\n", target.c_str());
      return 2;
    }
    for (const std::string& name : inputsIn(argv[i + 1])) {
      std::ifstream in(name, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      std::fprintf(stderr, "replaying %s input %s (%zu bytes)\n", target.c_str(), name.c_str(),
                   bytes.size());
      const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
      if (target == "dataset") {
        fuzz::runDatasetInput(data, bytes.size());
      } else {
        fuzz::runPluginInput(data, bytes.size());
      }
      ++replayed;
    }
  }
  std::printf("fuzz regressions: %d inputs replayed without a fault\n", replayed);
  return 0;
}
