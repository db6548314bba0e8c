// NXmx masters whose /entry/data/data is a virtual dataset over data files:
// read through the dlopened bundle from many threads at once, and their
// virtual datasets dumped by the reader whole, against what h5py reads.
// (Their header values and every frame, read one by one, are checked with
// every other series in test_series.cpp.)
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ChildCommand.h"
#include "Manifest.h"
#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"
#include "bundle/SeriesCheck.h"

namespace {

using bundle::Host;

// Lines of nexus/vds_facts.tsv whose first field is `kind`.
std::vector<testdata::Line> vdsFacts(const std::string& kind) {
  std::ifstream in(testdata::file("nexus/vds_facts.tsv"));
  EXPECT_TRUE(in) << "no nexus/vds_facts.tsv in " << testdata::dir();
  return testdata::linesOfKind(in, kind);
}

// The dump's line for `path` of `file`: PATH, OK or REFUSED, then the rest.
std::vector<std::string> dumpLine(const std::string& file, const std::string& path) {
  const std::string command =
      testdata::shellLine(testdata::childCommand(H5TOXDS_DUMP_TOOL, {file, path}));
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  std::string text;
  if (pipe) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      text.append(buffer, got);
    pclose(pipe);
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return testdata::splitTabs(text);
}

// The NXmx masters of the generator, by their series names: those whose
// frames each come from one source frame, and those of unions of blocks,
// point selections, encodings libhdf5 1.10 does not write and one frame per
// file.
const char* const kMasters[] = {"nxmx_unequal", "nxmx_same_file",     "nxmx_missing_source",
                                "nxmx_printf",  "nxmx_with_specific", "nxmx_interleaved"};
const char* const kListedMasters[] = {
    "nxmx_irregular",   "nxmx_irregular_encoded",   "nxmx_points",
    "nxmx_frame_files", "nxmx_frame_files_length4", "nxmx_frame_files_v3"};

}  // namespace

// Eight threads read every frame of each master, each from its own start and
// over and over, while the others do: each frame as the reference says,
// frames of the deleted data file refused every time.
TEST(NexusConcurrency, EightThreadsReadVirtualDatasetMastersAsTheReferenceSays) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  Host& host = Host::get();
  std::vector<const char*> masters(std::begin(kMasters), std::end(kMasters));
  masters.insert(masters.end(), std::begin(kListedMasters), std::end(kListedMasters));
  for (const char* name : masters) {
    SCOPED_TRACE(name);
    const bundle::SeriesFacts facts = bundle::loadSeries(name);
    ASSERT_GT(facts.frameCount, 0);
    host.close();
    ASSERT_EQ(host.open(testdata::file(facts.masterRelative)).flag, 0);
    bundle::Header h;
    ASSERT_EQ(host.header(h).flag, 0);
    ASSERT_EQ(h.frameCount, facts.frameCount);
    int differences = 0, served = 0;
    bundle::readFromThreads(host, facts, kThreads, kRounds, differences, served);
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(served, kThreads * kRounds * static_cast<int>(facts.reference.size()));
    host.close();
  }
}

// Each master's virtual dataset dumped whole: with every source there, its
// CRC-32 is that of the frames h5py reads through it, in order; with a source
// missing it is refused, never read with that part filled in; one without
// mappings is refused too, for the same reason.
TEST(NexusDump, VirtualDatasetsDumpAsTheirFramesOrAreRefused) {
  std::map<std::string, std::vector<testdata::Line>> framesByMaster;
  for (const auto& line : vdsFacts("frame")) framesByMaster[line["file"]].push_back(line);
  ASSERT_EQ(framesByMaster.size(), std::size(kMasters));
  for (const auto& [master, frames] : framesByMaster) {
    SCOPED_TRACE(master);
    uLong crc = crc32(0L, Z_NULL, 0);
    bool complete = true;
    for (size_t i = 0; i < frames.size(); ++i) {
      ASSERT_EQ(frames[i]["frame"], std::to_string(i)) << "frames listed in order";
      if (frames[i]["raw"] == "-") {
        complete = false;
        continue;
      }
      const std::string raw = testdata::bytes(frames[i]["raw"]);
      crc = crc32(crc, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
    }
    const std::vector<std::string> line = dumpLine(testdata::file(master), frames[0]["path"]);
    ASSERT_GE(line.size(), 3u);
    if (!complete) {
      EXPECT_EQ(line[1], "REFUSED");
      EXPECT_NE(line[2].find("No such file or directory"), std::string::npos) << line[2];
      continue;
    }
    ASSERT_EQ(line[1], "OK") << line[2];
    ASSERT_EQ(line.size(), 5u);
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(crc));
    EXPECT_EQ(line[4], text);
    EXPECT_EQ(line[2], std::to_string(frames.size()) + ",24,32");
  }
  const auto empty = vdsFacts("empty");
  ASSERT_EQ(empty.size(), 1u);
  const std::vector<std::string> line =
      dumpLine(testdata::file(empty[0]["file"]), empty[0]["path"]);
  ASSERT_GE(line.size(), 3u);
  EXPECT_EQ(line[1], "REFUSED");
  EXPECT_NE(line[2].find("mapped to no source dataset"), std::string::npos) << line[2];
}

// A series of one frame per file under an unlimited %b mapping, growing while
// it is read: opened with files 0-2 there it has 3 frames (the next is not
// there yet); with files 3 and 4 written since, opened again it has 5, each as
// written.
TEST(NexusSeries, FrameFilesUnderAPrintfMappingGrow) {
  const bundle::SeriesFacts facts = bundle::loadSeries("nxmx_frame_files");
  ASSERT_EQ(facts.frameCount, 5);
  bundle::ScratchSeries scratch(facts);
  const auto frameFile = [&](int i) {
    return scratch.path("nxmx_frame_files_frame_" + std::to_string(i) + ".h5");
  };
  const std::string later3 = bundle::slurp(frameFile(3)), later4 = bundle::slurp(frameFile(4));
  std::filesystem::remove(frameFile(3));
  std::filesystem::remove(frameFile(4));
  Host& host = Host::get();
  std::vector<int> pixels(static_cast<size_t>(facts.width) * facts.height);
  for (int files : {3, 5}) {
    SCOPED_TRACE(std::to_string(files) + " frame files");
    if (files == 5) {
      bundle::writeWhole(frameFile(3), later3);
      bundle::writeWhole(frameFile(4), later4);
    }
    host.close();
    ASSERT_EQ(host.open(scratch.master).flag, 0);
    bundle::Header h;
    ASSERT_EQ(host.header(h).flag, 0);
    EXPECT_EQ(h.frameCount, files);
    for (int frame = 1; frame <= files; ++frame) {
      const bundle::Call call = host.data(frame, pixels);
      EXPECT_EQ(call.flag, 0) << call.err;
      EXPECT_EQ(pixels, facts.reference.at(frame)) << "frame " << frame;
    }
    EXPECT_NE(host.data(files + 1, pixels).flag, 0);
  }
  host.close();
}
