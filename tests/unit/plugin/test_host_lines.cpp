// The README's table of failures against every line the host can see, both
// ways: each line the plug-in can write has its row, and each row is a line
// the plug-in can write.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/HostLines.h"

namespace {

// The first column of the failure table's rows, each as a line with a slot
// ("{}") where the README writes a placeholder in italics: text in
// backquotes is the line's own, blanks between the pieces are blanks of the
// line, and a "/" between two lines in one cell is an error of the table.
std::vector<std::string> readmeRows() {
  std::ifstream stream(H5TOXDS_README);
  EXPECT_TRUE(stream) << H5TOXDS_README;
  std::vector<std::string> rows;
  for (std::string row; std::getline(stream, row);) {
    if (row.rfind("| `TAMRIX", 0) != 0) continue;
    const std::string cell = row.substr(2, row.find(" | ", 2) - 2);
    std::string line;
    for (size_t i = 0; i < cell.size();) {
      if (cell[i] == '`') {
        const size_t end = cell.find('`', i + 1);
        EXPECT_NE(end, std::string::npos) << row;
        line += cell.substr(i + 1, end - i - 1);
        i = end + 1;
      } else if (cell[i] == '*') {
        const size_t end = cell.find('*', i + 1);
        EXPECT_NE(end, std::string::npos) << row;
        line += "{}";
        i = end + 1;
      } else {
        line += cell[i++];
      }
    }
    rows.push_back(line);
  }
  return rows;
}

TEST(HostLines, TheReadmeTableHasARowForEveryLineAndNoOther) {
  const std::vector<std::string> lines = h5toxds::hostline::detail::everyLine();
  const std::vector<std::string> rows = readmeRows();
  ASSERT_FALSE(rows.empty());
  const std::set<std::string> lineSet(lines.begin(), lines.end());
  const std::set<std::string> rowSet(rows.begin(), rows.end());
  EXPECT_EQ(lineSet.size(), lines.size()) << "a line listed twice";
  EXPECT_EQ(rowSet.size(), rows.size()) << "a row written twice";
  for (const std::string& line : lines) EXPECT_EQ(rowSet.count(line), 1u) << "no row: " << line;
  for (const std::string& row : rows) EXPECT_EQ(lineSet.count(row), 1u) << "no such line: " << row;
}

// The lines are the host's own words: each begins as the host's lines
// begin, none ends in a newline of its own (the line is ended once, where it
// is written).
TEST(HostLines, EveryLineBeginsAsTheHostsLinesBegin) {
  for (const std::string& line : h5toxds::hostline::detail::everyLine()) {
    const bool error = line.rfind(h5toxds::hostline::kError, 0) == 0;
    const bool warning = line.rfind(h5toxds::hostline::kWarning, 0) == 0;
    EXPECT_TRUE(error || warning) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
}

// The one line that does not begin as the host's lines do, the reason a
// dataset was not found in the master file, is named under the table as it
// is written.
TEST(HostLines, TheReadmeNamesTheLineOfADatasetNotFound) {
  std::ifstream stream(H5TOXDS_README);
  ASSERT_TRUE(stream) << H5TOXDS_README;
  std::stringstream text;
  text << stream.rdbuf();
  EXPECT_NE(text.str().find(std::string("`") + h5toxds::hostline::kPathResolve + "`"),
            std::string::npos);
}

}  // namespace
