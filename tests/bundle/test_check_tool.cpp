// The command-line host: its exit status and lines for frame ranges and
// option values, its pictures read back with libpng, the numbers it plots,
// the sample series read through it; and, ended by SIGTERM while it reads
// the frames (when it keeps the bundle's lines in a temporary file), it
// leaves no temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempPath.h"
#include "bundle/ScratchSeries.h"
#include "bundle/ToolRun.h"

namespace {

// Names in /tmp that the tool's temporary files have.
std::set<std::string> toolNamesInTmp() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    std::string name = entry.path().filename().string();
    if (name.rfind("h5toxds-check-", 0) == 0) names.insert(name);
  }
  return names;
}

std::string linkOf(const std::string& path) {
  char target[4096];
  ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
}

// A pseudo-terminal whose output nobody reads, filled up: the tool sees a
// terminal on its standard error stream and draws its progress bar there,
// and its first write to it blocks. So the tool stays in the middle of its
// run, with the bundle's lines sent elsewhere, until it is killed.
class FullTerminal {
 public:
  FullTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    name = ptsname(master);
    filler = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    if (filler < 0 || slave < 0) return;
    termios raw;
    if (tcgetattr(slave, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(slave, TCSANOW, &raw);
    }
    const std::string block(512, '.');
    for (int i = 0; i < 100000 && write(filler, block.data(), block.size()) > 0; ++i) {
    }
    ready = true;
  }
  ~FullTerminal() {
    for (int fd : {filler, slave, master}) {
      if (fd >= 0) close(fd);
    }
  }

  bool ready = false;
  int master = -1, filler = -1, slave = -1;
  std::string name;
};

TEST(CheckTool, EndedBySigtermWhileReadingLeavesNoTemporaryFile) {
  FullTerminal terminal;
  ASSERT_TRUE(terminal.ready) << "no pseudo-terminal";
  testdata::TempDir root("h5toxds-tool-tmpdir-");
  const std::string master = testdata::file(bundle::loadSeries("new_many_files").masterRelative);
  const std::set<std::string> before = toolNamesInTmp();

  // The tool may finish a small series before the signal reaches it: then
  // the run is tried again, a few times at most.
  bool midRun = false;
  bool terminated = false;
  int status = 0;
  for (int attempt = 0; attempt < 10 && !terminated; ++attempt) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t tool = fork();
    ASSERT_GE(tool, 0);
    if (tool == 0) {
      setenv("TMPDIR", root.path.c_str(), 1);
      int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, 1);
      dup2(terminal.slave, 2);
      close(terminal.master);
      close(terminal.filler);
      testdata::execCommand(testdata::childCommand(H5TOXDS_CHECK_TOOL, {"--threads", "2", master}));
      _exit(127);
    }
    // The run is in the middle once the tool's standard error stream is no
    // longer the terminal.
    const std::string stream = "/proc/" + std::to_string(tool) + "/fd/2";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (waitpid(tool, &status, WNOHANG) == tool) {
        exited = true;
        break;
      }
      const std::string target = linkOf(stream);
      if (!target.empty() && target != terminal.name) {
        midRun = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!exited) {
      kill(tool, SIGTERM);
      waitpid(tool, &status, 0);
    }
    terminated = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
  }
  ASSERT_TRUE(midRun) << "the tool never got to reading the frames (status " << status << ")";
  EXPECT_TRUE(terminated) << "status " << status;

  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root.path)) {
    left.insert(entry.path().filename().string());
  }
  for (const std::string& name : toolNamesInTmp()) {
    if (before.count(name)) continue;
    left.insert("/tmp/" + name);
    std::filesystem::remove("/tmp/" + name);  // this test leaves nothing either
  }
  EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
}

}  // namespace

namespace {

using bundle::runProgram;
using bundle::ToolRun;

ToolRun runTool(const std::vector<std::string>& args) {
  return runProgram(H5TOXDS_CHECK_TOOL, args);
}

// The sample series written by the generator into `dir`/sample: its master
// file, or "" after a failure of the test with the generator's errors.
std::string writeSample(const testdata::TempDir& dir) {
  const ToolRun generated =
      runProgram(H5TOXDS_PYTHON, {H5TOXDS_GENERATOR, "--sample", dir.file("sample")});
  EXPECT_EQ(generated.status, 0) << generated.err;
  return generated.status == 0 ? dir.file("sample") + "/sample_master.h5" : "";
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool is(int x, int y, const uint8_t (&colour)[3]) const {
    const uint8_t* p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
    return p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2];
  }
  size_t count(const uint8_t (&colour)[3]) const {
    size_t n = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) n += is(x, y, colour);
    }
    return n;
  }
};

