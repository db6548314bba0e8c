// h5toxds-inp: the XDS.INP it writes for masters of known geometry in both
// layouts (every keyword against the values the generator worked out from
// the stored numbers), its exit status, its warnings; the README's excerpt
// as its output for the sample series; the input it writes read back by the
// check tool; and h5toxds-dump reading the sample's data behind external
// links, against h5py.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Manifest.h"
#include "TempPath.h"
#include "bundle/BundleHost.h"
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
    "TRUSTED_REGION=",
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
    statuses[line["file"]] = std::stoi(line["status"]);
  }
  ASSERT_FALSE(statuses.empty());
  std::map<std::string, std::map<std::string, KeywordLine>> written;
  std::map<std::string, std::string> texts, errors;
  for (const auto& [relative, status] : statuses) {
    const std::string master = testdata::file(relative);
    const ToolRun run = runInp({"--detector", "PIXEL", master});
    std::map<std::string, KeywordLine>& lines = written[relative];
    lines = keywordLines(run.out);
    texts[relative] = run.out;
    errors[relative] = run.err;
    bool anyCut = false;
    for (const char* keyword : kKeywords) {
      EXPECT_TRUE(lines.count(keyword)) << relative << ": no " << keyword << "\n" << run.out;
      // A line the host would cut is an edit to make (the test data's
      // folder may be deep), named on the standard error and at the top.
      const bool cut = lines[keyword].value.size() + strlen(keyword) > 80;
      anyCut = anyCut || cut;
      EXPECT_EQ(run.err.find(std::string("line ") + keyword + " is ") != std::string::npos, cut)
          << relative << " " << keyword << "\n"
          << run.err;
      EXPECT_EQ(run.out.find(std::string("! EDIT BEFORE RUNNING: the line ") + keyword + " is ") !=
                    std::string::npos,
                cut)
          << relative << " " << keyword;
    }
    EXPECT_EQ(run.status, status == 0 && anyCut ? 3 : status) << relative << "\n" << run.err;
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
    const KeywordLine& line = written[fact["file"]][fact["keyword"]];
    const std::string where = fact["file"] + " " + fact["keyword"] + ": " + line.line;
    if (fact["value"] == "!") {
      EXPECT_TRUE(line.commented) << where;
      continue;
    }
    EXPECT_FALSE(line.commented) << where;
    const std::vector<double> expected = numbersOf(fact["value"]);
    const std::vector<double> got = numbersOf(line.value);
    ASSERT_EQ(got.size(), expected.size()) << where;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_NEAR(got[i], expected[i], 2e-5 * std::max(1.0, std::fabs(expected[i]))) << where;
    }
  }
  for (const testdata::Line& fact : testdata::lines("inpline")) {
    EXPECT_NE(("\n" + texts[fact["file"]]).find("\n" + fact["text"] + "\n"), std::string::npos)
        << fact["file"] << ": no line " << fact["text"] << "\n"
        << texts[fact["file"]];
  }
  // The beam centre's warning where the stored centre and the
  // transformations disagree, and nowhere else.
  std::map<std::string, std::string> warned;
  for (const testdata::Line& fact : testdata::lines("inpwarning"))
    warned[fact["file"]] = fact["text"];
  for (const auto& [relative, err] : errors) {
    const auto expected = warned.find(relative);
    if (expected == warned.end()) {
      EXPECT_EQ(err.find("beam centre"), std::string::npos) << relative << "\n" << err;
    } else {
      EXPECT_NE(err.find(expected->second), std::string::npos) << relative << "\n" << err;
    }
  }
  for (const testdata::Line& fact : testdata::lines("inpquiet")) {
    const KeywordLine& line = written[fact["file"]][fact["keyword"]];
    EXPECT_EQ(line.line.find('!'), std::string::npos) << fact["file"] << ": " << line.line;
  }
  for (const testdata::Line& fact : testdata::lines("inpnote")) {
    const KeywordLine& line = written[fact["file"]][fact["keyword"]];
    EXPECT_NE(line.line.find(fact["text"]), std::string::npos) << fact["file"] << ": " << line.line;
  }
}

