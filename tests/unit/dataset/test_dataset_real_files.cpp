// Every dataset the generator wrote with libhdf5, opened by path and read
// whole or chunk by chunk, compared with what h5py read back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Manifest.h"
#include "dataset/Dataset.h"
#include "dataset/DatasetErrors.h"
#include "dataset/H5File.h"
#include "plugin/OpenFailureLines.h"
#include "reader/bytes/ReaderError.h"
#include "unit/dataset/OpenedFiles.h"

using namespace h5toxds;

namespace {

// An empty list becomes "-", the manifest's own text for a shape, maximum shape or chunk list that
// is not there, so a scalar dataset compares equal; {3, 4} becomes "3,4".
std::string joined(const std::vector<uint64_t>& values) {
  std::string text;
  for (uint64_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text.empty() ? "-" : text;
}

// The buffer is exactly chunkDataSize() long, the least that read() accepts. Whole reads pass an
// empty offset and chunk reads the chunk's origin, both through this one helper.
std::string readAll(const Dataset& dataset, const std::vector<uint64_t>& offset) {
  std::string bytes(dataset.chunkDataSize(), '\0');
  dataset.read(&bytes[0], bytes.size(), offset);
  return bytes;
}

}  // namespace

TEST(DatasetRealFiles, DescriptionsAndWholeReadsMatch) {
  auto lines = testdata::lines("dataset");
  // A manifest cut short would let the loop below pass without having compared much, so the number
  // of lines is checked first.
  ASSERT_GT(lines.size(), 100u);
  OpenedFiles files;
  for (const auto& line : lines) {
    SCOPED_TRACE(line["file"] + " " + line["path"]);
    Dataset dataset(files.get(line["file"]), line["path"]);
    EXPECT_EQ(joined(dataset.dim()), line["shape"]);
    EXPECT_EQ(joined(dataset.maxDim()), line["max_shape"]);
    EXPECT_EQ(dataset.dataSize(), std::stoull(line["size"]));
    EXPECT_EQ(dataset.dataTypeId(), std::stoi(line["class"]));
    EXPECT_EQ(dataset.isSigned(), line["signed"] == "1");
    // chunkShape() is asked only of chunked datasets; the others are matched against the
    // manifest's "-".
    EXPECT_EQ(dataset.isChunked() ? joined(dataset.chunkShape()) : "-", line["chunks"]);
    EXPECT_EQ(dataset.filter(), std::stoi(line["filter"]));
    // A "-" in the data column means that the line records no bytes to compare: only the
    // description is checked.
    if (line["data"] != "-") {
      EXPECT_EQ(readAll(dataset, {}), testdata::bytes(line["data"]));
    }
  }
}

TEST(DatasetRealFiles, ChunksMatch) {
  auto lines = testdata::lines("chunk");
  ASSERT_GT(lines.size(), 100u);
  OpenedFiles files;
  for (const auto& line : lines) {
    SCOPED_TRACE(line["file"] + " " + line["path"] + " at " + line["offset"]);
    Dataset dataset(files.get(line["file"]), line["path"]);
    EXPECT_EQ(readAll(dataset, testdata::numbers(line["offset"])), testdata::bytes(line["data"]));
  }
}

TEST(DatasetRealFiles, UnreadableChunksRaiseTheirErrors) {
  auto lines = testdata::lines("chunkerror");
  ASSERT_FALSE(lines.empty());
  OpenedFiles files;
  for (const auto& line : lines) {
    SCOPED_TRACE(line["file"] + " " + line["path"] + " at " + line["offset"]);
    // Opened outside the try block, so that a failure to open is not mistaken for the read error
    // the line expects.
    Dataset dataset(files.get(line["file"]), line["path"]);
    // If the read succeeds, the kind stays "none" and the comparison below fails, so an error that
    // is not raised cannot pass unnoticed.
    std::string kind = "none", message;
    try {
      readAll(dataset, testdata::numbers(line["offset"]));
    } catch (const NotFound& error) {
      // NotFound is tried ahead of the general runtime_error handler, which keeps the two kinds
      // apart when both handlers would fit.
      kind = "out_of_range", message = error.what();
    } catch (const std::runtime_error& error) {
      kind = "runtime", message = error.what();
    }
    EXPECT_EQ(kind, line["kind"]);
    EXPECT_EQ(message, line["message"]);
  }
}

// A missing dataset is NotFound, raised quietly: in the file itself an
// UnresolvedPath with the resolver's reason, past an external link a
// DataFileFailure naming the linked file as the link names it and what is
// wrong with it. The plug-in's line for it is one line of the host's words.
TEST(DatasetRealFiles, MissingDatasetsAreNotFoundWithWhatTheLineNeeds) {
  auto lines = testdata::lines("nodataset");
  ASSERT_FALSE(lines.empty());
  OpenedFiles files;
  for (const auto& line : lines) {
    SCOPED_TRACE(line["file"] + " " + line["path"]);
    // Capturing starts and ends within each pass of the loop, because googletest allows one stderr
    // capture at a time. The text is collected after the handlers, so it also covers the wording
    // of the failure line.
    testing::internal::CaptureStderr();
    std::string said;
    try {
      // Only the constructor is under test: the temporary is dropped at once if the open succeeds,
      // and the failure is then recorded without ending the loop.
      Dataset(files.get(line["file"]), line["path"]);
      ADD_FAILURE() << "opened";
    } catch (const UnresolvedPath& unresolved) {
      EXPECT_EQ(unresolved.path(), line["path"]);
      said = openFailureLine(unresolved);
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(said.rfind("exception during path resolve: ", 0), 0u) << said;
    } catch (const DataFileFailure& linked) {
      // Two troubles are accepted: the system's text for a linked file that is not there, and a
      // text starting with "no dataset " for a linked file that lacks the target.
      EXPECT_TRUE(linked.trouble() == "No such file or directory" ||
                  linked.trouble().rfind("no dataset ", 0) == 0)
          << linked.trouble();
      said = openFailureLine(linked);
      EXPECT_EQ(said, "TAMRIX ERROR: DATA FILE " + linked.fileName() + ": " + linked.trouble());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(said.find('\n'), std::string::npos) << said;
  }
}

// External links are resolved against the directory of the file that holds
// them, however the master file was named.
TEST(DatasetRealFiles, ExternalLinksWhateverTheMasterFileIsCalled) {
  auto lines = testdata::lines("chunk");
  char saved[4096];
  // The working directory belongs to the whole process, so it is kept here and put back at the end
  // for the tests that follow.
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  std::string dir = testdata::dir();
  // With a dir of "/a/b" the parent is "/a" and the base "b". The namings then open a file as
  // "x.h5" from inside /a/b, and as "b/x.h5" and "./b/x.h5" from /a. The path must be absolute,
  // since later changes of directory start from wherever the previous one led.
  std::string parent = dir.substr(0, dir.rfind('/'));
  std::string base = dir.substr(dir.rfind('/') + 1);
  const std::pair<std::string, std::string> namings[] = {
      {dir, ""}, {parent, base + "/"}, {parent, "./" + base + "/"}};
  int checked = 0;
  for (const auto& [cwd, prefix] : namings) {
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    for (const auto& line : lines) {
      if (line["file"].rfind("datasets_links", 0) != 0) continue;
      SCOPED_TRACE(prefix + line["file"] + " " + line["path"]);
      // Opened anew for each naming: the name the file was opened by is what varies here, and a
      // shared open file would keep its first one.
      H5File master(prefix + line["file"]);
      Dataset dataset(master, line["path"]);
      // The dataset must be held by a file other than the master, which shows that the link was
      // really followed.
      EXPECT_NE(dataset.holdingFile().fileName(), master.fileName());
      EXPECT_EQ(readAll(dataset, testdata::numbers(line["offset"])), testdata::bytes(line["data"]));
      ++checked;
    }
  }
  ASSERT_EQ(chdir(saved), 0);
  // Guards against the name filter matching no lines, which would leave nothing tested.
  EXPECT_GT(checked, 10);
}

TEST(DatasetRealFiles, ReadRefusesBuffersSmallerThanTheChunk) {
  auto lines = testdata::lines("chunk");
  ASSERT_FALSE(lines.empty());
  H5File file(testdata::file(lines[0]["file"]));
  Dataset dataset(file, lines[0]["path"]);
  // One byte short is the tightest case: a chunk of 100 bytes must be refused for a buffer of 99,
  // with both numbers in the message.
  std::vector<char> small(dataset.chunkDataSize() - 1);
  try {
    dataset.read(small.data(), small.size(), testdata::numbers(lines[0]["offset"]));
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read " + std::to_string(small.size() + 1) +
                                             " bytes into a buffer of " +
                                             std::to_string(small.size()) + " bytes");
  }
}

// A file that no one here wrote: the bitshuffle package's own regression
// file, whose compressed datasets must read equal to their originals.
TEST(DatasetRealFiles, BitshuffleRegressionFile) {
  if (!std::filesystem::exists(H5TOXDS_BITSHUFFLE_REGRESSION)) {
    GTEST_SKIP() << "skipped: no bitshuffle package, no " << H5TOXDS_BITSHUFFLE_REGRESSION;
  }
  H5File file(H5TOXDS_BITSHUFFLE_REGRESSION);
  int compared = 0;
  for (const char* name : {"a10_a",  "a1_a",   "a2_a",  "a3_a",  "a4_a",  "a6_a",  "a8_a",
                           "|S10_b", "|S10_c", "|S1_b", "|S1_c", "|S2_b", "|S2_c", "|S3_b",
                           "|S3_c",  "|S4_b",  "|S4_c", "|S6_b", "|S6_c", "|S8_b", "|S8_c"}) {
    SCOPED_TRACE(name);
    auto compressed = std::make_unique<Dataset>(file, std::string("/compressed/") + name);
    // 32008 is the number registered with HDF5 for the bitshuffle filter.
    EXPECT_EQ(compressed->filter(), 32008);
    // The group's name is spelled this way in the regression file, so the path has to keep the
    // spelling.
    Dataset original(file, std::string("/origional/") + name);
    std::string expected = readAll(original, {});
    std::string decoded;
    std::vector<uint64_t> shape = compressed->chunkShape();
    std::vector<uint64_t> dims = compressed->dim();
    ASSERT_EQ(dims.size(), 1u);
    // Chunks are read whole, even the last one that reaches past the end of the dataset, so each
    // is cut to the bytes still expected. With 10 elements of 2 bytes in chunks of 4, the reads
    // start at 0, 4 and 8; the last gives 8 bytes, of which 4 are kept to reach 20.
    for (uint64_t at = 0; at < dims[0]; at += shape[0]) {
      std::string chunk = readAll(*compressed, {at});
      decoded +=
          chunk.substr(0, std::min<uint64_t>(chunk.size(), expected.size() - decoded.size()));
    }
    EXPECT_EQ(decoded, expected);
    ++compared;
  }
  // One for each name in the list above.
  EXPECT_EQ(compared, 21);
}