Picture readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb = std::move(rgb);
  return picture;
}

constexpr uint8_t kMaskColour[3] = {0, 190, 255};
constexpr uint8_t kOverloadColour[3] = {60, 230, 60};
constexpr uint8_t kCrossColour[3] = {255, 255, 255};
constexpr uint8_t kFailedColour[3] = {220, 30, 30};

// The plotted numbers: frame -> the row's fields after the frame number.
std::map<int, std::vector<std::string>> readTable(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::map<int, std::vector<std::string>> rows;
  std::getline(in, line);
  if (line != "frame\tflag\ttotal\tmaximum\tminus_one") return rows;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field;
    std::vector<std::string> row;
    while (std::getline(fields, field, '\t')) row.push_back(field);
    if (row.size() == 5) rows[std::stoi(row[0])] = {row[1], row[2], row[3], row[4]};
  }
  return rows;
}

// What the tool should plot for a frame the bundle serves as `pixels`.
std::vector<std::string> expectedRow(const std::vector<int>& pixels) {
  uint64_t total = 0, minusOne = 0;
  int maximum = -1;
  for (int v : pixels) {
    if (v >= 0) total += static_cast<uint64_t>(v);
    maximum = std::max(maximum, v);
    minusOne += v == -1;
  }
  return {"0", std::to_string(total), std::to_string(maximum), std::to_string(minusOne)};
}

struct ToolCase {
  std::vector<std::string> args;  // after the master file's name
  int status;
  std::string err;  // a line part the standard error stream holds
  std::string out;  // and the standard output
};

TEST(CheckTool, ExitStatusAndLinesForRangesAndOptionValues) {
  // 24 frames.
  const std::string master = testdata::file(bundle::loadSeries("new_many_files").masterRelative);
  testdata::TempDir dir("h5toxds-tool-");
  const std::string png = dir.file("f.png");
  const ToolCase cases[] = {
      {{}, 0, "", "frames read      24 of 24, frames 1-24"},
      {{"--frames", "1-24"}, 0, "", "frames read      24 of 24"},
      {{"--frames", "7"}, 0, "", "frames read      1 of 1, frames 7-7"},
      {{"--frames", "24"}, 0, "", "frames read      1 of 1, frames 24-24"},
      {{"--frames", "25-30"}, 2, "frames 25-30: outside the series, which holds frames 1-24", ""},
      {{"--frames", "25"}, 2, "frame 25: outside the series, which holds frames 1-24", ""},
      {{"--frames", "20-30"},
       1,
       "frames 20-30 reach past the series, which holds frames 1-24; reading frames 20-24",
       "frames read      5 of 5, frames 20-24"},
      {{"--frames", "0-3"}, 2, "--frames wants FIRST-LAST or one frame number", ""},
      {{"--frames", "3-2"}, 2, "got '3-2'", ""},
      {{"--frames", "1-x"}, 2, "got '1-x'", ""},
      {{"--frames"},
       2,
       "--frames wants FIRST-LAST or one frame number, numbers from 1 with "
       "FIRST <= LAST, got nothing",
       ""},
      {{"--threads", "3"}, 0, "", "(threads 3)"},
      {{"--threads", "0"}, 2, "--threads wants a positive integer, got '0'", ""},
      {{"--threads", "-3"}, 2, "--threads wants a positive integer, got '-3'", ""},
      {{"--threads", "2x"}, 2, "--threads wants a positive integer, got '2x'", ""},
      {{"--threads", "99999999999"},
       2,
       "--threads wants a positive integer, got '99999999999'",
       ""},
      {{"--threads"}, 2, "--threads wants a positive integer, got nothing", ""},
      {{"--bundle", "/nonexistent.so"}, 2, "cannot load the bundle /nonexistent.so", ""},
      {{"--bundle", master}, 2, "cannot load the bundle " + master, ""},
      {{"--bundle"}, 2, "--bundle wants the path of the bundle, got nothing", ""},
      {{"--png", "25", png}, 2, "--png frame 25: outside the series, which holds frames 1-24", ""},
      {{"--png", "x", png}, 2, "--png wants a frame number (from 1) and a file name, got 'x'", ""},
      {{"--png", "3"}, 2, "--png wants a file name after the frame number, got nothing", ""},
      {{"--png", "3", "/nonexistent/f.png"}, 1, "cannot write /nonexistent/f.png", ""},
      {{"--header-only", "--plot", png}, 2, "cannot go with --header-only", ""},
      {{"--plot"}, 2, "--plot wants a file name, got nothing", ""},
      {{"--header-only"}, 0, "", "frames           24"},
      {{"--no-such-option"}, 2, "unknown option '--no-such-option'", ""},
      {{"second_master.h5"}, 2, "one master file only", ""},
  };
  for (const ToolCase& c : cases) {
    std::vector<std::string> args{master};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = runTool(args);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << shown << " stderr:\n" << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << shown << " stdout:\n" << run.out;
    EXPECT_EQ(run.out.find("frames read      0"), std::string::npos) << shown;
  }

  const ToolRun help = runTool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* text :
       {"exit status:", "  0  ", "  1  ", "  2  ", "--plot FILE", "--frames N"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  const ToolRun none = runTool({});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("no master file given"), std::string::npos) << none.err;
}

