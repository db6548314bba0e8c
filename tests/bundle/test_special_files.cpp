// Names that are not regular files: a FIFO, a folder or a device given as
// the master file or standing where a data file should be. Opening a FIFO
// for reading waits for a writer and a device may never end, so the bundle
// must refuse them before it reads; each case runs in a watched worker, so
// that a call that blocks fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "TempPath.h"
#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"
#include "bundle/Watched.h"

namespace {

using bundle::Call;
using bundle::Host;

constexpr int kSeconds = 5;

struct Special {
  const char* title;
  // Puts the special file at `path` (a name in a fresh folder) and returns
  // the name to open: `path` or another.
  std::function<std::string(const std::string& path)> make;
};

const Special kSpecials[] = {
    {"FIFO",
     [](const std::string& path) {
       if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
       return path;
     }},
    {"folder",
     [](const std::string& path) {
       std::filesystem::create_directory(path);
       return path;
     }},
    {"symbolic link to a FIFO",
     [](const std::string& path) {
       const std::string fifo = path + ".fifo";
       if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
       std::filesystem::create_symlink(fifo, path);
       return path;
     }},
    {"character device /dev/null", [](const std::string&) { return std::string("/dev/null"); }},
    {"character device /dev/zero", [](const std::string&) { return std::string("/dev/zero"); }},
    {"symbolic link to /dev/zero",
     [](const std::string& path) {
       std::filesystem::create_symlink("/dev/zero", path);
       return path;
     }},
};

void PrintTo(const Special& special, std::ostream* out) {
  *out << special.title;
}

std::string specialName(const ::testing::TestParamInfo<Special>& info) {
  std::string name = info.param.title;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class SpecialFiles : public ::testing::TestWithParam<Special> {};

TEST_P(SpecialFiles, AsMasterFileRefusedAtOnce) {
  const Special& special = GetParam();
  testdata::TempDir dir;
  const std::string name = special.make(dir.file("master.h5"));
  std::string report = bundle::runWatched(
      [&] {
        Host& host = Host::get();
        host.close();
        bundle::Report problems;
        Call call = host.open(name);
        if (call.flag != -4) problems.add("plugin_open flag " + std::to_string(call.flag));
        const std::string expected = "TAMRIX ERROR: " + name +
                                     " IS NOT A REGULAR FILE\n"
                                     "TAMRIX ERROR: CANNOT OPEN " +
                                     name + "\n";
        if (call.err != expected) problems.add("plugin_open wrote:\n" + call.err);
        if (!bundle::infoIsFixed(call)) problems.add("info array of plugin_open");
        bundle::Header h;
        Call header = host.header(h);
        if (header.flag != -2 || header.err != "TAMRIX ERROR: NO FILE HAS BEEN OPENED YET\n") {
          problems.add("plugin_get_header flag " + std::to_string(header.flag) + ": " + header.err);
        }
        host.close();
        return problems.str();
      },
      kSeconds);
  EXPECT_EQ(report, "") << special.title;
}

// The same names in place of the second of three data files, after the
// header: its frames fail at once with -2 and their lines, the frames of
// the other files are served as before.
TEST_P(SpecialFiles, AsDataFileItsFramesFailOthersAreServed) {
  const Special& special = GetParam();
  const bundle::SeriesFacts facts = bundle::loadSeries("old_u4_bshuf");
  bundle::ScratchSeries scratch(facts);
  std::string report = bundle::runWatched(
      [&] {
        Host& host = Host::get();
        bundle::Header header;
        const std::string opened = bundle::openWithHeader(host, scratch.master, header);
        if (!opened.empty()) return opened;
        bundle::Report problems;
        const std::string second = scratch.path(facts.dataFileName(2));
        std::filesystem::remove(second);
        const std::string made = special.make(second);
        if (made != second) {
          std::filesystem::create_symlink(made, second);
        }
        std::vector<int> pixels(static_cast<size_t>(header.width) * header.height);
        for (const auto& [frame, reference] : facts.reference) {
          std::fill(pixels.begin(), pixels.end(), -7);
          Call call = host.data(frame, pixels);
          const std::string where = "frame " + std::to_string(frame) + ": ";
          if ((frame - 1) / 8 + 1 != 2) {
            if (call.flag != 0 || pixels != reference) problems.add(where + "not as before");
            continue;
          }
          if (call.flag != -2) problems.add(where + "flag " + std::to_string(call.flag));
          if (call.err.find("TAMRIX ERROR: DATA FILE " + facts.dataFileName(2) +
                            ": not a regular file\n") == std::string::npos ||
              call.err.find("TAMRIX ERROR: CANNOT OPEN FRAME " + std::to_string(frame) + "\n") ==
                  std::string::npos ||
              !bundle::failureLines(call.err)) {
            problems.add(where + "lines:\n" + call.err);
          }
          if (std::any_of(pixels.begin(), pixels.end(), [](int v) { return v != -7; })) {
            problems.add(where + "pixels written by a refused frame");
          }
        }
        host.close();
        return problems.str();
      },
      kSeconds);
  EXPECT_EQ(report, "") << special.title;
}

INSTANTIATE_TEST_SUITE_P(Names, SpecialFiles, ::testing::ValuesIn(kSpecials), specialName);

}  // namespace
