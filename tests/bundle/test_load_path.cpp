// The host loads the bundle from whatever folder it runs in, often one the
// user's data lives in. A library named like one the bundle needs, lying in
// that folder, must not be loaded in its place.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "ChildCommand.h"
#include "TempPath.h"
#include "bundle/ScratchSeries.h"

namespace {

constexpr const char* kChildMark = "H5TOXDS_LOAD_PATH_CHILD";

// The libraries the bundle names as needed, read from its dynamic section.
std::set<std::string> neededLibraries() {
  std::set<std::string> names;
  std::string command = std::string("readelf -d '") + H5TOXDS_BUNDLE + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text = line;
    if (text.find("(NEEDED)") == std::string::npos) continue;
    size_t open = text.find('['), close = text.find(']');
    if (open != std::string::npos && close > open) {
      names.insert(text.substr(open + 1, close - open - 1));
    }
  }
  pclose(pipe);
  return names;
}

// Lines of /proc/self/maps that name a file under `directory`.
std::string mappedUnder(const std::string& directory) {
  std::ifstream maps("/proc/self/maps");
  std::string text;
  for (std::string line; std::getline(maps, line);) {
    if (line.find(directory + "/") != std::string::npos) text += line + "\n";
  }
  return text;
}

// Runs this test again in a fresh process (in which the bundle is not
// loaded yet) and returns its exit status and output.
int runFresh(std::string& output) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    setenv(kChildMark, "1", 1);
    dup2(channel[1], 1);
    dup2(channel[1], 2);
    close(channel[0]);
    close(channel[1]);
    testdata::execCommand(testdata::childCommand(
        H5TOXDS_BUNDLE_TESTS,
        {"--gtest_filter=LoadPath.NoLibraryIsTakenFromTheHostsCurrentFolder"}));
    _exit(127);
  }
  close(channel[1]);
  char buffer[4096];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LoadPath, NoLibraryIsTakenFromTheHostsCurrentFolder) {
  if (!std::getenv(kChildMark)) {
    std::string output;
    EXPECT_EQ(runFresh(output), 0) << output;
    return;
  }
  ASSERT_EQ(bundle::slurp("/proc/self/maps").find(H5TOXDS_BUNDLE), std::string::npos)
      << "the bundle is loaded already";
  // A shared object (a copy of the bundle itself) under the name of each
  // library the bundle needs, and of the LZ4 library in any case.
  testdata::TempDir folder("h5toxds-cwd-");
  std::set<std::string> names = neededLibraries();
  EXPECT_FALSE(names.empty()) << "no needed libraries read from the bundle";
  names.insert("liblz4.so.1");
  for (const std::string& name : names) {
    std::filesystem::copy_file(H5TOXDS_BUNDLE, folder.file(name));
  }
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(chdir(folder.path.c_str()), 0);
  void* handle = dlopen(H5TOXDS_BUNDLE, RTLD_NOW | RTLD_LOCAL);
  const char* error = handle ? "" : dlerror();
  std::string mapped = mappedUnder(folder.path);
  ASSERT_EQ(chdir(before), 0);
  EXPECT_NE(handle, nullptr) << error;
  EXPECT_EQ(mapped, "") << "loaded from the current folder";
}

}  // namespace