TEST(CheckTool, FramePictureDrawsEveryNegativePixelInAMarkColour) {
  const bundle::SeriesFacts facts = bundle::loadSeries("new_many_files");
  const std::vector<int>& frame = facts.reference.at(3);
  testdata::TempDir dir("h5toxds-tool-");
  const ToolRun run = runTool(
      {"--png", "3", dir.file("f.png"), "--header-only", testdata::file(facts.masterRelative)});
  ASSERT_EQ(run.status, 0) << run.err;
  const Picture picture = readPng(dir.file("f.png"));
  // The frame at the top left, a legend strip below it; a narrow frame gets
  // a picture wide enough for the legend.
  EXPECT_EQ(picture.width, std::max(facts.width, 360));
  EXPECT_GT(picture.height, facts.height + 20);
  size_t negatives = 0;
  for (int y = 0; y < facts.height; ++y) {
    for (int x = 0; x < facts.width; ++x) {
      // The cross at the master's beam centre (16.5, 12.25) covers its pixels.
      if (std::abs(x - 16) <= 14 && std::abs(y - 12) <= 14) continue;
      const int v = frame[static_cast<size_t>(y) * facts.width + x];
      negatives += v < 0;
      EXPECT_EQ(picture.is(x, y, kMaskColour) || picture.is(x, y, kOverloadColour), v < 0)
          << "pixel " << x << ", " << y << " = " << v;
    }
  }
  EXPECT_GT(negatives, 0u);
  // The legend shows the mask's colour too.
  size_t inLegend = 0;
  for (int y = facts.height; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) inLegend += picture.is(x, y, kMaskColour);
  }
  EXPECT_GT(inLegend, 0u);
}

TEST(CheckTool, PlotShowsFramesOfAMissingDataFileAsFailed) {
  const bundle::SeriesFacts facts = bundle::loadSeries("new_many_files");
  bundle::ScratchSeries scratch(facts);
  testdata::TempDir dir("h5toxds-tool-");

  const ToolRun healthy = runTool({"--plot", dir.file("healthy.png"), scratch.master});
  ASSERT_EQ(healthy.status, 0) << healthy.err;
  // Data file 3 holds frames 5 and 6.
  std::filesystem::remove(scratch.path(facts.dataFileName(3)));
  const ToolRun run = runTool({"--threads", "3", "--plot", dir.file("plot.png"), "--plot-data",
                               dir.file("plot.tsv"), scratch.master});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("frames 5-6 (flag -2): "), std::string::npos) << run.out;

  const auto rows = readTable(dir.file("plot.tsv"));
  ASSERT_EQ(rows.size(), 24u);
  for (const auto& [number, row] : rows) {
    if (number == 5 || number == 6) {
      EXPECT_EQ(row, (std::vector<std::string>{"-2", "-", "-", "-"})) << "frame " << number;
    } else {
      EXPECT_EQ(row, expectedRow(facts.reference.at(number))) << "frame " << number;
    }
  }

  const Picture plot = readPng(dir.file("plot.png"));
  const Picture clean = readPng(dir.file("healthy.png"));
  EXPECT_EQ(plot.width, 800);
  EXPECT_EQ(plot.height, 600);
  EXPECT_EQ(clean.width, 800);
  // The two failed frames are marked across every panel, which the healthy
  // series' plot does not have (both carry the legend's mark).
  EXPECT_GT(plot.count(kFailedColour), clean.count(kFailedColour) + 2 * 3 * 100);
}