TEST(InpTool, ExitStatusWarningsAndOutputFile) {
  const std::string master = testdata::file("inp/layout_si_master.h5");
  testdata::TempDir dir("h5toxds-inp-");
  // Without --detector the name is the description's first word, to be
  // checked: written, with an edit named (status 3).
  const ToolRun plain = runInp({master});
  EXPECT_EQ(plain.status, 3) << plain.err;
  const KeywordLine detector = keywordLines(plain.out)["DETECTOR="];
  EXPECT_FALSE(detector.commented) << detector.line;
  EXPECT_EQ(detector.value, "PIXEL") << detector.line;
  EXPECT_NE(detector.line.find("\"pixel array, 2 modules\""), std::string::npos) << detector.line;
  EXPECT_NE(plain.err.find("edit before running: DETECTOR=PIXEL is the first word"),
            std::string::npos)
      << plain.err;
  EXPECT_NE(plain.out.find("! EDIT BEFORE RUNNING: DETECTOR=PIXEL"), std::string::npos);

  // -o writes the same text to the file.
  const ToolRun toFile = runInp({"-o", dir.file("XDS.INP"), master});
  EXPECT_EQ(toFile.status, 3);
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
  EXPECT_EQ(longPath.status, 3);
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

// A file that the tools cannot read is said in a line of the tool's own,
// the file named once, never in the plug-in's lines for the host.
TEST(InpTool, ToolsSayAFileTheyCannotReadInALineOfTheirOwn) {
  testdata::TempDir dir("h5toxds-unreadable-");
  const std::string text = dir.file("text_master.h5");
  std::ofstream(text) << "no HDF5 here\n";
  const std::string missing = dir.file("absent_master.h5");
  // A master whose second data file is not there.
  const std::string gap =
      std::string(H5TOXDS_TESTDATA) + "/gaps/gap_numbered_middle/gap_numbered_middle_master.h5";
  // A virtual dataset whose second source file is not there.
  const std::string vds =
      std::string(H5TOXDS_TESTDATA) + "/nexus/nxmx_missing_source/nxmx_missing_source_master.h5";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {H5TOXDS_DUMP_TOOL,
       {missing},
       2,
       "h5toxds-dump: " + missing + ": No such file or directory\n"},
      {H5TOXDS_DUMP_TOOL, {text}, 2, "h5toxds-dump: " + text + ": not an HDF5 file\n"},
      {H5TOXDS_DUMP_TOOL, {dir.path}, 2, "h5toxds-dump: " + dir.path + ": not a regular file\n"},
      {H5TOXDS_DUMP_TOOL, {gap, "/entry/data/data_000002"}, 1, ""},
      {H5TOXDS_DUMP_TOOL, {vds, "/entry/data/data"}, 1, ""},
      {H5TOXDS_INP_TOOL,
       {missing},
       1,
       "h5toxds-inp: cannot read " + missing + ": No such file or directory\n"},
      {H5TOXDS_INP_TOOL, {text}, 1, "h5toxds-inp: cannot read " + text + ": not an HDF5 file\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runProgram(c.program, c.args);
    EXPECT_EQ(run.status, c.status) << c.program << " " << c.args[0];
    EXPECT_EQ(run.err, c.err) << c.program;
    if (c.args.size() > 1) {
      EXPECT_EQ(run.out.rfind(c.args[1] + "\tREFUSED\tDATA FILE ", 0), 0u) << run.out;
    }
  }
}

// The keywords of an input file as the host reads it: several a line, `!`
// starting a comment; by keyword (with its '='), the words of its value.
std::map<std::string, std::vector<std::string>> hostKeywords(const std::string& text) {
  std::map<std::string, std::vector<std::string>> keywords;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line.substr(0, line.find('!')));
    std::vector<std::string>* current = nullptr;
    for (std::string word; words >> word;) {
      const size_t equals = word.find('=');
      if (equals != std::string::npos) {
        current = &keywords[word.substr(0, equals + 1)];
        current->clear();
        if (equals + 1 < word.size()) current->push_back(word.substr(equals + 1));
      } else if (current) {
        current->push_back(word);
      }
    }
  }
  return keywords;
}

using Vec = std::array<double, 3>;

