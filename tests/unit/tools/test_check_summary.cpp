// The check tool's reading of the host's input (keywords, templates) and its
// summary of failed frames by range and cause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check/FailureSummary.h"
#include "check/SeriesInput.h"
#include "check/Tally.h"
#include "check/XdsInput.h"

using namespace h5toxds;

namespace {

using check::FailedFrame;
using check::FailureRange;
using check::FailureSummary;

// The lines of one frame whose file is missing. Just the last line changes with the frame; the
// error code stays 2, so for frame 2 the same digit stands in two lines with two meanings.
std::vector<std::string> missingFileLines(long frame) {
  return {"TAMRIX ERROR: OPENING FILE RETURNED ERROR CODE: 2",
          "exception during path resolve: Cannot open file",
          "TAMRIX ERROR: CANNOT OPEN FRAME " + std::to_string(frame)};
}

// Frames share a range when their numbers follow on, their flags are equal and their lines differ
// in nothing but the frame's own number. That number is then printed as the span: "FRAME 5" and
// "FRAME 6" become "FRAME 5-6".
TEST(FailureSummary, ConsecutiveFramesOfOneCauseMakeOneRange) {
  struct Case {
    const char* what;
    std::vector<FailedFrame> frames;
    std::vector<std::vector<std::string>> described;  // each range's printed lines
  };
  std::vector<FailedFrame> oneToSixteen;
  for (long f = 1; f <= 16; ++f) oneToSixteen.push_back({f, -2, missingFileLines(f)});
  // A range's heading stands before its first line only; further lines are indented by the
  // heading's width, here 23 blanks, so that the texts line up.
  const std::string pad(std::string("frames 1-16 (flag -2): ").size(), ' ');
  // In "FRAME 10 of 12" and "FRAME 11 of 13" the 10 and 11 are the frames' own numbers, but 12 and
  // 13 are not, so the lines count as different causes.
  const Case cases[] = {
      // Frame 2's "CODE: 2" is no frame number of the range.
      {"frames 1-16, the error code equal to a frame number",
       oneToSixteen,
       {{"frames 1-16 (flag -2): TAMRIX ERROR: OPENING FILE RETURNED ERROR CODE: 2",
         pad + "exception during path resolve: Cannot open file",
         pad + "TAMRIX ERROR: CANNOT OPEN FRAME 1-16"}}},
      {"a frame left out ends the range",
       {{5, -2, {"FRAME 5"}}, {6, -2, {"FRAME 6"}}, {8, -2, {"FRAME 8"}}},
       {{"frames 5-6 (flag -2): FRAME 5-6"}, {"frame 8 (flag -2): FRAME 8"}}},
      {"another flag ends the range",
       {{5, -2, {"FRAME 5"}}, {6, -3, {"FRAME 6"}}},
       {{"frame 5 (flag -2): FRAME 5"}, {"frame 6 (flag -3): FRAME 6"}}},
      {"another file ends the range",
       {{1, -2, {"data_000001.h5: missing", "FRAME 1"}},
        {2, -2, {"data_000001.h5: missing", "FRAME 2"}},
        {3, -2, {"data_000002.h5: missing", "FRAME 3"}}},
       {{"frames 1-2 (flag -2): data_000001.h5: missing",
         std::string(std::string("frames 1-2 (flag -2): ").size(), ' ') + "FRAME 1-2"},
        {"frame 3 (flag -2): data_000002.h5: missing",
         std::string(std::string("frame 3 (flag -2): ").size(), ' ') + "FRAME 3"}}},
      {"a number in a line that is not the frame's ends the range",
       {{10, -2, {"FRAME 10 of 12"}}, {11, -2, {"FRAME 11 of 13"}}},
       {{"frame 10 (flag -2): FRAME 10 of 12"}, {"frame 11 (flag -2): FRAME 11 of 13"}}},
      {"frames without lines",
       {{3, -4, {}}, {4, -4, {}}},
       {{"frames 3-4 (flag -4): no line from the plug-in"}}},
  };
  for (const Case& c : cases) {
    const std::vector<FailureRange> ranges = FailureSummary::group(c.frames);
    std::vector<std::vector<std::string>> described;
    // Comparing the nested lists whole also checks how many ranges there are and their order, not
    // just their wording.
    for (const FailureRange& range : ranges) described.push_back(FailureSummary::describe(range));
    EXPECT_EQ(described, c.described) << c.what;
  }
}

// One input covers a comment line, a comment after a value, several keywords on one line and a
// keyword given twice.
TEST(XdsInput, KeywordsAsTheHostReadsThem) {
  const check::XdsInput input = check::XdsInput::parse(
      "! NAME_TEMPLATE_OF_DATA_FRAMES=/commented_??.h5\n"
      "JOB= XYCORR INIT COLSPOT   LIB=/opt/h5toxds/lib/h5toxds.so ! the bundle\n"
      "NAME_TEMPLATE_OF_DATA_FRAMES= /data/run_??????.h5  DATA_RANGE=1 20\n"
      "DATA_RANGE=1 10\n");
  // The values end where the next keyword begins, so LIB= on the same line is not taken for a job,
  // and extra blanks make no empty values.
  EXPECT_EQ(input.values("JOB="), (std::vector<std::string>{"XYCORR", "INIT", "COLSPOT"}));
  EXPECT_EQ(input.values("LIB="), std::vector<std::string>{"/opt/h5toxds/lib/h5toxds.so"});
  EXPECT_EQ(input.values("NAME_TEMPLATE_OF_DATA_FRAMES="),
            std::vector<std::string>{"/data/run_??????.h5"});
  // The later line replaces the earlier 1 20; the values are not joined into four.
  EXPECT_EQ(input.values("DATA_RANGE="), (std::vector<std::string>{"1", "10"}));
  EXPECT_FALSE(input.has("SECONDS="));
}

TEST(SeriesInput, TemplatesNameTheirMasterFile) {
  struct Case {
    std::string nameTemplate;
    bool ok;
    std::string master;  // or a part of the error
  };
  // Only a "?" in the file name counts: the one in the directory "run?" is kept as it is, and the
  // one in "sample?" does not make up for a file name without any.
  const Case cases[] = {
      {"/data/sample/sample_??????.h5", true, "/data/sample/sample_master.h5"},
      {"sample_?.h5", true, "sample_master.h5"},
      {"/data/run?/sample_??????.h5", true, "/data/run?/sample_master.h5"},
      {"/data/sample/sample_??_??.h5", false, "more than one run of '?'"},
      {"/data/sample?/sample.h5", false, "no run of '?'"},
  };
  for (const Case& c : cases) {
    std::string master, error;
    // The result tells which of the two strings to look at: the master's path on success, the
    // error on failure.
    EXPECT_EQ(check::SeriesInput::masterOfTemplate(c.nameTemplate, master, error), c.ok)
        << c.nameTemplate;
    if (c.ok) {
      EXPECT_EQ(master, c.master);
    } else {
      EXPECT_NE(error.find(c.master), std::string::npos) << error;
    }
  }
}

}  // namespace

