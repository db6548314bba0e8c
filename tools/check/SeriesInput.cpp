#include "check/SeriesInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "check/XdsInput.h"

namespace h5toxds {

namespace check {
namespace {

const char kTemplateKeyword[] = "NAME_TEMPLATE_OF_DATA_FRAMES=";
const char kLibraryKeyword[] = "LIB=";

// The HDF5 signature, at the start of a file without a user block.
const char kHdf5Signature[] = "\x89HDF\r\n\x1a\n";
// Bytes of an unnamed file looked through for the template keyword.
constexpr size_t kSniffBytes = 65536;

bool endsWithInp(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return tail == ".INP";
}

// A host input file: named *.INP, or a regular file that is not HDF5 and
// names a frame template near its start. Opened without waiting, so that a
// file that turned into a FIFO since it was looked at cannot hold the tool.
bool isHostInput(const std::string& path) {
  if (endsWithInp(path)) return true;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status;
  std::vector<char> head(kSniffBytes);
  ssize_t got = -1;
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    got = pread(fd, head.data(), head.size(), 0);
  }
  close(fd);
  if (got <= 0) return false;
  const std::string text(head.data(), static_cast<size_t>(got));
  if (text.compare(0, sizeof kHdf5Signature - 1, kHdf5Signature) == 0) return false;
  return text.find(kTemplateKeyword) != std::string::npos;
}

// The refusal of `path` when it is there but no regular file (a FIFO, a
// folder, a device, a socket), told from its status alone; empty otherwise.
std::string notRegular(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return "";
  const char* kind = S_ISFIFO(status.st_mode)   ? "a FIFO"
                     : S_ISDIR(status.st_mode)  ? "a folder"
                     : S_ISCHR(status.st_mode)  ? "a character device"
                     : S_ISBLK(status.st_mode)  ? "a block device"
                     : S_ISSOCK(status.st_mode) ? "a socket"
                                                : "not a file";
  return path + " is not a regular file but " + kind;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// A path of the input file as the host takes it: from the folder it runs in,
// the input file's own.
std::string fromFolder(const std::string& folder, const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  return folder == "." ? path : folder + "/" + path;
}

}  // namespace

bool SeriesInput::masterOfTemplate(const std::string& nameTemplate, std::string& master,
                                   std::string& error) {
  const size_t slash = nameTemplate.rfind('/');
  const size_t last = slash == std::string::npos ? 0 : slash + 1;
  const size_t first = nameTemplate.find('?', last);
  if (first == std::string::npos) {
    error = "the template " + nameTemplate + " has no run of '?' in its file name";
    return false;
  }
  const size_t end = nameTemplate.find_first_not_of('?', first);
  if (end != std::string::npos && nameTemplate.find('?', end) != std::string::npos) {
    error = "the template " + nameTemplate + " has more than one run of '?' in its file name";
    return false;
  }
  master = nameTemplate.substr(0, first) + "master" +
           (end == std::string::npos ? "" : nameTemplate.substr(end));
  return true;
}

bool SeriesInput::resolve(const std::string& argument, SeriesInput& input, std::string& error) {
  input = SeriesInput();
  const size_t slash = argument.rfind('/');
  const bool templated =
      argument.find('?', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
  // Every name is looked at before anything is opened: a FIFO or a device
  // is refused at once, not read.
  auto refused = [&](const std::string& path) {
    error = notRegular(path);
    input.notAFile = !error.empty();
    return input.notAFile;
  };
  if (templated) {
    input.nameTemplate = argument;
    return masterOfTemplate(argument, input.master, error) && !refused(input.master);
  }
  if (refused(argument)) return false;
  if (!isHostInput(argument)) {
    input.master = argument;
    return true;
  }
  XdsInput keywords;
  if (!XdsInput::read(argument, keywords, error)) return false;
  input.inputFile = argument;
  const std::string folder = folderOf(argument);
  const std::vector<std::string> frames = keywords.values(kTemplateKeyword);
  if (frames.empty()) {
    error = argument + " holds no " + kTemplateKeyword;
    return false;
  }
  input.nameTemplate = fromFolder(folder, frames.front());
  const std::vector<std::string> library = keywords.values(kLibraryKeyword);
  if (!library.empty()) input.bundle = fromFolder(folder, library.front());
  const std::vector<std::string> orgx = keywords.values("ORGX="), orgy = keywords.values("ORGY=");
  if (!orgx.empty() && !orgy.empty()) {
    char* xEnd = nullptr;
    char* yEnd = nullptr;
    const double x = std::strtod(orgx.front().c_str(), &xEnd);
    const double y = std::strtod(orgy.front().c_str(), &yEnd);
    if (*xEnd == '\0' && *yEnd == '\0' && std::isfinite(x) && std::isfinite(y)) {
      input.orgx = x;
      input.orgy = y;
    }
  }
  if (!masterOfTemplate(input.nameTemplate, input.master, error)) {
    error = argument + ": " + error;
    return false;
  }
  return !refused(input.master);
}

}  // namespace check

}  // namespace h5toxds