TEST(CheckTool, SampleSeriesReadsAsAHealthyDiffractionSeries) {
  testdata::TempDir dir("h5toxds-sample-");
  const ToolRun generated =
      runProgram(H5TOXDS_PYTHON, {H5TOXDS_GENERATOR, "--sample", dir.file("sample")});
  ASSERT_EQ(generated.status, 0) << generated.err;
  const std::string master = generated.out.substr(0, generated.out.find('\n'));
  EXPECT_EQ(master, dir.file("sample") + "/sample_master.h5");

  const ToolRun run =
      runTool({"--png", "1", dir.file("frame.png"), "--plot-data", dir.file("plot.tsv"), master});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("frame size       512 x 512 pixels"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("bytes per pixel  4"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("frames read      20 of 20"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(", median "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("masked pixels    0 per"), std::string::npos) << run.out;

  // A steady series: no frame's total far from the others, spots far above
  // the background in every frame, the mask's pixels in every frame.
  const auto rows = readTable(dir.file("plot.tsv"));
  ASSERT_EQ(rows.size(), 20u);
  std::vector<double> totals;
  for (const auto& [number, row] : rows) {
    ASSERT_EQ(row[0], "0") << "frame " << number;
    totals.push_back(std::stod(row[1]));
    EXPECT_GT(std::stoi(row[2]), 1000) << "frame " << number;
    EXPECT_GT(std::stoull(row[3]), 10000u) << "frame " << number;
  }
  const auto [low, high] = std::minmax_element(totals.begin(), totals.end());
  EXPECT_LT(*high, 1.5 * *low);

  // The gap between the two module columns is drawn in the mask's colour.
  const Picture picture = readPng(dir.file("frame.png"));
  ASSERT_EQ(picture.width, 512);
  for (int y = 0; y < 512; y += 37) EXPECT_TRUE(picture.is(255, y, kMaskColour)) << "row " << y;
  EXPECT_FALSE(picture.is(100, 100, kMaskColour));
}

// Two data files missing: one range each, in frame order, each with the
// plug-in's lines once (the frame number shown as the range), not one line
// per frame from many threads.
TEST(CheckTool, FailuresAreSummarisedByRangeAndCause) {
  const bundle::SeriesFacts facts = bundle::loadSeries("new_many_files");
  bundle::ScratchSeries scratch(facts);
  // Data files 3 and 6 hold frames 5-6 and 11-12.
  std::filesystem::remove(scratch.path(facts.dataFileName(3)));
  std::filesystem::remove(scratch.path(facts.dataFileName(6)));
  const ToolRun run = runTool({"--threads", "4", "--no-progress", scratch.master});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("frames failed    4\n"), std::string::npos) << run.out;
  const size_t first = run.out.find("frames 5-6 (flag -2): ");
  const size_t second = run.out.find("frames 11-12 (flag -2): ");
  ASSERT_NE(first, std::string::npos) << run.out;
  ASSERT_NE(second, std::string::npos) << run.out;
  EXPECT_LT(first, second);
  // Each range's block: its lines, the frame line with the range.
  const std::string one = run.out.substr(first, second - first);
  const std::string two = run.out.substr(second);
  EXPECT_NE(one.find("CANNOT OPEN FRAME 5-6\n"), std::string::npos) << one;
  EXPECT_NE(two.find("CANNOT OPEN FRAME 11-12\n"), std::string::npos) << two;
  for (const char* single : {"FRAME 5\n", "FRAME 6\n", "FRAME 11\n", "FRAME 12\n"}) {
    EXPECT_EQ(run.out.find(single), std::string::npos) << single << "\n" << run.out;
  }
  // The block holds the same lines as the bundle gives frame 5 alone.
  const ToolRun alone = runTool({"--frames", "5", "--no-progress", scratch.master});
  const size_t at = alone.out.find("frame 5 (flag -2): ");
  ASSERT_NE(at, std::string::npos) << alone.out;
  std::istringstream aloneLines(alone.out.substr(at + std::string("frame 5 (flag -2): ").size()));
  std::istringstream rangeLines(one.substr(std::string("frames 5-6 (flag -2): ").size()));
  for (std::string a, r; std::getline(aloneLines, a) && std::getline(rangeLines, r);) {
    const auto trim = [](std::string text) { return text.erase(0, text.find_first_not_of(' ')); };
    if (trim(a).rfind("TAMRIX ERROR: CANNOT OPEN FRAME", 0) == 0) break;
    EXPECT_EQ(trim(a), trim(r));
  }
}

// The series named as the host's input names it: by the frame name template
// (a run of '?' for "master") and by an XDS.INP whose keywords share lines
// and carry comments, its template relative to its folder, its LIB= the
// bundle to load.
TEST(CheckTool, TemplateAndHostInputNameTheSeries) {
  const bundle::SeriesFacts facts = bundle::loadSeries("new_many_files");
  bundle::ScratchSeries scratch(facts);
  const std::string folder = scratch.master.substr(0, scratch.master.rfind('/'));
  const std::string nameTemplate = folder + "/" + facts.name + "_??????.h5";
  const std::string bundlePath = H5TOXDS_BUNDLE;
  auto writeInput = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder + "/" + name) << text;
    return folder + "/" + name;
  };
  struct Case {
    std::string argument;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {nameTemplate, 0, "master file      " + folder + "/" + facts.name + "_master.h5", ""},
      {writeInput("XDS.INP",
                  "! a comment NAME_TEMPLATE_OF_DATA_FRAMES=/nowhere_??.h5\n"
                  "JOB= XYCORR INIT  LIB=" +
                      bundlePath + "   NAME_TEMPLATE_OF_DATA_FRAMES=" + facts.name +
                      "_??????.h5 ! relative to the input's folder\n"
                      "DATA_RANGE=1 24\n"),
       0, "bundle           " + bundlePath, ""},
      {writeInput("lowercase.inp",
                  "LIB=/no/such/bundle.so\nNAME_TEMPLATE_OF_DATA_FRAMES= " + nameTemplate + "\n"),
       2, "", "cannot load the bundle /no/such/bundle.so"},
      {writeInput("notemplate.INP", "LIB=" + bundlePath + "\n"), 2, "",
       "holds no NAME_TEMPLATE_OF_DATA_FRAMES="},
      {folder + "/" + facts.name + "_??_??.h5", 2, "", "more than one run of '?'"},
      {writeInput("text_master.h5", "no HDF5 here\n"), 1, "",
       "h5toxds-check: cannot open the master file " + folder +
           "/text_master.h5: it is not an HDF5 file"},
      {folder + "/absent_??????.h5", 1, "",
       "h5toxds-check: cannot open the master file " + folder + "/absent_master.h5 of " + folder +
           "/absent_??????.h5: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runTool({"--header-only", c.argument});
    EXPECT_EQ(run.status, c.status) << c.argument << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << c.argument << "\n" << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.argument << "\n" << run.err;
  }
  // The whole series read through the input file, as from the master.
  const ToolRun all = runTool({"--no-progress", folder + "/XDS.INP"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.out.find("frames read      24 of 24"), std::string::npos) << all.out;
}

}  // namespace

namespace {

// Names that are there but are no regular file, given as the argument, as
// the master of a template or of an input file: one line naming the kind
// and status 1 at once, before the tool opens anything (a FIFO would wait
// for a writer for ever).
TEST(CheckTool, NamesThatAreNoRegularFileAreRefusedAtOnce) {
  testdata::TempDir dir("h5toxds-tool-special-");
  const std::string fifo = dir.file("fifo_master.h5");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.file("XDS.INP").c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, dir.file("linked_master.h5"));
  std::filesystem::create_directory(dir.file("folder_master.h5"));
  std::ofstream(dir.file("fifo.inp")) << "NAME_TEMPLATE_OF_DATA_FRAMES=fifo_??????.h5\n";
  struct Case {
    std::string argument, named, kind;
  };
  const Case cases[] = {
      {fifo, fifo, "a FIFO"},
      {dir.file("linked_master.h5"), dir.file("linked_master.h5"), "a FIFO"},
      {dir.file("folder_master.h5"), dir.file("folder_master.h5"), "a folder"},
      {dir.path, dir.path, "a folder"},
      {"/dev/null", "/dev/null", "a character device"},
      {"/dev/zero", "/dev/zero", "a character device"},
      {dir.file("XDS.INP"), dir.file("XDS.INP"), "a FIFO"},
      {dir.file("fifo_??????.h5"), fifo, "a FIFO"},
      {dir.file("folder_??????.h5"), dir.file("folder_master.h5"), "a folder"},
      {dir.file("fifo.inp"), fifo, "a FIFO"},
  };
  for (const Case& c : cases) {
    const ToolRun run = runProgram(H5TOXDS_CHECK_TOOL, {c.argument}, "", 10);
    EXPECT_EQ(run.status, 1) << c.argument << "\n" << run.err;
    EXPECT_EQ(run.err, "h5toxds-check: " + c.named + " is not a regular file but " + c.kind + "\n")
        << c.argument;
    EXPECT_EQ(run.out, "") << c.argument;
  }
}

}  // namespace

