// Open, header, a few frames and close, again and again: nothing of the
// series stays mapped or open, and the heap does not grow. A series of more
// data files than the process may hold open reads under a low descriptor
// limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Sanitizers.h"
#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"
#include "bundle/Watched.h"

namespace {

using bundle::Host;

// One series and the frames read from it in each cycle.
struct Cycled {
  const char* series;
  std::vector<int> frames;  // served and refused ones
};

// Bitshuffle and LZ4, old and new style, frames of several data files,
// the first beyond the series and one in a missing data file; a header that
// fails; frames in the master file.
const Cycled kCycled[] = {
    {"old_u4_bshuf", {1, 9, 20, 21, 25}},
    {"new_u2_lz4", {2, 10, 17, 0}},
    {"new_mask_missing", {1}},
    {"new_all_in_master", {1, 20, 21}},
};

// Bytes the allocator has handed out and not had back.
size_t heapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

size_t residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

// The entry points' standard streams sent to /dev/null while it lives.
class Silence {
 public:
  Silence() {
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut = dup(1);
    savedErr = dup(2);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    close(devNull);
  }
  ~Silence() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
  }

 private:
  int savedOut, savedErr;
};

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    host.close();
    for (const Cycled& c : kCycled) {
      facts.push_back(bundle::loadSeries(c.series));
      scratch.emplace_back(new bundle::ScratchSeries(facts.back()));
    }
  }
  void TearDown() override { host.close(); }

  // One cycle over every series; counts the frames served.
  int cycle(std::vector<int>& pixels) {
    int served = 0;
    int info[1024];
    for (size_t i = 0; i < facts.size(); ++i) {
      int flag = 12345;
      host.openFn(scratch[i]->master.c_str(), info, &flag);
      EXPECT_EQ(flag, 0);
      int width, height, bpp, frames;
      float xps, yps;
      host.headerFn(&width, &height, &bpp, &xps, &yps, &frames, info, &flag);
      if (flag == 0 && static_cast<size_t>(width) * height <= pixels.size()) {
        for (int frame : kCycled[i].frames) served += host.dataQuiet(frame, pixels.data()) == 0;
      }
      host.closeFn();
    }
    // A file that cannot be opened.
    int flag = 12345;
    host.openFn("/nonexistent/h5toxds/master.h5", info, &flag);
    EXPECT_EQ(flag, -4);
    return served;
  }

  // Mappings and descriptors of the copies' files, summed.
  int held() const {
    int count = 0;
    for (const auto& s : scratch) {
      count += bundle::mappingsUnder(s->directory) + bundle::descriptorsUnder(s->directory);
    }
    return count;
  }

  Host& host = Host::get();
  std::vector<bundle::SeriesFacts> facts;
  std::vector<std::unique_ptr<bundle::ScratchSeries>> scratch;
};

TEST_F(Resources, ThousandCyclesLeaveNothingBehind) {
  std::vector<int> pixels(1 << 16);
  const int descriptors = bundle::descriptorsUnder("");
  size_t heapAfterWarmUp = 0, residentAfterWarmUp = 0;
  int served = 0;
  {
    Silence silence;
    for (int i = 0; i < 1000; ++i) {
      served += cycle(pixels);
      if (i == 49) {
        heapAfterWarmUp = heapInUse();
        residentAfterWarmUp = residentKiB();
      }
    }
  }
  // 3 + 3 + 0 + 2 frames served per cycle.
  EXPECT_EQ(served, 8 * 1000);
  EXPECT_EQ(held(), 0);
  EXPECT_EQ(bundle::descriptorsUnder(""), descriptors);
  // A record table, a mask or a frame buffer lost per cycle would be 950
  // times a few KiB; the margins stay well below that.
  const size_t heapGrowth = heapInUse() - std::min(heapInUse(), heapAfterWarmUp);
  EXPECT_LT(heapGrowth, size_t{256} << 10) << heapAfterWarmUp << " -> " << heapInUse();
  const size_t residentGrowth = residentKiB() - std::min(residentKiB(), residentAfterWarmUp);
  std::cout << "cycles 50 to 1000: heap " << heapAfterWarmUp << " -> " << heapInUse()
            << " bytes, resident " << residentAfterWarmUp << " -> " << residentKiB() << " KiB\n";
  // AddressSanitizer keeps freed memory for a while: resident memory grows.
  if (!testdata::kUnderAddressSanitizer) {
    EXPECT_LT(residentGrowth, size_t{8} << 10) << "KiB";
  }
}

// The same cycle a few times, short enough to run under a memory checker
// (the resources_valgrind test).
TEST_F(Resources, FewCyclesLeaveNothingBehind) {
  std::vector<int> pixels(1 << 16);
  int served = 0;
  {
    Silence silence;
    for (int i = 0; i < 5; ++i) served += cycle(pixels);
  }
  EXPECT_EQ(served, 8 * 5);
  EXPECT_EQ(held(), 0);
}

// 1,500 data files under a limit of 256 descriptors (set in a worker
// process): every frame reads, in order and backwards, while the data files
// kept open stay within a quarter of the limit, the least recently used
// closed first.
TEST(ManyDataFiles, AThousandAndFiveHundredFilesReadUnderALimitOf256Descriptors) {
  const bundle::SeriesFacts facts = bundle::loadSeries("new_1500_files");
  ASSERT_EQ(facts.reference.size(), 1500u);
  const std::string directory = testdata::file(facts.directoryRelative());
  const std::string report = bundle::runWatched(
      [&] {
        const struct rlimit limit = {256, 256};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
        Host& host = Host::get();
        host.close();
        bundle::Report problems;
        bundle::Header header;
        const std::string opened =
            bundle::openWithHeader(host, testdata::file(facts.masterRelative), header);
        if (!opened.empty()) return opened;
        std::vector<int> pixels(static_cast<size_t>(header.width) * header.height);
        int mostHeld = 0;
        for (int pass = 0; pass < 2; ++pass) {
          for (int i = 1; i <= 1500; ++i) {
            const int frame = pass == 0 ? i : 1501 - i;
            const int flag = host.dataQuiet(frame, pixels.data());
            if (flag != 0 || pixels != facts.reference.at(frame)) {
              problems.add("frame " + std::to_string(frame) + " flag " + std::to_string(flag));
            }
            if (i % 100 == 0) mostHeld = std::max(mostHeld, bundle::descriptorsUnder(directory));
          }
        }
        // The master file, a quarter of the limit, and records retired but
        // not yet closed.
        if (mostHeld > 1 + 64 + 8) {
          problems.add(std::to_string(mostHeld) + " descriptors of the series held");
        }
        if (mostHeld < 2) problems.add("no data file kept open between calls");
        host.close();
        if (bundle::descriptorsUnder(directory) != 0) problems.add("descriptors left after close");
        return problems.str();
      },
      120);
  EXPECT_EQ(report, "");
}

}  // namespace
