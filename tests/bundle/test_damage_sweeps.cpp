// Damaged copies of generated series, read the whole way through the
// bundle: every cut of every file at many lengths and a fixed set of byte
// overwrites. Each call must end with a flag, never crash or hang, never
// write beyond the frame, and damage in one data file must leave the frames
// of the other data files as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "bundle/DamageRunner.h"

namespace {

using bundle::Damage;
using bundle::DamageRunner;
using bundle::Fault;

struct SweptSeries {
  const char* name;
  int framesPerFile;        // 0: all frames in the master file (or its sources)
  const char* prefix = "";  // the manifest kinds' prefix (loadSeries)
  uint64_t cutHead = 512;   // every cut length below this
  size_t overwritesPerFile = 1000;
};

// Old-style and new-style files, bitshuffle and LZ4, 4- and 2-byte pixels,
// a pixel mask stored in chunks, frames in data files and in the master
// file, messages kept in a shared-message heap.
const SweptSeries kSeries[] = {
    {"old_u4_bshuf", 8},
    {"new_u4_bshuf", 8},
    {"old_u2_lz4", 8},
    {"new_u2_lz4", 8},
    {"old_mask_chunked", 8},
    {"new_all_in_master", 0},
    {"shared_sohm_btree_latest", 4},
    // Files of 2-, 4- and 8-byte offsets and lengths (size_files.py): every
    // chunk index of the latest libver and dense links and attributes in a
    // fractal heap at 2-byte addresses; the same heaps at 4-byte lengths; a
    // version-1 superblock over symbol tables of two levels and chunk
    // B-trees; a virtual dataset's master. Small files: fewer cuts at the
    // head and fewer overwrites per file.
    {"sizes_2_8_latest", 3, "sizes", 256, 400},
    {"sizes_4_4_latest", 3, "sizes", 256, 400},
    {"sizes_4_8_earliest", 3, "sizes", 256, 400},
    {"sizes_2_2_latest_nxmx", 0, "sizes", 512, 1000},
};

std::string report(const std::vector<Fault>& faults) {
  std::string text;
  for (const Fault& fault : faults)
    text += "  case " + std::to_string(fault.caseIndex) + ": " + fault.what + "\n";
  return text;
}

class DamageSweep : public ::testing::TestWithParam<SweptSeries> {
 protected:
  void sweep(const char* kind, const std::vector<Damage>& cases, DamageRunner& runner) {
    auto start = std::chrono::steady_clock::now();
    std::vector<Fault> faults = runner.run(cases);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << GetParam().name << ": " << cases.size() << " " << kind << " over "
              << runner.names.size() << " files in " << seconds << " s, " << faults.size()
              << " faults; " << runner.tally.opened << " opened, " << runner.tally.headers
              << " headers, " << runner.tally.served << " frames served, " << runner.tally.refused
              << " refused, " << runner.tally.comparedFrames
              << " compared with the reference; in the damaged data file "
              << runner.tally.changedServed << " frames served changed, "
              << runner.tally.otherFrameServed << " of them as another frame\n";
    for (const auto& example : runner.otherFrameExamples) std::cout << "  " << example << "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << report(faults);
  }
};

TEST_P(DamageSweep, EveryCutOfEveryFile) {
  bundle::SeriesFacts facts = bundle::loadSeries(GetParam().name, GetParam().prefix);
  bundle::ScratchSeries scratch(facts);
  DamageRunner runner(facts, scratch, GetParam().framesPerFile);
  // Every length up to 512 bytes (superblock, root group, first headers;
  // fewer where the series says) and every 1/64 of each file.
  sweep("cuts", runner.standardCuts(GetParam().cutHead), runner);
}

TEST_P(DamageSweep, ByteOverwritesInEveryFile) {
  bundle::SeriesFacts facts = bundle::loadSeries(GetParam().name, GetParam().prefix);
  bundle::ScratchSeries scratch(facts);
  DamageRunner runner(facts, scratch, GetParam().framesPerFile);
  sweep("overwrites",
        runner.overwrites(GetParam().overwritesPerFile, 0x5eed0000u + GetParam().framesPerFile),
        runner);
}

// The runner itself: a damage that the reader cannot notice (pixels of a
// chunk of a data file other than the first) still leaves the other files'
// frames equal, so the comparison with the reference is live; and an
// undamaged copy passes.
TEST(DamageSweepRunner, UndamagedAndHarmlessCasesPass) {
  bundle::SeriesFacts facts = bundle::loadSeries("old_u4_bshuf");
  bundle::ScratchSeries scratch(facts);
  DamageRunner runner(facts, scratch, 8);
  std::vector<Damage> cases;
  for (size_t file = 0; file < runner.names.size(); ++file) {
    // Overwriting a byte with itself leaves the file as it was.
    uint64_t at = runner.originals[file].size() / 2;
    cases.push_back(Damage{file, false, at, runner.originals[file].substr(at, 1)});
  }
  EXPECT_TRUE(runner.run(cases).empty());
  // Every case opened the file and read the header; each served all 20
  // frames and refused frame 21. A case in the second data file compares
  // the frames of the first and third (8 + 4, and 21 in the third), one in
  // the third those of the first and second (16).
  EXPECT_EQ(runner.tally.headers, cases.size());
  EXPECT_EQ(runner.tally.served, 20 * cases.size());
  EXPECT_EQ(runner.tally.refused, cases.size());
  EXPECT_EQ(runner.tally.comparedFrames, 13u + 16u);
}

void PrintTo(const SweptSeries& series, std::ostream* out) {
  *out << series.name;
}

std::string seriesName(const ::testing::TestParamInfo<SweptSeries>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Series, DamageSweep, ::testing::ValuesIn(kSeries), seriesName);

}  // namespace
