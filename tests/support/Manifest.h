// Reads testdata/manifest.tsv, the generator's record of what it wrote: one
// tab-separated line per fact, the first field naming its kind.
#pragma once

#include <fstream>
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
  const std::string& operator[](size_t i) const { return fields.at(i); }
  size_t size() const { return fields.size(); }
};

// Every line whose first field is `kind`.
inline std::vector<Line> lines(const std::string& kind) {
  std::ifstream in(file("manifest.tsv"));
  if (!in) throw std::runtime_error("no manifest in " + dir() + ": run the generate_testdata test");
  std::vector<Line> result;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    // Fields may be empty, the last one too.
    Line line;
    size_t start = 0;
    for (size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t', start)) {
      line.fields.push_back(text.substr(start, tab - start));
      start = tab + 1;
    }
    line.fields.push_back(text.substr(start));
    if (!line.fields.empty() && line.fields[0] == kind) result.push_back(line);
  }
  return result;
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