double dotOf(const Vec& a, const Vec& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec crossOf(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec unitOf(const std::vector<double>& v) {
  if (v.size() != 3) return {0, 0, 0};
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / n, v[1] / n, v[2] / n};
}

// The rotation that takes the frame (x, y, x × y) onto (x', y', x' × y'),
// applied to v.
Vec carried(const Vec& v, const Vec& x, const Vec& y, const Vec& x2, const Vec& y2) {
  const Vec n = crossOf(x, y), n2 = crossOf(x2, y2);
  const double a = dotOf(v, x), b = dotOf(v, y), c = dotOf(v, n);
  return {a * x2[0] + b * y2[0] + c * n2[0], a * x2[1] + b * y2[1] + c * n2[1],
          a * x2[2] + b * y2[2] + c * n2[2]};
}

std::vector<char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// NXmx mask values that dxtbx and the bundle read differently. dxtbx takes a
// pixel as in use only where its mask value is 0; NXmx defines any bit of
// the lower 16 as "do not use" and bits 16 to 31 alone (31: a virtual
// pixel) as no reason to reject the pixel, so the bundle serves these
// pixels' counts where dxtbx masks them.
const struct {
  uint32_t value;
  const char* bits;
} kDxtbxMasksWhereCounted[] = {
    {1u << 16, "16"},
    {1u << 31, "31"},
    {(1u << 16) | (1u << 31), "16|31"},
    {0xffff0000u, "16-31"},
};

const char* dxtbxMasksWhereCounted(uint32_t value) {
  for (const auto& known : kDxtbxMasksWhereCounted) {
    if (known.value == value) return known.bits;
  }
  return nullptr;
}

// The generator's NXmx series of known geometry, read by DIALS: dxtbx's
// frames and mask against the bundle's, pixel for pixel (one master's mask
// sets bits alone and together, among many unmasked pixels; where its
// values are among the known differences above, dxtbx masks and the bundle
// serves dxtbx's count); dials.export's
// XDS.INP against the tool's on every value both write and on the geometry,
// up to DIALS's half pixel (ORGX/ORGY 0.5 larger) and its lab frame (turned
// so that the detector axes are x and y; the tool keeps NXmx's): the
// rotation that takes the tool's detector axes onto DIALS's takes its
// rotation axis onto DIALS's and NXmx's beam direction (z, which DIALS takes
// whatever the beam's chain says) onto DIALS's beam.
TEST(InpTool, AgreesWithDialsOnEveryValueAndTheGeometry) {
  struct Series {
    std::string master;
    int bits;
    bool decreasing;
  };
  std::vector<Series> series;
  std::vector<std::string> args;
  testdata::TempDir dir("h5toxds-inp-dials-");
  args.push_back(dir.file("dials"));
  for (const testdata::Line& line : testdata::lines("inpdials")) {
    series.push_back(
        {testdata::file(line["file"]), std::stoi(line["bits"]), line["scan"] == "down"});
    args.push_back(series.back().master);
  }
  ASSERT_FALSE(series.empty());
  // The stored mask values of the masked pixels, where the generator lists
  // them: by master, by pixel.
  std::map<std::string, std::map<size_t, uint32_t>> maskValues;
  for (const testdata::Line& line : testdata::lines("inpdialsmask")) {
    maskValues[testdata::file(line["file"])][std::stoul(line["pixel"])] =
        static_cast<uint32_t>(std::stoul(line["mask"]));
  }
  ASSERT_FALSE(maskValues.empty());
  const std::string helper = (std::filesystem::path(H5TOXDS_GENERATOR).parent_path().parent_path() /
                              "tools" / "dials_reference.py")
                                 .string();
  args.insert(args.begin(), helper);
  const ToolRun dials = runProgram(H5TOXDS_PYTHON, args);
  if (dials.status == 77) GTEST_SKIP() << dials.out;
  ASSERT_EQ(dials.status, 0) << dials.out << dials.err;
  std::map<std::string, std::vector<std::string>> reported;
  std::istringstream lines(dials.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (!fields.empty()) reported[fields[0]] = fields;
  }

  bundle::Host& host = bundle::Host::get();
  for (const Series& s : series) {
    SCOPED_TRACE(s.master);
    const std::vector<std::string>& result = reported[s.master];
    ASSERT_GE(result.size(), 2u) << dials.out;
    if (result[1] == "FAILED") {
      // This DIALS refuses a decreasing scan (its scan model asserts a
      // positive step); any other series it must read.
      EXPECT_TRUE(s.decreasing) << result.back();
      continue;
    }
    const std::string folder = std::filesystem::path(result[1]).parent_path().parent_path();
    const ToolRun tool = runInp({"--detector", "PIXEL", s.master});
    ASSERT_TRUE(tool.status == 0 || tool.status == 3) << tool.err;
    auto ours = hostKeywords(tool.out);
    std::ifstream in(result[1]);
    std::stringstream text;
    text << in.rdbuf();
    auto theirs = hostKeywords(text.str());
    auto number = [](std::map<std::string, std::vector<std::string>>& keywords,
                     const std::string& keyword, size_t i = 0) {
      const std::vector<std::string>& words = keywords[keyword];
      return i < words.size() ? std::stod(words[i]) : std::nan("");
    };
    auto vector = [](std::map<std::string, std::vector<std::string>>& keywords,
                     const std::string& keyword) {
      std::vector<double> v;
      for (const std::string& word : keywords[keyword]) v.push_back(std::stod(word));
      return unitOf(v);
    };
    for (const char* keyword : {"NX=", "NY=", "DATA_RANGE=", "OVERLOAD=", "TRUSTED_REGION="}) {
      EXPECT_EQ(ours[keyword], theirs[keyword]) << keyword;
    }
    // DIALS writes QX, QY with 4 decimals, ORGX/ORGY with 2, the distance
    // with 6, angles with 3, the wavelength with 5; the tool 6 digits.
    const struct {
      const char* keyword;
      double offset, tolerance;
    } values[] = {
        {"QX=", 0, 6e-5},
        {"QY=", 0, 6e-5},
        {"ORGX=", 0.5, 0.011},
        {"ORGY=", 0.5, 0.011},
        {"DETECTOR_DISTANCE=", 0, 1e-3},
        {"X-RAY_WAVELENGTH=", 0, 1e-5},
        {"SENSOR_THICKNESS=", 0, 6e-4},
    };
    for (const auto& v : values) {
      EXPECT_NEAR(number(ours, v.keyword) + v.offset, number(theirs, v.keyword), v.tolerance)
          << v.keyword;
    }
    // A decreasing scan the tool writes turned; DIALS, where it reads one,
    // as stored.
    const double range = number(theirs, "OSCILLATION_RANGE=");
    const double sign = range < 0 ? -1 : 1;
    EXPECT_GT(number(ours, "OSCILLATION_RANGE="), 0);
    EXPECT_NEAR(number(ours, "OSCILLATION_RANGE="), sign * range, 6e-4);
    EXPECT_NEAR(number(ours, "STARTING_ANGLE="), sign * number(theirs, "STARTING_ANGLE="), 6e-4);

    const Vec x = vector(ours, "DIRECTION_OF_DETECTOR_X-AXIS=");
    const Vec y = vector(ours, "DIRECTION_OF_DETECTOR_Y-AXIS=");
    const Vec x2 = vector(theirs, "DIRECTION_OF_DETECTOR_X-AXIS=");
    const Vec y2 = vector(theirs, "DIRECTION_OF_DETECTOR_Y-AXIS=");
    EXPECT_NEAR(dotOf(x, y), 0, 1e-5);
    EXPECT_NEAR(dotOf(x2, y2), 0, 1e-5);
    const Vec axis = carried(vector(ours, "ROTATION_AXIS="), x, y, x2, y2);
    const Vec theirAxis = vector(theirs, "ROTATION_AXIS=");
    const Vec beam = carried({0, 0, 1}, x, y, x2, y2);
    const Vec theirBeam = vector(theirs, "INCIDENT_BEAM_DIRECTION=");
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_NEAR(axis[i], sign * theirAxis[i], 3e-5) << "ROTATION_AXIS= " << i;
      EXPECT_NEAR(beam[i], theirBeam[i], 2e-3) << "INCIDENT_BEAM_DIRECTION= " << i;
    }
    // The detector normal points away from the crystal in both.
    EXPECT_GT(number(ours, "DETECTOR_DISTANCE="), 0);

    // The frames and the mask as dxtbx reads them, through the bundle.
    bundle::Header h;
    ASSERT_EQ(bundle::openWithHeader(host, s.master, h), "");
    ASSERT_EQ(h.width, number(theirs, "NX="));
    ASSERT_EQ(h.height, number(theirs, "NY="));
    EXPECT_EQ(h.bytesPerPixel, s.bits / 8);
    const size_t pixels = static_cast<size_t>(h.width) * static_cast<size_t>(h.height);
    const std::vector<char> mask = fileBytes(folder + "/mask.u1");
    ASSERT_EQ(mask.size(), pixels);
    const int64_t allOnes = s.bits == 16 ? 0xffff : 0xffffffffLL;
    const std::map<size_t, uint32_t>& maskOf = maskValues[s.master];
    std::set<uint32_t> differencesSeen;
    for (const auto& pixel : maskOf) {
      if (dxtbxMasksWhereCounted(pixel.second)) differencesSeen.insert(pixel.second);
    }
    if (!maskOf.empty()) {
      EXPECT_EQ(differencesSeen.size(), std::size(kDxtbxMasksWhereCounted))
          << "every known difference is among the master's mask values";
    }
    for (int frame = 1; frame <= h.frameCount; ++frame) {
      const std::vector<char> raw = fileBytes(folder + "/frame_" + std::to_string(frame) + ".i8");
      ASSERT_EQ(raw.size(), pixels * 8) << frame;
      std::vector<int> served(pixels);
      ASSERT_EQ(host.data(frame, served).flag, 0) << frame;
      size_t wrong = 0, masked = 0;
      for (size_t p = 0; p < pixels; ++p) {
        int64_t stored;
        std::memcpy(&stored, raw.data() + p * 8, 8);
        const bool overloaded = stored == allOnes || stored == -1;
        const auto value = maskOf.find(p);
        const char* known = value == maskOf.end() ? nullptr : dxtbxMasksWhereCounted(value->second);
        // In use by dxtbx's mask, or for a known difference by NXmx's rule
        // (and masked by dxtbx, else the table is out of date).
        const bool inUse = known || mask[p] != 0;
        const bool ok = known && mask[p] != 0 ? false
                        : !inUse              ? served[p] == -1 || served[p] == -2
                        : overloaded          ? served[p] == -1
                                              : served[p] == stored;
        masked += mask[p] == 0;
        if (!ok && wrong++ < 3) {
          ADD_FAILURE() << "frame " << frame << " pixel " << p << ": dxtbx " << stored
                        << (mask[p] ? "" : " (masked)") << ", the bundle " << served[p]
                        << (known ? ", mask bits " : "") << (known ? known : "")
                        << (known ? " (dxtbx masks, NXmx counts)" : "");
        }
      }
      EXPECT_EQ(wrong, 0u) << "frame " << frame;
      EXPECT_GT(masked, 0u);
    }
    host.close();
  }
}