namespace {

// The summary's figures stand for the frames read: with one frame, those of
// that frame as h5py reads it (masked: in the pixel mask; overloaded: stored
// as the all-ones value outside it); with none read, "-".
TEST(CheckTool, SummaryFiguresArePerFrameAsH5pyCountsThem) {
  testdata::TempDir dir("h5toxds-figures-");
  const std::string master = writeSample(dir);
  ASSERT_FALSE(master.empty());
  const std::string script =
      "import h5py, sys\n"
      "f = h5py.File(sys.argv[1], 'r')\n"
      "mask = f['/entry/instrument/detector/detectorSpecific/pixel_mask'][()] != 0\n"
      "for n in range(1, 21):\n"
      "    d = f['/entry/data/data_%06d' % ((n - 1) // 8 + 1)][(n - 1) % 8]\n"
      "    print(n, int(mask.sum()), int(((d == 0xffffffff) & ~mask).sum()))\n";
  const ToolRun reference = runProgram(H5TOXDS_PYTHON, {"-c", script, master});
  ASSERT_EQ(reference.status, 0) << reference.err;
  std::istringstream rows(reference.out);
  int overloadedFrames = 0;
  for (long frame, masked, overloaded; rows >> frame >> masked >> overloaded;) {
    const ToolRun run = runTool({"--no-progress", "--frames", std::to_string(frame), master});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("masked pixels    " + std::to_string(masked) +
                           " pixels per frame (below 0 in the pixel mask)\n"),
              std::string::npos)
        << "frame " << frame << "\n"
        << run.out;
    EXPECT_NE(run.out.find("overloaded       " + std::to_string(overloaded) +
                           " pixels per frame (at -1 outside the pixel mask)\n"),
              std::string::npos)
        << "frame " << frame << "\n"
        << run.out;
    overloadedFrames += overloaded > 0;
  }
  EXPECT_GT(overloadedFrames, 0) << "the sample has overloaded pixels";

