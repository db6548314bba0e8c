// Every path that the generator recorded in its files, resolved from each
// file's superblock and compared with what libhdf5 reports.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "Manifest.h"
#include "dataset/H5File.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/PathResolver.h"

using namespace h5toxds;

namespace {

// Keeps one open H5File per relative name, so the many manifest lines that name the same file
// share it. Each test declares its instance ahead of the loop, so the files outlive the results
// resolved from them.
class RealFiles {
 public:
  const H5File& get(const std::string& relative) {
    auto it = files.find(relative);
    if (it == files.end()) {
      // The H5File is built before anything is inserted. If opening throws, the map gains no entry
      // and the next line naming that file tries again.
      it = files.emplace(relative, std::make_unique<H5File>(testdata::file(relative))).first;
    }
    return *it->second;
  }
  // Builds a new PathResolver for each path, so only the open file carries over between calls.
  // Exceptions pass through to the tests, which judge them by type.
  ResolvedPath resolve(const std::string& relative, const std::string& path) {
    return PathResolver(get(relative).bytes()).resolve(H5Path(path));
  }

 private:
  std::map<std::string, std::unique_ptr<H5File>> files;
};

std::string describe(const testdata::Line& line) {
  std::string text;
  // The tab goes before every field but the first: fields "a" and "b" give "a\tb".
  for (size_t i = 0; i < line.size(); ++i) text += (i ? "\t" : "") + line.fields[i];
  return text;
}

// Without this check an empty manifest kind would let a test pass with zero iterations.
// ADD_FAILURE does not return, so the caller still gets the empty list and finishes, already
// marked as failed.
std::vector<testdata::Line> nonEmpty(const std::string& kind) {
  std::vector<testdata::Line> lines = testdata::lines(kind);
  if (lines.empty()) {
    ADD_FAILURE() << "the manifest in " << testdata::dir() << " has no \"" << kind
                  << "\" lines: the generator wrote no such files";
  }
  return lines;
}

// Reports once per test, after all lines have run: with 2 bad lines out of 40 the message starts
// "2 of 40 lines failed:" and lists each on its own indented line.
void reportFailures(const std::vector<std::string>& failures, size_t total) {
  std::string text;
  for (const auto& f : failures) text += "\n  " + f;
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << total << " lines failed:" << text;
}

TEST(ResolveRealFiles, ResolveLinesReachTheObjectHeader) {
  RealFiles files;
  std::vector<std::string> failures;
  const auto lines = nonEmpty("resolve");
  for (const auto& line : lines) {
    // The try sits inside the loop so that a throwing line is recorded and the remaining ones
    // still run. It also covers std::stoull, which throws on an address that is not a number.
    try {
      ResolvedPath r = files.resolve(line["file"], line["path"]);
      const uint64_t expected = std::stoull(line["address"]);
      if (r.externalFile) {
        failures.push_back(describe(line) + ": ended at an external link");
      } else if (r.objectHeader.offset() != expected) {
        failures.push_back(describe(line) + ": header at " +
                           std::to_string(r.objectHeader.offset()));
      } else if (r.softLinkPath) {
        failures.push_back(describe(line) + ": soft link path left in the result");
      }
    } catch (const std::exception& e) {
      failures.push_back(describe(line) + ": " + e.what());
    }
  }
  reportFailures(failures, lines.size());
}

TEST(ResolveRealFiles, ExternalLinesEndAtTheLink) {
  RealFiles files;
  std::vector<std::string> failures;
  const auto lines = nonEmpty("external");
  for (const auto& line : lines) {
    try {
      ResolvedPath r = files.resolve(line["file"], line["path"]);
      // Absence is tested first because the next branch dereferences externalFile.
      if (!r.externalFile) {
        failures.push_back(describe(line) + ": no external file, header at " +
                           std::to_string(r.objectHeader.offset()));
      } else if (r.externalFile->fileName != line["linked_file"] ||
                 std::string(r.externalFile->path) != line["linked_path"]) {
        failures.push_back(describe(line) + ": got " + r.externalFile->fileName + " " +
                           std::string(r.externalFile->path));
      } else if (r.objectHeader.numberOfMessages() != 0 || r.objectHeader.memoryBytes()) {
        failures.push_back(describe(line) + ": object header not empty");
      }
    } catch (const std::exception& e) {
      failures.push_back(describe(line) + ": " + e.what());
    }
  }
  reportFailures(failures, lines.size());
}

// A path that does not exist is NotFound, at whatever depth of whichever
// group storage the walk misses it.
TEST(ResolveRealFiles, MissingLinesAreNotThere) {
  RealFiles files;
  std::vector<std::string> failures;
  const auto lines = nonEmpty("missing");
  for (const auto& line : lines) {
    try {
      ResolvedPath r = files.resolve(line["file"], line["path"]);
      failures.push_back(describe(line) + ": resolved" +
                         (r.externalFile ? " to an external link" : ""));
    } catch (const NotFound&) {
    } catch (const std::runtime_error& e) {
      // Handlers are tried in order, so NotFound has already been accepted above. A runtime error
      // that reaches this point means the walk broke off for another reason, which must not count
      // as absence.
      failures.push_back(describe(line) + ": runtime error " + e.what());
    }
  }
  reportFailures(failures, lines.size());
}

// Links stored in a way that is not read are refused by name, never taken as
// absent.
TEST(ResolveRealFiles, RefusedLinksNameWhatIsNotRead) {
  RealFiles files;
  for (const auto& line : nonEmpty("grouprefused")) {
    SCOPED_TRACE(describe(line));
    EXPECT_EQ(testdata::errorOfKindContaining<Unsupported>(
                  [&] { files.resolve(line["file"], line["path"]); }, line["message"]),
              line["message"]);
  }
}

}  // namespace