// The README's block that holds `templateLine`.
std::string readmeBlockWith(const std::string& templateLine) {
  std::ifstream readme(H5TOXDS_README);
  std::stringstream whole;
  whole << readme.rdbuf();
  const std::string doc = whole.str();
  const size_t at = doc.find(templateLine);
  if (at == std::string::npos) return "";
  const size_t begin = doc.rfind("```\n", at) + 4;
  return doc.substr(begin, doc.find("```", at) - begin);
}

// The tool's output as the README shows it: `folder` as `shown`, the
// bundle's place as the README's, without the long-line edit of a test
// folder deeper than the README's.
std::string asInReadme(const std::string& text, const std::string& folder, const std::string& shown,
                       const std::string& readmeLib) {
  std::string expected;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("! EDIT BEFORE RUNNING: the line NAME_TEMPLATE_OF_DATA_FRAMES=", 0) != 0)
      expected += line + "\n";
  }
  for (size_t p; (p = expected.find(folder)) != std::string::npos;) {
    expected.replace(p, folder.size(), shown);
  }
  const std::string bundlePath = realPath(H5TOXDS_BUNDLE);
  const size_t lib = expected.find(bundlePath);
  if (lib != std::string::npos) expected.replace(lib, bundlePath.size(), readmeLib);
  return expected;
}

