/*
 * Splits keyword text into a map from each keyword, '=' included, to its list of words. read loads
 * the whole file and hands it to parse; on failure the caller's input is left as it was.
 */
#include "check/XdsInput.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace h5toxds {

namespace check {

bool XdsInput::read(const std::string& path, XdsInput& input, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  input = parse(text.str());
  return true;
}

XdsInput XdsInput::parse(const std::string& text) {
  XdsInput input;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = line.substr(0, line.find('!'));
    std::istringstream words(line);
    std::string word;
    // Reset for each line, so words ahead of a line's first keyword are dropped.
    std::vector<std::string>* current = nullptr;
    while (words >> word) {
      const size_t equals = word.find('=');
      if (equals == std::string::npos) {
        if (current) current->push_back(word);
        continue;
      }
      // A new keyword: its value starts right after the '=', or with the
      // next word.
      current = &input.keywords[word.substr(0, equals + 1)];
      // A repeated keyword replaces its earlier words, so the last one wins. "A=1 2 B= 3" gives A=
      // the words 1 and 2, and B= the word 3.
      current->clear();
      if (equals + 1 < word.size()) current->push_back(word.substr(equals + 1));
    }
  }
  return input;
}

std::vector<std::string> XdsInput::values(const std::string& keyword) const {
  const auto found = keywords.find(keyword);
  return found == keywords.end() ? std::vector<std::string>() : found->second;
}

}  // namespace check

}  // namespace h5toxds
