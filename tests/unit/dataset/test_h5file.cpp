/*
 * Opens small scratch files through H5File and checks what it reports about them: names and sizes,
 * bytes read, errors raised and whether the file has changed since it was looked at. Most tests
 * write a ScratchFile, open it, and then read through the two routes H5File offers, its bytes()
 * and readStored(). The later tests alter the file on disk while it is held open, so their order
 * of writing, waiting and reopening matters. Failures are expected as typed exceptions, with
 * nothing printed to stderr.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "ErrorText.h"
#include "dataset/H5File.h"
#include "reader/bytes/ReaderError.h"

using namespace h5toxds;

TEST(H5File, DirectoryOfAName) {
  // The directory is the text before the last slash, so "a/b/master.h5" gives "a/b", and "."
  // stands in when nothing comes before that slash or there is none.
  const std::pair<const char*, const char*> cases[] = {{"/data/run1/master.h5", "/data/run1"},
                                                       {"master.h5", "."},
                                                       {"/master.h5", "."},
                                                       {"sub/master.h5", "sub"},
                                                       {"a/b/master.h5", "a/b"},
                                                       {"//x.h5", "/"}};
  for (const auto& [name, dir] : cases) EXPECT_EQ(H5File::directoryOf(name), dir) << name;
}

// A file that cannot be read is raised with its name, the system's reason
// and error number, and says nothing itself: its callers word it.
TEST(H5File, AFileThatCannotBeOpenedIsRaisedWithItsReasonAndNoLine) {
  testing::internal::CaptureStderr();
  try {
    H5File missing("/nonexistent/file.h5");
    ADD_FAILURE() << "opened";
  } catch (const UnreadableFile& failure) {
    // The failure must also be a NotFound, so that callers who handle only the general kind still
    // catch it.
    EXPECT_NE(dynamic_cast<const NotFound*>(&failure), nullptr);
    EXPECT_EQ(failure.fileName(), "/nonexistent/file.h5");
    EXPECT_EQ(failure.reason(), "No such file or directory");
    EXPECT_EQ(failure.errorNumber(), ENOENT);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

namespace {

// The eight bytes that open an HDF5 superblock. None of them is zero, so the array also works as a
// C string, its terminator left out.
constexpr char kSignature[] = "\x89HDF\r\n\x1a\n";

// A scratch file, removed when the object goes.
struct ScratchFile {
  // The name depends on the process id alone, so two objects alive at once in one process would
  // share a file: each test keeps one at a time.
  explicit ScratchFile(const std::string& bytes)
      : path("/tmp/h5toxds-h5file-" + std::to_string(getpid())) {
    // The temporary stream is closed at the end of this statement, so all the bytes are in the
    // file before a test opens it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~ScratchFile() { unlink(path.c_str()); }
  std::string path;
};

// Reads by way of bytes() and H5Object, the route of the metadata reader, as opposed to
// readStored().
std::string readThrough(const H5File& file, uint64_t position, uint64_t length) {
  return H5Object(file.bytes(), position).readString(0, length);
}

}  // namespace

TEST(H5File, CopiesShareTheOpenFileUntilTheLastGoes) {
  ScratchFile scratch(std::string(kSignature, 8) + "0123456789");
  // Held in an optional so that the first owner can be destroyed halfway through the test while
  // the copy lives on.
  std::optional<H5File> first(std::in_place, scratch.path);
  H5File second = *first;
  EXPECT_EQ(second.fileSize(), 18u);
  EXPECT_EQ(second.fileDir(), "/tmp");
  first.reset();
  EXPECT_EQ(readThrough(second, 8, 10), "0123456789");
  char stored[4];
  // Address 10 is two bytes past the 8-byte signature, hence "2345".
  second.readStored(10, 4, stored);
  EXPECT_EQ(std::string(stored, 4), "2345");
}

TEST(H5File, AddressesCountFromTheSuperblockAfterAUserBlock) {
  for (size_t userBlock : {512, 1024, 4096}) {
    ScratchFile scratch(std::string(userBlock, 'u') + kSignature + "abc");
    H5File file(scratch.path);
    // The size leaves out the user block: 8 bytes of signature and 3 of text make 11, whether 512
    // or 4096 bytes come before them. Address 8 is likewise the first byte after the signature.
    EXPECT_EQ(file.fileSize(), 11u);
    EXPECT_EQ(readThrough(file, 8, 3), "abc");
  }
}

TEST(H5File, RefusesWhatIsNotARegularHdf5File) {
  // A signature anywhere else than at 0 or a power of two from 512 on does
  // not count.
  for (const std::string& bytes :
       {std::string("plain text\n"), std::string(), std::string(100, ' ') + kSignature}) {
    ScratchFile scratch(bytes);
    EXPECT_EQ(testdata::errorText([&] { H5File file(scratch.path); }),
              "not found: " + scratch.path + ": not an HDF5 file");
  }
  testing::internal::CaptureStderr();
  try {
    H5File folder("/tmp");
    ADD_FAILURE() << "opened";
  } catch (const UnreadableFile& failure) {
    EXPECT_EQ(failure.reason(), "not a regular file");
    // The number is 0 because the folder is refused for its kind, with no system error to report.
    EXPECT_EQ(failure.errorNumber(), 0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(H5File, AFileCutAfterOpeningGivesDamagedDataNotASignal) {
  ScratchFile scratch(std::string(kSignature, 8) + std::string(100000, 'x'));
  H5File file(scratch.path);
  // The file shrinks from 100008 to 4096 bytes while open. Both reads below lie inside the old
  // length and past the new one, so bounds taken at opening would not stop them.
  ASSERT_EQ(truncate(scratch.path.c_str(), 4096), 0);
  char stored[16];
  EXPECT_THROW(file.readStored(50000, sizeof stored, stored), Damaged);
  EXPECT_THROW(readThrough(file, 60000, 8), Damaged);
  // A later look sees the file as it is now.
  EXPECT_EQ(file.reopened().fileSize(), 4096u);
}

// What one look at the open file tells: a file changed a moment ago is not
// settled; once settled, a rewrite in place (even of the same length, its
// modification time put back), a cut and a replacement by rename each show.
TEST(H5File, TheFilesIdentityShowsEveryKindOfChange) {
  const std::string bytes = std::string(kSignature, 8) + "0123456789";
  ScratchFile scratch(bytes);
  const H5File fresh(scratch.path);
  EXPECT_FALSE(fresh.identity().settled);
  // Waits until the last write is old enough for the next look to count as settled.
  usleep(150 * 1000);
  const H5File file = fresh.reopened();
  ASSERT_TRUE(file.identity().settled);
  // openDescriptor()->identity() looks at the open file again, while file.identity() is the look
  // kept from opening; the test compares the two.
  EXPECT_TRUE(file.openDescriptor()->identity().unchangedSince(file.identity()));
  EXPECT_FALSE(file.identity().unchangedSince(fresh.identity())) << "the earlier look was fresh";

  struct stat before;
  ASSERT_EQ(stat(scratch.path.c_str(), &before), 0);
  std::ofstream(scratch.path, std::ios::binary | std::ios::trunc) << bytes;
  // Puts back the access and modification times of the earlier content. The system still updates
  // the status-change time, which utimensat cannot set.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, scratch.path.c_str(), times, 0), 0);
  usleep(150 * 1000);
  EXPECT_FALSE(file.openDescriptor()->identity().unchangedSince(file.identity()))
      << "rewritten in place with its old modification time";

  // Takes the rewritten file as the new starting point, so that the next difference can come only
  // from the cut from 18 to 12 bytes.
  const H5File again = file.reopened();
  ASSERT_TRUE(again.identity().settled);
  ASSERT_EQ(truncate(scratch.path.c_str(), 12), 0);
  usleep(150 * 1000);
  EXPECT_FALSE(again.openDescriptor()->identity().unchangedSince(again.identity())) << "cut";

  usleep(150 * 1000);
  const H5File last(scratch.path);
  ASSERT_TRUE(last.identity().settled);
  EXPECT_TRUE(last.openDescriptor()->identity().unchangedSince(last.identity()));
  const std::string other = scratch.path + ".new";
  std::ofstream(other, std::ios::binary) << bytes;
  // The rename puts another file under the path and leaves the content of the held one untouched.
  // It also uses up the ".new" name, so the scratch file's destructor has only the one path to
  // remove.
  ASSERT_EQ(rename(other.c_str(), scratch.path.c_str()), 0);
  usleep(150 * 1000);
  EXPECT_FALSE(last.openDescriptor()->identity().unchangedSince(last.identity()))
      << "replaced by rename: the file held open has no name left";
}
