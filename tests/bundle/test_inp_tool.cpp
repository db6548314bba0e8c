// h5toxds-inp: the XDS.INP it writes for masters of known geometry in both
// layouts (every keyword against the values the generator worked out from
// the stored numbers), its exit status, its warnings; the README's excerpt
// as its output for the sample series; the input it writes read back by the
// check tool; and h5toxds-dump reading the sample's data behind external
// links, against h5py.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Manifest.h"
#include "TempPath.h"
#include "bundle/ToolRun.h"

namespace {

using bundle::runProgram;
using bundle::ToolRun;

ToolRun runInp(const std::vector<std::string>& args) {
  return runProgram(H5TOXDS_INP_TOOL, args);
}

// Every keyword an XDS.INP from the tool holds, written or commented.
const char* const kKeywords[] = {
    "LIB=",
    "NAME_TEMPLATE_OF_DATA_FRAMES=",
    "DATA_RANGE=",
    "SPOT_RANGE=",
    "BACKGROUND_RANGE=",
    "DETECTOR=",
    "MINIMUM_VALID_PIXEL_VALUE=",
    "OVERLOAD=",
    "NX=",
    "NY=",
    "QX=",
    "QY=",
    "ORGX=",
    "ORGY=",
    "DETECTOR_DISTANCE=",
    "X-RAY_WAVELENGTH=",
    "OSCILLATION_RANGE=",
    "STARTING_ANGLE=",
    "ROTATION_AXIS=",
    "INCIDENT_BEAM_DIRECTION=",
    "DIRECTION_OF_DETECTOR_X-AXIS=",
    "DIRECTION_OF_DETECTOR_Y-AXIS=",
    "SENSOR_THICKNESS=",
};

struct KeywordLine {
  bool commented = false;
  std::string value;  // up to the comment
  std::string line;   // the whole line
};

// The keyword lines of an input text, by keyword (one keyword a line).
std::map<std::string, KeywordLine> keywordLines(const std::string& text) {
  std::map<std::string, KeywordLine> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    KeywordLine entry;
    entry.line = line;
    std::string body = line;
    if (!body.empty() && body[0] == '!') {
      entry.commented = true;
      body = body.substr(1);
    }
    const size_t equals = body.find('=');
    if (equals == std::string::npos || body.find(' ') < equals) continue;
    std::string value = body.substr(equals + 1);
    value = value.substr(0, value.find('!'));
    while (!value.empty() && value.back() == ' ') value.pop_back();
    entry.value = value;
    lines[body.substr(0, equals + 1)] = entry;
  }
  return lines;
}

std::vector<double> numbersOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> numbers;
  for (double n; in >> n;) numbers.push_back(n);
  return numbers;
}

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : path;
}

TEST(InpTool, EveryKeywordHoldsWhatTheMasterFileHolds) {
  std::map<std::string, int> statuses;
  for (const testdata::Line& line : testdata::lines("inpmaster")) {
    statuses[line[1]] = std::stoi(line[2]);
  }
  ASSERT_FALSE(statuses.empty());
  std::map<std::string, std::map<std::string, KeywordLine>> written;
  for (const auto& [relative, status] : statuses) {
    const std::string master = testdata::file(relative);
    const ToolRun run = runInp({"--detector", "PIXEL", master});
    EXPECT_EQ(run.status, status) << relative << "\n" << run.err;
    std::map<std::string, KeywordLine>& lines = written[relative];
    lines = keywordLines(run.out);
    for (const char* keyword : kKeywords) {
      EXPECT_TRUE(lines.count(keyword)) << relative << ": no " << keyword << "\n" << run.out;
      // A line the host would cut has its warning (the test data's folder
      // may be deep).
      const bool cut = lines[keyword].value.size() + strlen(keyword) > 80;
      EXPECT_EQ(run.err.find(std::string("line ") + keyword + " is ") != std::string::npos, cut)
          << relative << " " << keyword << "\n"
          << run.err;
    }
    EXPECT_EQ(lines["LIB="].value, realPath(H5TOXDS_BUNDLE)) << relative;
    EXPECT_EQ(lines["DETECTOR="].value, "PIXEL");
    EXPECT_FALSE(lines["DETECTOR="].commented);
    // The template of prefix_master.h5, or of the link the tool asks for.
    const std::string stem = master.substr(0, master.size() - 3);
    const bool named = stem.size() > 7 && stem.compare(stem.size() - 7, 7, "_master") == 0;
    EXPECT_EQ(lines["NAME_TEMPLATE_OF_DATA_FRAMES="].value,
              (named ? stem.substr(0, stem.size() - 7) : stem) + "_??????.h5");
    EXPECT_EQ(run.err.find("does not end in _master.h5") != std::string::npos, !named)
        << relative << "\n"
        << run.err;
    EXPECT_EQ(run.err.find("lacks a required value") != std::string::npos, status == 1) << run.err;
  }
  for (const testdata::Line& fact : testdata::lines("inpvalue")) {
    const KeywordLine& line = written[fact[1]][fact[2]];
    const std::string where = fact[1] + " " + fact[2] + ": " + line.line;
    if (fact[3] == "!") {
      EXPECT_TRUE(line.commented) << where;
      continue;
    }
    EXPECT_FALSE(line.commented) << where;
    const std::vector<double> expected = numbersOf(fact[3]);
    const std::vector<double> got = numbersOf(line.value);
    ASSERT_EQ(got.size(), expected.size()) << where;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(got[i], expected[i], 2e-5 * std::max(1.0, std::fabs(expected[i]))) << where;
    }
  }
  for (const testdata::Line& fact : testdata::lines("inpquiet")) {
    const KeywordLine& line = written[fact[1]][fact[2]];
    EXPECT_EQ(line.line.find('!'), std::string::npos) << fact[1] << ": " << line.line;
  }
  for (const testdata::Line& fact : testdata::lines("inpnote")) {
    const KeywordLine& line = written[fact[1]][fact[2]];
    EXPECT_NE(line.line.find(fact[3]), std::string::npos) << fact[1] << ": " << line.line;
  }
}