  // No frame read: nothing measured is shown as a number.
  const bundle::SeriesFacts facts = bundle::loadSeries("new_many_files");
  bundle::ScratchSeries scratch(facts);
  std::filesystem::remove(scratch.path(facts.dataFileName(3)));
  const ToolRun none = runTool({"--no-progress", "--frames", "5-6", scratch.master});
  EXPECT_EQ(none.status, 1);
  for (const char* line :
       {"frames read      0 of 2", "frames/second    -\n", "masked pixels    -\n",
        "overloaded       -\n", "counts           -\n", "frame totals     -\n"}) {
    EXPECT_NE(none.out.find(line), std::string::npos) << line << "\n" << none.out;
  }
}

}  // namespace

namespace {

// The sample's frame as a picture, pixel for pixel against h5py: the
// mask's pixels in the mask's colour, the overloaded ones in theirs, no
// other pixel in either; the cross at the master's beam centre, or at an
// input's ORGX/ORGY; the frame drawn at --png-width.
TEST(CheckTool, PictureOfTheSampleMarksMaskOverloadsAndBeamCentre) {
  testdata::TempDir dir("h5toxds-picture-");
  const std::string master = writeSample(dir);
  ASSERT_FALSE(master.empty());
  // Per pixel: m masked, o overloaded, . neither; frame 2 has overloads.
  const std::string script =
      "import h5py, sys\n"
      "f = h5py.File(sys.argv[1], 'r')\n"
      "mask = f['/entry/instrument/detector/detectorSpecific/pixel_mask'][()] != 0\n"
      "d = f['/entry/data/data_000001'][1]\n"
      "over = (d == 0xffffffff) & ~mask\n"
      "print(''.join('m' if m else 'o' if o else '.' for m, o in zip(mask.ravel(), "
      "over.ravel())))\n";
  const ToolRun reference = runProgram(H5TOXDS_PYTHON, {"-c", script, master});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string kinds = reference.out.substr(0, 512 * 512);
  ASSERT_NE(kinds.find('o'), std::string::npos) << "frame 2 has overloaded pixels";

  const ToolRun run = runTool({"--header-only", "--png", "2", dir.file("f.png"), master});
  ASSERT_EQ(run.status, 0) << run.err;
  const Picture picture = readPng(dir.file("f.png"));
  ASSERT_EQ(picture.width, 512);
  // The cross's box at the beam centre (268.4, 291.7) is left out.
  size_t overloaded = 0;
  for (int y = 0; y < 512; ++y) {
    for (int x = 0; x < 512; ++x) {
      if (std::abs(x - 268) <= 19 && std::abs(y - 291) <= 19) continue;
      const char kind = kinds[static_cast<size_t>(y) * 512 + x];
      EXPECT_EQ(picture.is(x, y, kMaskColour), kind == 'm') << x << ", " << y;
      EXPECT_EQ(picture.is(x, y, kOverloadColour), kind == 'o') << x << ", " << y;
      overloaded += kind == 'o';
    }
  }
  EXPECT_GT(overloaded, 0u);
  // The cross's arms around the beam centre's pixel, which stays as it is.
  for (const auto& [x, y] : {std::pair{258, 291}, {278, 291}, {268, 281}, {268, 301}}) {
    EXPECT_TRUE(picture.is(x, y, kCrossColour)) << x << ", " << y;
  }
  EXPECT_FALSE(picture.is(268, 291, kCrossColour));

  // An input's ORGX/ORGY, counted as the master's beam centre is (as
  // h5toxds-inp writes them), the frame drawn 400 pixels wide: the cross
  // where ORGX/ORGY lie.
  std::ofstream(dir.file("sample") + "/XDS.INP")
      << "NAME_TEMPLATE_OF_DATA_FRAMES=sample_??????.h5\nORGX=101 ORGY=51\n";
  const ToolRun input = runTool({"--header-only", "--png", "2", dir.file("g.png"), "--png-width",
                                 "400", dir.file("sample") + "/XDS.INP"});
  ASSERT_EQ(input.status, 0) << input.err;
  const Picture scaled = readPng(dir.file("g.png"));
  EXPECT_EQ(scaled.width, 400);
  EXPECT_GT(scaled.height, 400);
  const int cx = 101 * 400 / 512, cy = 51 * 400 / 512;
  EXPECT_TRUE(scaled.is(cx - 10, cy, kCrossColour));
  EXPECT_TRUE(scaled.is(cx, cy + 10, kCrossColour));
  EXPECT_FALSE(scaled.is(268 * 400 / 512 - 10, 291 * 400 / 512, kCrossColour));

  const ToolRun bad = runTool({"--png-width", "0", master});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--png-width wants a width in pixels from 1 to 16384, got '0'"),
            std::string::npos)
      << bad.err;
}

}  // namespace
