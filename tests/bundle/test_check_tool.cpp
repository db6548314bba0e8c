// The command-line host, interrupted: ended by SIGTERM while it reads the
// frames (when it keeps the bundle's lines in a temporary file), it leaves
// no temporary file behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "TempPath.h"
#include "bundle/ScratchSeries.h"

namespace {

// Names in /tmp that the tool's temporary files have.
std::set<std::string> toolNamesInTmp() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    std::string name = entry.path().filename().string();
    if (name.rfind("h5toxds-check-", 0) == 0) names.insert(name);
  }
  return names;
}

std::string linkOf(const std::string& path) {
  char target[4096];
  ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
  return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
}

// A pseudo-terminal whose output nobody reads, filled up: the tool sees a
// terminal on its standard error stream and draws its progress bar there,
// and its first write to it blocks. So the tool stays in the middle of its
// run, with the bundle's lines sent elsewhere, until it is killed.
class FullTerminal {
 public:
  FullTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    name = ptsname(master);
    filler = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    if (filler < 0 || slave < 0) return;
    termios raw;
    if (tcgetattr(slave, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(slave, TCSANOW, &raw);
    }
    const std::string block(512, '.');
    for (int i = 0; i < 100000 && write(filler, block.data(), block.size()) > 0; ++i) {
    }
    ready = true;
  }
  ~FullTerminal() {
    for (int fd : {filler, slave, master}) {
      if (fd >= 0) close(fd);
    }
  }

  bool ready = false;
  int master = -1, filler = -1, slave = -1;
  std::string name;
};

TEST(CheckTool, EndedBySigtermWhileReadingLeavesNoTemporaryFile) {
  FullTerminal terminal;
  ASSERT_TRUE(terminal.ready) << "no pseudo-terminal";
  testdata::TempDir root("h5toxds-tool-tmpdir-");
  const std::string master = testdata::file(bundle::loadSeries("new_many_files").masterRelative);
  const std::set<std::string> before = toolNamesInTmp();

  std::fflush(stdout);
  std::fflush(stderr);
  pid_t tool = fork();
  ASSERT_GE(tool, 0);
  if (tool == 0) {
    setenv("TMPDIR", root.path.c_str(), 1);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(terminal.slave, 2);
    close(terminal.master);
    close(terminal.filler);
    execl(H5TOXDS_CHECK_TOOL, "h5toxds-check", "--threads", "2", master.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The run is in the middle once the tool's standard error stream is no
  // longer the terminal.
  const std::string stream = "/proc/" + std::to_string(tool) + "/fd/2";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool midRun = false;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(tool, &status, WNOHANG) == tool) break;
    const std::string target = linkOf(stream);
    if (!target.empty() && target != terminal.name) {
      midRun = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (midRun) {
    // Let it go on into the frames a little.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(tool, SIGTERM);
  waitpid(tool, &status, 0);
  ASSERT_TRUE(midRun) << "the tool never got to reading the frames (status " << status << ")";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;

  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root.path)) {
    left.insert(entry.path().filename().string());
  }
  for (const std::string& name : toolNamesInTmp()) {
    if (before.count(name)) continue;
    left.insert("/tmp/" + name);
    std::filesystem::remove("/tmp/" + name);  // this test leaves nothing either
  }
  EXPECT_TRUE(left.empty()) << "left behind: " << ::testing::PrintToString(left);
}

}  // namespace