// The README's NXmx example is the tool's output for the test data's
// beamline-shaped master.
TEST(InpTool, NxmxMasterInputIsTheReadmeExcerpt) {
  const std::string excerpt =
      readmeBlockWith("NAME_TEMPLATE_OF_DATA_FRAMES=/data/run1/arm_??????.h5");
  ASSERT_FALSE(excerpt.empty());
  const std::string master = realPath(testdata::file("geometry/arm_master.h5"));
  const ToolRun run = runInp({"--detector", "PIXEL", master});
  EXPECT_TRUE(run.status == 0 || run.status == 3) << run.err;
  const std::string folder = std::filesystem::path(master).parent_path().string();
  EXPECT_EQ(excerpt,
            asInReadme(run.out, folder, "/data/run1", keywordLines(excerpt)["LIB="].value));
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
  ASSERT_EQ(run.status, 3) << run.err;  // the detector's name to be checked
  std::ifstream written(folder + "/XDS.INP");
  std::stringstream text;
  text << written.rdbuf();

  const std::string excerpt =
      readmeBlockWith("NAME_TEMPLATE_OF_DATA_FRAMES=/data/sample/sample_??????.h5");
  ASSERT_FALSE(excerpt.empty());
  const std::string bundlePath = realPath(H5TOXDS_BUNDLE);
  const std::string expected =
      asInReadme(text.str(), folder, "/data/sample", keywordLines(excerpt)["LIB="].value);
  EXPECT_EQ(excerpt, expected);

  // A master linked from another folder reads as the file itself: its data
  // files are found beside the real file.
  std::filesystem::create_directory(dir.file("elsewhere"));
  std::filesystem::create_symlink(master, dir.file("elsewhere/linked_master.h5"));
  const ToolRun linked = runInp({dir.file("elsewhere/linked_master.h5")});
  EXPECT_EQ(linked.status, 3) << linked.err;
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
