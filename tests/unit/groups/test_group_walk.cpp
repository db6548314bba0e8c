// The listing of a group's links in every storage and the walk over a file's
// datasets: against the paths and object addresses that libhdf5 reports for
// the generator's files, and on small hand-made files for cycles and damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "GroupFixtures.h"
#include "Manifest.h"
#include "dataset/H5File.h"
#include "reader/bytes/MessageType.h"
#include "reader/groups/DatasetWalk.h"
#include "reader/groups/GroupMembers.h"
#include "reader/groups/H5LinkMsg.h"
#include "reader/groups/H5Path.h"
#include "reader/groups/PathResolver.h"

using namespace h5toxds;

namespace {

using namespace groupfixtures;

// The resolve facts of one file: path -> object address.
std::map<std::string, uint64_t> resolveFacts(const std::string& relative) {
  std::map<std::string, uint64_t> facts;
  for (const testdata::Line& line : testdata::lines("resolve")) {
    if (line["file"] == relative) facts[line["path"]] = std::stoull(line["address"]);
  }
  return facts;
}

// Old style (symbol tables, multi-level B-trees, link messages beside a
// symbol table) and new style (compact and dense links, a multi-level name
// index), and the small target of external links.
const char* const kPathFiles[] = {"paths_old.h5", "paths_new.h5", "paths_target.h5"};

TEST(GroupWalk, FindsEveryDatasetOfTheGeneratorsFilesUnderItsOwnPath) {
  for (const char* relative : kPathFiles) {
    SCOPED_TRACE(relative);
    const std::map<std::string, uint64_t> facts = resolveFacts(relative);
    ASSERT_FALSE(facts.empty()) << "no resolve facts for " << relative;
    const H5File file(testdata::file(relative));
    const std::vector<DatasetWalk::Entry> entries = DatasetWalk(file.bytes()).entries();

    std::set<uint64_t> walked;
    for (const DatasetWalk::Entry& entry : entries) {
      EXPECT_EQ(entry.problem, "") << entry.path;
      auto fact = facts.find(entry.path);
      ASSERT_NE(fact, facts.end()) << entry.path << " is no path libhdf5 knows";
      EXPECT_EQ(entry.objectHeaderAddress, fact->second) << entry.path;
      EXPECT_TRUE(walked.insert(entry.objectHeaderAddress).second) << entry.path << " twice";
    }
    // Every dataset libhdf5 reaches, by whatever path, is listed once.
    size_t datasets = 0;
    for (const auto& fact : facts) {
      const H5ObjectHeader header(file.bytes(), fact.second);
      if (!GroupMembers::isDataset(header)) continue;
      ++datasets;
      EXPECT_EQ(walked.count(fact.second), 1u) << fact.first << " not listed";
    }
    EXPECT_GT(datasets, 0u);
  }
}

TEST(GroupWalk, ListsTheMembersOfGroupsInEveryStorage) {
  // (group, members): the generator's compact, dense, hundreds and thousands.
  for (const char* relative : {"paths_old.h5", "paths_new.h5"}) {
    const std::map<std::string, uint64_t> facts = resolveFacts(relative);
    const H5File file(testdata::file(relative));
    for (const char* group : {"/small", "/dense", "/big", "/huge", "/ext"}) {
      SCOPED_TRACE(std::string(relative) + ":" + group);
      const H5ObjectHeader header = PathResolver(file.bytes()).resolve(H5Path(group)).objectHeader;
      const std::vector<GroupMember> members = GroupMembers::list(header);
      // Hard and soft links are resolve facts; the external links of /ext
      // are the manifest's external facts.
      std::vector<std::string> expected;
      const std::string prefix = std::string(group) + "/";
      for (const auto& fact : facts) {
        if (fact.first.compare(0, prefix.size(), prefix) == 0 &&
            fact.first.find('/', prefix.size()) == std::string::npos) {
          expected.push_back(fact.first.substr(prefix.size()));
        }
      }
      for (const testdata::Line& line : testdata::lines("external")) {
        if (line["file"] == relative && line["path"].compare(0, prefix.size(), prefix) == 0 &&
            line["path"].find('/', prefix.size()) == std::string::npos) {
          expected.push_back(line["path"].substr(prefix.size()));
        }
      }
      std::sort(expected.begin(), expected.end());
      std::vector<std::string> names;
      for (const GroupMember& member : members) {
        names.push_back(member.name);
        if (member.linkType == H5LinkMsg::kHardLink) {
          EXPECT_EQ(member.objectHeaderAddress, facts.at(prefix + member.name)) << member.name;
        } else {
          EXPECT_EQ(member.objectHeaderAddress, kUndefinedAddress) << member.name;
        }
      }
      EXPECT_EQ(names, expected);
    }
  }
}

// A root group whose links make cycles: "loop" to itself, "sub/up" back to
// the root; "sub/again" a second hard link to the dataset "d"; "sub/soft" a
// soft link, "broken" a hard link past the end of the file.
struct CycleFile {
  CycleFile() {
    dataset = objectHeaderV1(file, {{MessageType::kDataLayout, zeros(8)}});
    auto subMessages = [&](uint64_t parent) {
      return std::vector<std::pair<uint16_t, std::string>>{
          {MessageType::kLink, hardLink("up", parent)},
          {MessageType::kLink, hardLink("again", dataset)},
          {MessageType::kLink, softLink("soft", "/d")}};
    };
    // The root follows the group "sub", whose size does not depend on the
    // addresses it holds.
    Bytes probe;
    objectHeaderV1(probe, subMessages(0));
    sub = file.size();
    root = sub + probe.size();
    objectHeaderV1(file, subMessages(root));
    objectHeaderV1(file, {{MessageType::kLink, hardLink("sub", sub)},
                          {MessageType::kLink, hardLink("loop", root)},
                          {MessageType::kLink, hardLink("d", dataset)},
                          {MessageType::kLink, hardLink("broken", 1u << 20)}});
  }

  Bytes file;
  uint64_t dataset = 0, sub = 0, root = 0;
};

TEST(GroupWalk, VisitsEachObjectOnceAndReportsWhatItCannotRead) {
  CycleFile f;
  const H5ObjectHeader root(f.file.fileBytes(), f.root);
  const std::vector<DatasetWalk::Entry> entries = DatasetWalk(root).entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "/broken");
  EXPECT_NE(entries[0].problem, "");
  EXPECT_EQ(entries[1].path, "/d");
  EXPECT_EQ(entries[1].objectHeaderAddress, f.dataset);
  EXPECT_EQ(entries[1].problem, "");

  std::vector<std::string> names;
  for (const GroupMember& member : GroupMembers::list(H5ObjectHeader(f.file.fileBytes(), f.sub))) {
    names.push_back(member.name + ":" + std::to_string(member.linkType));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"again:0", "soft:1", "up:0"}));
}

TEST(GroupWalk, AnObjectThatIsNoGroupHasNoMembers) {
  CycleFile f;
  const H5ObjectHeader dataset(f.file.fileBytes(), f.dataset);
  EXPECT_TRUE(GroupMembers::isDataset(dataset));
  EXPECT_FALSE(GroupMembers::isGroup(dataset));
  EXPECT_TRUE(GroupMembers::list(dataset).empty());
}

}  // namespace
