// The bundle brings into the host's process only the decoders it names and
// the C and C++ runtimes: no HDF5 library, no filter plug-in, nothing that
// talks to a network.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"

namespace {

// File names of the shared objects mapped into this process.
std::set<std::string> loadedObjects() {
  std::set<std::string> names;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    const size_t slash = line.rfind('/');
    if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) continue;
    names.insert(line.substr(slash + 1));
  }
  return names;
}

TEST(LoadedLibraries, TheBundleLoadsNoHdf5NetworkOrFilterPluginLibrary) {
  bundle::Host& host = bundle::Host::get();
  host.close();
  // A series of every decoder the bundle carries, read to the end, so that
  // anything loaded late is loaded by now.
  for (const char* series : {"new_u4_bshuf", "new_u2_lz4"}) {
    bundle::SeriesFacts facts = bundle::loadSeries(series);
    ASSERT_EQ(host.open(testdata::file(facts.masterRelative)).flag, 0);
    bundle::Header header;
    ASSERT_EQ(host.header(header).flag, 0);
    std::vector<int> pixels(static_cast<size_t>(header.width) * header.height);
    for (const auto& [frame, reference] : facts.reference) {
      ASSERT_EQ(host.data(frame, pixels).flag, 0) << series << " " << frame;
    }
    host.close();
  }
  const std::vector<std::string> forbidden = {"hdf5",   "h5bshuf", "curl",   "ssl",
                                              "crypto", "gnutls",  "nghttp", "ssh"};
  const std::set<std::string> loaded = loadedObjects();
  bool bundleSeen = false;
  for (const std::string& name : loaded) {
    bundleSeen |= name.rfind("h5toxds", 0) == 0;
    for (const std::string& part : forbidden) {
      EXPECT_EQ(name.find(part), std::string::npos) << name << " is loaded";
    }
  }
  EXPECT_TRUE(bundleSeen);
}

}  // namespace
