// Reads testdata/manifest.tsv, the generator's record of what it wrote: one
// tab-separated line per fact, the first field naming its kind. The
// generator names the columns of every kind ("#columns KIND NAME..." lines),
// and a line's fields are read by column name: line["file"].
#pragma once

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testdata {

inline std::string dir() {
  return H5TOXDS_TESTDATA;
}
inline std::string file(const std::string& relative) {
  return dir() + "/" + relative;
}

struct Line {
  std::vector<std::string> fields;
  // The names of the columns after the kind, where the generator named them.
  std::shared_ptr<const std::vector<std::string>> columns;

  // The field of the column `name`; a name the kind does not have is a
  // mistake in the test.
  const std::string& operator[](const std::string& name) const {
    if (columns) {
      const auto at = std::find(columns->begin(), columns->end(), name);
      if (at != columns->end()) return fields.at(1 + static_cast<size_t>(at - columns->begin()));
    }
    throw std::logic_error("manifest lines of kind " + fields.at(0) + " have no column " + name);
  }
  size_t size() const { return fields.size(); }
};

// The tab-separated fields of one line. Fields may be empty, the last one
// too.
inline std::vector<std::string> splitTabs(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t', start)) {
    fields.push_back(text.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(text.substr(start));
  return fields;
}

// Every line of `in` whose first field is `kind`, with the kind's column
// names where a "#columns" line gives them; empty lines and other lines
// starting with # are passed over.
inline std::vector<Line> linesOfKind(std::istream& in, const std::string& kind) {
  std::vector<Line> result;
  std::shared_ptr<const std::vector<std::string>> columns;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty()) continue;
    if (text[0] == '#') {
      std::vector<std::string> fields = splitTabs(text);
      if (fields.size() >= 2 && fields[0] == "#columns" && fields[1] == kind) {
        columns =
            std::make_shared<const std::vector<std::string>>(fields.begin() + 2, fields.end());
      }
      continue;
    }
    Line line{splitTabs(text), columns};
    if (line.fields[0] == kind) result.push_back(line);
  }
  return result;
}

// Every line of the manifest whose first field is `kind`.
inline std::vector<Line> lines(const std::string& kind) {
  std::ifstream in(file("manifest.tsv"));
  if (!in) throw std::runtime_error("no manifest in " + dir() + ": run the generate_testdata test");
  return linesOfKind(in, kind);
}

// Comma-separated unsigned numbers; "-" is the empty list.
inline std::vector<uint64_t> numbers(const std::string& text) {
  std::vector<uint64_t> result;
  if (text == "-" || text.empty()) return result;
  std::stringstream stream(text);
  std::string item;
  while (std::getline(stream, item, ',')) result.push_back(std::stoull(item));
  return result;
}

inline std::string bytes(const std::string& relative) {
  std::ifstream in(file(relative), std::ios::binary);
  if (!in) throw std::runtime_error("missing " + file(relative));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testdata