TEST(InpTool, ExitStatusWarningsAndOutputFile) {
  const std::string master = testdata::file("inp/layout_si_master.h5");
  testdata::TempDir dir("h5toxds-inp-");
  // Without --detector the line is commented, quoting the description.
  const ToolRun plain = runInp({master});
  EXPECT_EQ(plain.status, 0) << plain.err;
  const KeywordLine detector = keywordLines(plain.out)["DETECTOR="];
  EXPECT_TRUE(detector.commented) << detector.line;
  EXPECT_NE(detector.line.find("\"pixel array, 2 modules\""), std::string::npos) << detector.line;
  EXPECT_NE(plain.err.find("no --detector given"), std::string::npos) << plain.err;

  // -o writes the same text to the file.
  const ToolRun toFile = runInp({"-o", dir.file("XDS.INP"), master});
  EXPECT_EQ(toFile.status, 0);
  EXPECT_TRUE(toFile.out.empty());
  std::ifstream in(dir.file("XDS.INP"));
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), plain.out);

  // A path longer than the host reads: a warning naming it and the way out.
  const std::string deep = dir.file(std::string(90, 'd'));
  std::filesystem::create_directory(deep);
  std::filesystem::create_symlink(master, deep + "/long_master.h5");
  const ToolRun longPath = runInp({"--detector", "PIXEL", deep + "/long_master.h5"});
  EXPECT_EQ(longPath.status, 0);
  EXPECT_NE(longPath.err.find("NAME_TEMPLATE_OF_DATA_FRAMES= is "), std::string::npos)
      << longPath.err;
  EXPECT_NE(longPath.err.find(deep + "/long_??????.h5"), std::string::npos) << longPath.err;
  EXPECT_NE(longPath.err.find("ln -s '" + deep + "'"), std::string::npos) << longPath.err;

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{}, 2, "no master file given"},
      {{"--detector"}, 2, "--detector wants the detector type's name, got nothing"},
      {{master, "-o"}, 2, "-o wants a file name, got nothing"},
      {{"--frames", master}, 2, "unknown option '--frames'"},
      {{master, master}, 2, "one master file only"},
      {{dir.file("absent_master.h5")}, 1, "cannot read"},
      {{"-o", "/nonexistent/XDS.INP", master}, 1, "cannot write /nonexistent/XDS.INP"},
      {{testdata::file("inp/layout_missing_master.h5")}, 1, "lacks a required value"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runInp(c.args);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args) << "\n" << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  }
}

// Each tool prints the build's version (the plug-in's banner's) and lists
// every option it takes.
TEST(InpTool, EveryToolGivesTheVersionAndListsItsOptions) {
  struct Tool {
    std::string program, name;
    std::vector<std::string> options;
  };
  const Tool tools[] = {
      {H5TOXDS_INP_TOOL, "h5toxds-inp", {"--detector NAME", "-o FILE", "--version", "--help"}},
      {H5TOXDS_CHECK_TOOL,
       "h5toxds-check",
       {"--bundle PATH", "--threads N", "--frames FIRST-LAST", "--frames N", "--header-only",
        "--png FRAME FILE", "--png-width N", "--plot FILE", "--plot-data FILE", "--no-progress",
        "--version", "--help", "TEMPLATE", "XDS.INP"}},
      {H5TOXDS_DUMP_TOOL, "h5toxds-dump", {"--version", "--help"}},
  };
  for (const Tool& tool : tools) {
    const ToolRun version = runProgram(tool.program, {"--version"});
    EXPECT_EQ(version.status, 0) << tool.name;
    EXPECT_EQ(version.out, tool.name + " " + H5TOXDS_VERSION + "\n");
    const ToolRun help = runProgram(tool.program, {"--help"});
    EXPECT_EQ(help.status, 0) << tool.name;
    for (const std::string& option : tool.options) {
      EXPECT_NE(help.out.find(option), std::string::npos) << tool.name << " " << option;
    }
  }
}

