// Series with a data dataset that cannot be read (deleted, a cycle of
// external links, a soft link to itself, a name that cannot be opened),
// masters reached through symbolic links, an empty first data dataset and
// NXmx masters without a pixel mask, read through the dlopened bundle: the
// header, every frame's flag, pixels (compared with what h5py reads from the
// files) and lines, as the generator's table says. A broken data dataset
// costs only its own frames wherever the image numbers or the rule of equal
// datasets place the ones after it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Manifest.h"
#include "bundle/BundleHost.h"
#include "bundle/SeriesCheck.h"
#include "bundle/Watched.h"

namespace {

using bundle::Call;
using bundle::Header;
using bundle::Host;

TEST(SeriesGaps, EveryRowReadsAsTheTableSays) {
  std::map<std::string, std::vector<testdata::Line>> frames;
  for (const auto& line : testdata::lines("gapframe")) frames[line["name"]].push_back(line);
  const auto rows = testdata::lines("gapseries");
  ASSERT_FALSE(rows.empty());
  Host& host = Host::get();
  for (const auto& row : rows) {
    SCOPED_TRACE(row["name"]);
    const std::string master = testdata::file(row["master"]);
    Header h;
    const Call header = bundle::openAndCheckHeader(host, row, master, h);
    const size_t count = header.flag == 0 ? static_cast<size_t>(h.width) * h.height : 16;
    for (const auto& frame : frames[row["name"]]) {
      SCOPED_TRACE("frame " + frame["number"]);
      std::vector<int> pixels(count, 0x5a5a5a5a);
      const Call data = host.data(std::stoi(frame["number"]), pixels);
      bundle::checkFrameCall(data, frame, master, pixels);
      if (data.flag != 0) {
        EXPECT_TRUE(bundle::failureLines(data.err)) << data.err;
        EXPECT_EQ(pixels, std::vector<int>(count, 0x5a5a5a5a)) << "pixels written by a refusal";
      }
    }
    host.close();
  }
}

// Every line the table's rows print is of a kind the README's failure table
// lists, in the README's words.
TEST(SeriesGaps, TheReadmeListsEveryLineTheRowsPrint) {
  std::ifstream stream(H5TOXDS_README);
  ASSERT_TRUE(stream) << H5TOXDS_README;
  std::stringstream text;
  text << stream.rdbuf();
  const std::string readme = text.str();
  // The fixed part of each kind of line, as the README writes it.
  const std::vector<std::string> kinds = {
      "`TAMRIX ERROR: DATA FILE` *name*`:` *what*",
      "`TAMRIX ERROR: frame` *n* `cannot be placed:` *reason*",
      "`TAMRIX WARNING: NO PIXEL MASK IN` *name*`, NO PIXEL IS MASKED`",
      "`TAMRIX ERROR: NO FRAMES IN` *path* `FROM` *name*",
      "`TAMRIX ERROR: CANNOT OPEN FRAME` *n*",
      "`TAMRIX ERROR: CANNOT READ PIXEL MASK FROM` *name*",
      "`exception during path resolve: `",
      "`No such file or directory`",
      "`not a regular file`",
      "`not an HDF5 file`",
      "`cut short (`",
      "`no dataset`",
      "`external links lead on through more than 16 files (a cycle of links)`",
  };
  for (const std::string& kind : kinds) EXPECT_NE(readme.find(kind), std::string::npos) << kind;
  const std::vector<std::string> prefixes = {
      "TAMRIX ERROR: DATA FILE ",          "TAMRIX ERROR: frame ",
      "TAMRIX WARNING: NO PIXEL MASK IN ", "TAMRIX ERROR: NO FRAMES IN ",
      "TAMRIX ERROR: CANNOT OPEN FRAME ",  "TAMRIX ERROR: CANNOT READ PIXEL MASK FROM ",
      "exception during path resolve: "};
  std::vector<std::string> printedTexts;
  for (const auto& line : testdata::lines("gapframe")) printedTexts.push_back(line["stderr"]);
  for (const auto& row : testdata::lines("gapseries")) printedTexts.push_back(row["stderr"]);
  for (const std::string& field : printedTexts) {
    if (field == "-") continue;
    std::stringstream lines(bundle::expectedText(field, "MASTER"));
    for (std::string printed; std::getline(lines, printed);) {
      bool listed = false;
      for (const std::string& prefix : prefixes) listed = listed || printed.rfind(prefix, 0) == 0;
      EXPECT_TRUE(listed) << printed;
    }
  }
}

}  // namespace