namespace {

// A pixel at -1 is masked inside the master's mask and overloaded outside
// it; -2 inside the mask is masked; counts are counted. Without the mask
// known, nothing is told.
TEST(Tally, MaskedAndOverloadedFromTheMask) {
  // Pixel by pixel: 1, 2 and 5 lie in the mask and are masked, 3 and 4 are -1 outside it and so
  // overloaded, and pixel 0 holds the one real count. The value -1 occurs four times, at 1, 3, 4
  // and 5, whatever its cause.
  const std::vector<int8_t> mask = {0, -1, -2, 0, 0, -1};
  const std::vector<int> frame = {5, -1, -2, -1, -1, -1};
  check::Tally tally(mask);
  check::FrameStats stats;
  tally.add(frame.data(), frame.size(), stats);
  EXPECT_TRUE(stats.pixelsTold);
  EXPECT_EQ(stats.masked, 3u);
  EXPECT_EQ(stats.overloaded, 2u);
  EXPECT_EQ(stats.minusOne, 4u);
  EXPECT_EQ(stats.total, 5u);
  EXPECT_EQ(stats.maximum, 5);

  // An empty mask stands for one that is not known.
  const std::vector<int8_t> unknown;
  check::Tally blind(unknown);
  check::FrameStats told;
  blind.add(frame.data(), frame.size(), told);
  // Both counts stay zero here, so this flag is what separates "not known" from "no such pixels".
  EXPECT_FALSE(told.pixelsTold);
  EXPECT_EQ(told.masked + told.overloaded, 0u);
}

}  // namespace