// The sample series: the README's excerpt is the tool's output for it (but
// for the folder and the bundle's place), the check tool reads the series
// through the input the tool wrote, and the dump reads the data behind the
// master's external links as h5py does.
TEST(InpTool, SampleSeriesInputIsTheReadmeExcerptAndReadsBack) {
  testdata::TempDir dir("h5toxds-inp-sample-");
  const ToolRun generated =
      runProgram(H5TOXDS_PYTHON, {H5TOXDS_GENERATOR, "--sample", dir.file("sample")});
  ASSERT_EQ(generated.status, 0) << generated.err;
  const std::string folder = realPath(dir.file("sample"));
  const std::string master = folder + "/sample_master.h5";
  const ToolRun run = runInp({"-o", folder + "/XDS.INP", master});
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream written(folder + "/XDS.INP");
  std::stringstream text;
  text << written.rdbuf();

  // The README's block that holds the sample's template.
  std::ifstream readme(H5TOXDS_README);
  std::stringstream whole;
  whole << readme.rdbuf();
  const std::string doc = whole.str();
  const size_t at = doc.find("NAME_TEMPLATE_OF_DATA_FRAMES=/data/sample/sample_??????.h5");
  ASSERT_NE(at, std::string::npos);
  const size_t begin = doc.rfind("```\n", at) + 4;
  const std::string excerpt = doc.substr(begin, doc.find("```", at) - begin);
  std::string expected = text.str();
  for (size_t p; (p = expected.find(folder)) != std::string::npos;) {
    expected.replace(p, folder.size(), "/data/sample");
  }
  const std::string bundlePath = realPath(H5TOXDS_BUNDLE);
  const std::string readmeLib = keywordLines(excerpt)["LIB="].value;
  expected.replace(expected.find(bundlePath), bundlePath.size(), readmeLib);
  EXPECT_EQ(excerpt, expected);

  // A master linked from another folder reads as the file itself: its data
  // files are found beside the real file.
  std::filesystem::create_directory(dir.file("elsewhere"));
  std::filesystem::create_symlink(master, dir.file("elsewhere/linked_master.h5"));
  const ToolRun linked = runInp({dir.file("elsewhere/linked_master.h5")});
  EXPECT_EQ(linked.status, 0) << linked.err;
  std::map<std::string, KeywordLine> linkedLines = keywordLines(linked.out);
  EXPECT_EQ(linkedLines["NX="].value, "512") << linked.out;
  EXPECT_EQ(linkedLines["NAME_TEMPLATE_OF_DATA_FRAMES="].value,
            dir.file("elsewhere/linked_??????.h5"));

  const ToolRun check = runProgram(H5TOXDS_CHECK_TOOL, {"--no-progress", folder + "/XDS.INP"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("bundle           " + bundlePath), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("frames read      20 of 20"), std::string::npos) << check.out;

  const std::string script =
      "import h5py, sys, zlib\n"
      "f = h5py.File(sys.argv[1], 'r')\n"
      "for n in (1, 2, 3):\n"
      "    d = f['/entry/data/data_%06d' % n]\n"
      "    print('/entry/data/data_%06d\\tOK\\t%s\\t%s\\t%08x' % (n, ','.join(map(str, d.shape)),"
      " d.dtype.str, zlib.crc32(d[()].tobytes())))\n";
  const ToolRun reference = runProgram(H5TOXDS_PYTHON, {"-c", script, master});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const ToolRun dump = runProgram(
      H5TOXDS_DUMP_TOOL,
      {master, "/entry/data/data_000001", "/entry/data/data_000002", "/entry/data/data_000003"});
  EXPECT_EQ(dump.status, 0) << dump.out;
  EXPECT_EQ(dump.out, reference.out);
  // And through the master linked from elsewhere.
  const ToolRun dumpLinked = runProgram(
      H5TOXDS_DUMP_TOOL, {dir.file("elsewhere/linked_master.h5"), "/entry/data/data_000001",
                          "/entry/data/data_000002", "/entry/data/data_000003"});
  EXPECT_EQ(dumpLinked.out, reference.out);
}

}  // namespace
