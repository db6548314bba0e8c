// The keywords of a host input file (XDS.INP) as the host reads them: a '!'
// starts a comment that runs to the end of the line, a keyword ends in '=',
// several keywords may share a line, and a keyword's value is what follows
// its '=' up to the next keyword.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace h5toxds {

namespace check {

class XdsInput {
 public:
  // False with the reason in `error` when `path` cannot be read.
  static bool read(const std::string& path, XdsInput& input, std::string& error);
  static XdsInput parse(const std::string& text);

  // The words of the last value given to `keyword` (with its '='), or none.
  std::vector<std::string> values(const std::string& keyword) const;
  bool has(const std::string& keyword) const { return keywords.count(keyword) != 0; }

 private:
  std::map<std::string, std::vector<std::string>> keywords;
};

}  // namespace check

}  // namespace h5toxds
