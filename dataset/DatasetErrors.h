// The two ways opening a dataset by its path fails, each a NotFound (for the
// caller the dataset is not there) that carries what a line about it needs:
// which file or path, and what failed. Nothing here is written anywhere: the
// plug-in and the tools say these failures in their own words.
#pragma once

#include <string>

#include "reader/bytes/PrintableText.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

// A file reached through an external link, or named by a virtual dataset's
// mapping, that does not give the dataset: the file as the link stores it,
// and what is wrong ("No such file or directory", "not an HDF5 file", "cut
// short (...)", "no dataset /path in it (...)", the chain of links too long,
// or the reader's message). The failure met there, where there is one, is
// nested inside it.
class DataFileFailure : public NotFound {
 public:
  DataFileFailure(const std::string& fileName, const std::string& trouble)
      : NotFound(printableName(fileName) + ": " + trouble),
        linkedFile(fileName),
        problem(trouble) {}

  // The file's name as the link (or the mapping) stores it.
  const std::string& fileName() const { return linkedFile; }
  // What is wrong with it, in a few words.
  const std::string& trouble() const { return problem; }

 private:
  std::string linkedFile;
  std::string problem;
};

// The trouble of a data file cut short, `reason` saying what lies past its
// end: "cut short (reason)".
inline std::string cutShort(const std::string& reason) {
  return "cut short (" + reason + ")";
}

// A path that does not resolve in the file it was opened from: a name along
// it not there (`nameMissing()`, the message names it), or another failure
// met on the way (a soft-link cycle, a damaged group, a file that cannot be
// opened), which is nested inside it. The message is the failure's own.
class UnresolvedPath : public NotFound {
 public:
  UnresolvedPath(const std::string& path, const std::string& message, bool nameMissing)
      : NotFound(message), askedPath(path), nameAbsent(nameMissing) {}

  // The path as it was asked for.
  const std::string& path() const { return askedPath; }
  // Whether a name along the path is not there; false for any other failure.
  bool nameMissing() const { return nameAbsent; }

 private:
  std::string askedPath;
  bool nameAbsent;
};

}  // namespace h5toxds
