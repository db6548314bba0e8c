// The virtual datasets of the generated NXmx masters: their mappings against
// what h5py reports, and every frame located through its pieces, read from its
// source dataset and compared pixel for pixel with h5py reading the VDS.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "Manifest.h"
#include "dataset/Dataset.h"
#include "dataset/H5File.h"
#include "reader/bytes/MessageType.h"
#include "reader/bytes/ReaderError.h"
#include "reader/groups/PathResolver.h"
#include "reader/objects/H5DataspaceMsg.h"
#include "reader/objects/H5VirtualLayout.h"
#include "reader/objects/VirtualPieces.h"

using namespace h5toxds;

namespace {

using Dims = std::vector<uint64_t>;

// Lines of nexus/vds_facts.tsv whose first field is `kind`.
std::vector<testdata::Line> facts(const std::string& kind) {
  std::ifstream in(testdata::file("nexus/vds_facts.tsv"));
  if (!in) ADD_FAILURE() << "no nexus/vds_facts.tsv in " << testdata::dir();
  std::vector<testdata::Line> result = testdata::linesOfKind(in, kind);
  if (result.empty()) ADD_FAILURE() << "no \"" << kind << "\" facts";
  return result;
}

std::string folderOf(const std::string& relative) {
  return H5File::directoryOf(testdata::file(relative));
}

// A virtual dataset as the reader sees it: its stored dimensions and its
// mappings.
struct VirtualDataset {
  Dims stored;
  std::vector<VirtualMapping> mappings;
};

VirtualDataset openVirtual(const std::string& relative, const std::string& path) {
  H5File file(testdata::file(relative));
  ResolvedPath resolved = PathResolver(file.bytes()).resolve(H5Path(path));
  VirtualDataset result;
  bool found = false;
  const H5ObjectHeader& header = resolved.objectHeader;
  for (int i = 0; i < header.numberOfMessages(); ++i) {
    H5HeaderMessage message = header.headerMessage(i);
    if (message.type == MessageType::kDataspace) {
      H5DataspaceMsg space(message, message.size);
      for (uint64_t d = 0; d < space.rank(); ++d) result.stored.push_back(space.dim(d));
    } else if (message.type == MessageType::kDataLayout) {
      EXPECT_TRUE(H5VirtualLayout::isVirtual(message));
      result.mappings = H5VirtualLayout(message, message.size).mappings();
      found = true;
    }
  }
  EXPECT_TRUE(found) << relative << " " << path << " has no layout message";
  return result;
}

// The extent h5py gives the dataset: the stored one, or for an unlimited
// VDS the one its existing source files give.
Dims extentOf(const VirtualDataset& vds, const std::string& relative) {
  const std::string folder = folderOf(relative);
  return unlimitedExtent(vds.mappings, vds.stored,
                         [&](const std::string& file, const std::string&) {
                           return access((folder + "/" + file).c_str(), F_OK) == 0;
                         });
}

std::string text(const Dims& values) {
  std::string result;
  for (uint64_t v : values) result += (result.empty() ? "" : ",") + std::to_string(v);
  return result.empty() ? "-" : result;
}

// A selection in the facts' five fields of `side` ("source" or "virtual"):
// kind, start, stride, count, block.
std::string factSelection(const testdata::Line& line, const std::string& side) {
  const std::string& kind = line[side + "_kind"];
  if (kind != "hyperslab") return kind;
  return "hyperslab " + line[side + "_start"] + " " + line[side + "_stride"] + " " +
         line[side + "_count"] + " " + line[side + "_block"];
}

std::string readerSelection(const Selection& s) {
  if (s.kind == Selection::Kind::All) return "all";
  if (s.kind == Selection::Kind::None) return "none";
  return "hyperslab " + text(s.start) + " " + text(s.stride) + " " + text(s.count) + " " +
         text(s.block);
}

}  // namespace

TEST(VirtualRealFiles, MappingsMatchH5py) {
  std::map<std::string, std::vector<testdata::Line>> byFile;
  for (const auto& line : facts("mapping"))
    byFile[line["file"] + " " + line["path"]].push_back(line);
  ASSERT_GE(byFile.size(), 6u);
  for (const auto& [key, lines] : byFile) {
    SCOPED_TRACE(key);
    VirtualDataset vds = openVirtual(lines[0]["file"], lines[0]["path"]);
    EXPECT_EQ(text(extentOf(vds, lines[0]["file"])), lines[0]["shape"]);
    ASSERT_EQ(vds.mappings.size(), lines.size());
    for (const auto& line : lines) {
      const VirtualMapping& mapping = vds.mappings.at(std::stoul(line["index"]));
      SCOPED_TRACE("mapping " + line["index"]);
      EXPECT_EQ(mapping.sourceFile, line["source_file"]);
      EXPECT_EQ(mapping.sourceDataset, line["source_dataset"]);
      EXPECT_EQ(mapping.sourceInSameFile(), line["source_file"] == ".");
      EXPECT_EQ(readerSelection(mapping.source), factSelection(line, "source"));
      EXPECT_EQ(readerSelection(mapping.virtualSel), factSelection(line, "virtual"));
    }
  }
}

TEST(VirtualRealFiles, NoMappingsAtTheUndefinedHeapAddress) {
  for (const auto& line : facts("empty")) {
    VirtualDataset vds = openVirtual(line["file"], line["path"]);
    EXPECT_TRUE(vds.mappings.empty());
    EXPECT_EQ(text(vds.stored), line["shape"]);
    EXPECT_TRUE(piecesOf(vds.mappings, {0, 0, 0}, vds.stored, vds.stored).empty());
  }
}

// Each frame: one piece, in the file and at the frame h5py wrote it to; read
// from there, the same pixels as h5py reads through the VDS. A frame whose
// file is missing names that file, and opening it is NotFound.
TEST(VirtualRealFiles, EveryFrameReadsFromItsSource) {
  std::map<std::string, VirtualDataset> opened;
  int compared = 0, missing = 0;
  for (const auto& line : facts("frame")) {
    SCOPED_TRACE(line["file"] + " frame " + line["frame"]);
    auto found = opened.find(line["file"]);
    if (found == opened.end())
      found = opened.emplace(line["file"], openVirtual(line["file"], line["path"])).first;
    const VirtualDataset& vds = found->second;
    const Dims dims = extentOf(vds, line["file"]);
    ASSERT_EQ(dims.size(), 3u);
    const uint64_t frame = std::stoull(line["frame"]);
    std::vector<SourcePiece> pieces =
        piecesOf(vds.mappings, {frame, 0, 0}, {1, dims[1], dims[2]}, dims);
    ASSERT_EQ(pieces.size(), 1u);
    SourcePiece& piece = pieces[0];
    EXPECT_EQ(piece.sourceFile, line["source_file"]);
    EXPECT_EQ(piece.sourceDataset, line["source_dataset"]);
    EXPECT_EQ(piece.offset, Dims({0, 0, 0}));
    EXPECT_EQ(piece.count, Dims({1, dims[1], dims[2]}));
    const std::string sourceName = piece.sourceFile == "."
                                       ? testdata::file(line["file"])
                                       : folderOf(line["file"]) + "/" + piece.sourceFile;
    if (line["raw"] == "-") {
      EXPECT_EQ(testdata::errorOfKind<NotFound>([&] { H5File{sourceName}; }),
                sourceName + ": No such file or directory");
      ++missing;
      continue;
    }
    H5File sourceFile(sourceName);
    Dataset source(sourceFile, piece.sourceDataset);
    fitToSource(piece, source.dim());
    EXPECT_EQ(piece.sourceStart, Dims({std::stoull(line["source_frame"]), 0, 0}));
    EXPECT_EQ(piece.sourceCount, Dims({1, dims[1], dims[2]}));
    std::string pixels(source.chunkDataSize(), '\0');
    source.read(&pixels[0], pixels.size(), piece.sourceStart);
    EXPECT_EQ(pixels, testdata::bytes(line["raw"]));
    ++compared;
  }
  EXPECT_GT(compared, 50);
  EXPECT_EQ(missing, 4);
}
