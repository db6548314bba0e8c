// Data files that change between plugin_get_header and the frames: deleted,
// replaced by other files, cut short, not written yet. The frames of that
// file fail with their flag and line, the frames of the other files are
// served as before. No file of the series is mapped at any time (the
// bundle reads what it needs into memory of its own, so that a file cut
// short under it cannot take the process down), and between calls no
// descriptor is held but the master file's and those of the data files
// kept open for the frames that follow; plugin_close closes them all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"

namespace {

using bundle::Call;
using bundle::Host;
using bundle::ScratchSeries;
using bundle::SeriesFacts;

// What a changed data file does to its own frames.
enum class Outcome {
  Refused,        // every frame fails with -2 and the given line
  RefusedOrSame,  // frames fail with -2, or are served as before
  ServedAsStored  // frames are served as the file put in its place holds
                  // them, by their own type: `lines` names the series whose
                  // reference frames they are
};

struct Change {
  const char* title;
  const char* series;
  int framesPerFile;
  int file;  // the data file changed, 1, 2, ...
  // Changes the file `path` of the copy (`scratch` for other names).
  std::function<void(const std::string& path, const ScratchSeries& scratch)> apply;
  Outcome outcome;
  // The lines of a refused frame; "{F}" stands for its number, "{L}" for the
  // data file's name as its link stores it, "{N}" for any decimal number,
  // "{*}" for any text. Empty: the last line begins
  // "TAMRIX ERROR: ", any earlier one "TAMRIX ERROR: " or "exception during
  // path resolve: ".
  std::string lines;
};

std::string withFrame(std::string text, int frame) {
  for (size_t at; (at = text.find("{F}")) != std::string::npos;) {
    text.replace(at, 3, std::to_string(frame));
  }
  return text;
}

// `text` with "{L}" replaced by the data file's name as its link stores it.
std::string withLink(std::string text, const std::string& link) {
  for (size_t at; (at = text.find("{L}")) != std::string::npos;) text.replace(at, 3, link);
  return text;
}

// `text` is `pattern` with each "{N}" replaced by one or more digits and
// each "{*}" by any text.
bool matches(const std::string& text, const std::string& pattern, size_t t = 0, size_t p = 0) {
  while (p < pattern.size()) {
    if (pattern.compare(p, 3, "{*}") == 0) {
      for (size_t rest = t; rest <= text.size(); ++rest) {
        if (matches(text, pattern, rest, p + 3)) return true;
      }
      return false;
    }
    if (pattern.compare(p, 3, "{N}") == 0) {
      size_t digits = t;
      while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        ++digits;
      }
      if (digits == t) return false;
      t = digits;
      p += 3;
    } else {
      if (t >= text.size() || text[t] != pattern[p]) return false;
      ++t;
      ++p;
    }
  }
  return t == text.size();
}

// Lines of a refused frame whose wording is the reader's own.
bool plausibleLines(const std::string& err) {
  if (err.empty() || err.back() != '\n') return false;
  std::stringstream stream(err);
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  for (size_t i = 0; i < lines.size(); ++i) {
    bool error = lines[i].rfind("TAMRIX ERROR: ", 0) == 0;
    bool resolve = lines[i].rfind("exception during path resolve: ", 0) == 0;
    if (!(error || (resolve && i + 1 < lines.size()))) return false;
  }
  return true;
}

const std::string kMissing =
    "TAMRIX ERROR: DATA FILE {L}: No such file or directory\n"
    "TAMRIX ERROR: CANNOT OPEN FRAME {F}\n";

const std::string kCutShort =
    "TAMRIX ERROR: DATA FILE {L}: cut short ({*})\n"
    "TAMRIX ERROR: CANNOT OPEN FRAME {F}\n";

void copyOver(const std::string& from, const std::string& to) {
  std::filesystem::remove(to);
  std::filesystem::copy_file(from, to);
}

const Change kChanges[] = {
    {"deleted", "old_u4_bshuf", 8, 2,
     [](const std::string& path, const ScratchSeries&) { std::filesystem::remove(path); },
     Outcome::Refused, kMissing},
    {"first file deleted", "new_u4_bshuf", 8, 1,
     [](const std::string& path, const ScratchSeries&) { std::filesystem::remove(path); },
     Outcome::Refused, kMissing},
    {"symbolic link to a file not written", "new_u4_bshuf", 8, 2,
     [](const std::string& path, const ScratchSeries& scratch) {
       std::filesystem::remove(path);
       std::filesystem::create_symlink(scratch.path("not_written_yet.h5"), path);
     },
     Outcome::Refused, kMissing},
    {"replaced by a file of 2-byte pixels", "old_u4_bshuf", 8, 2,
     [](const std::string& path, const ScratchSeries&) {
       copyOver(testdata::file("series/new_u2_lz4/new_u2_lz4_data_000002.h5"), path);
     },
     Outcome::ServedAsStored, "new_u2_lz4"},
    {"replaced by a file of frames through a filter not decoded", "old_u4_bshuf", 8, 2,
     [](const std::string& path, const ScratchSeries&) {
       copyOver(testdata::file("series/new_szip_frames/new_szip_frames_data_000002.h5"), path);
     },
     Outcome::Refused, ""},
    {"replaced by a file of wider frames", "new_u2_lz4", 8, 2,
     [](const std::string& path, const ScratchSeries&) {
       copyOver(testdata::file("series/new_second_file_wider/new_second_file_wider_data_000002.h5"),
                path);
     },
     Outcome::ServedAsStored, "new_second_file_wider"},
    {"replaced by a file that is not HDF5", "old_u4_bshuf", 8, 2,
     [](const std::string& path, const ScratchSeries&) {
       bundle::writeWhole(path, std::string(4096, 'x'));
     },
     Outcome::Refused,
     "TAMRIX ERROR: DATA FILE {L}: not an HDF5 file\n"
     "TAMRIX ERROR: CANNOT OPEN FRAME {F}\n"},
    {"replaced by an empty file", "new_u4_bshuf", 8, 3,
     [](const std::string& path, const ScratchSeries&) { bundle::writeWhole(path, ""); },
     Outcome::Refused,
     "TAMRIX ERROR: DATA FILE {L}: not an HDF5 file\n"
     "TAMRIX ERROR: CANNOT OPEN FRAME {F}\n"},
    {"replaced by a directory", "old_u2_lz4", 8, 2,
     [](const std::string& path, const ScratchSeries&) {
       std::filesystem::remove(path);
       std::filesystem::create_directory(path);
     },
     Outcome::Refused,
     "TAMRIX ERROR: DATA FILE {L}: not a regular file\n"
     "TAMRIX ERROR: CANNOT OPEN FRAME {F}\n"},
    {"cut to half its length", "old_u4_bshuf", 8, 2,
     [](const std::string& path, const ScratchSeries&) {
       std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
     },
     Outcome::RefusedOrSame, kCutShort},
    {"cut to its last chunk's start", "new_u2_lz4", 8, 1,
     [](const std::string& path, const ScratchSeries&) {
       std::filesystem::resize_file(path, std::filesystem::file_size(path) - 100);
     },
     Outcome::RefusedOrSame, kCutShort},
};

class ChangingFiles : public ::testing::TestWithParam<Change> {
 protected:
  void SetUp() override { host.close(); }
  void TearDown() override { host.close(); }

  // No file is ever mapped; between calls the master file is open, while a
  // series is open, and at most the series' data files besides (each at
  // most once, a replaced one's old file until it is let go of).
  void expectHeld(const ScratchSeries& scratch, int least, int most, const std::string& when) {
    EXPECT_EQ(bundle::mappingsUnder(scratch.directory), 0) << when;
    const int held = bundle::descriptorsUnder(scratch.directory);
    EXPECT_GE(held, least) << when;
    EXPECT_LE(held, most) << when;
  }

  Host& host = Host::get();
};

TEST_P(ChangingFiles, FramesOfTheChangedFileFailOthersAreServed) {
  const Change& change = GetParam();
  SeriesFacts facts = bundle::loadSeries(change.series);
  ScratchSeries scratch(facts);
  const int descriptorsBefore = bundle::descriptorsUnder("");

  ASSERT_EQ(host.open(scratch.master).flag, 0);
  bundle::Header header;
  ASSERT_EQ(host.header(header).flag, 0);
  expectHeld(scratch, 1, 1, "after the header");
  const int dataFiles =
      static_cast<int>(facts.reference.size() + change.framesPerFile - 1) / change.framesPerFile;

  change.apply(scratch.path(facts.dataFileName(change.file)), scratch);

  int refused = 0;
  std::vector<int> pixels(static_cast<size_t>(header.width) * header.height);
  for (const auto& [frame, reference] : facts.reference) {
    std::fill(pixels.begin(), pixels.end(), -7);
    Call call = host.data(frame, pixels);
    const std::string where = std::string(change.title) + ", frame " + std::to_string(frame);
    expectHeld(scratch, 1, 1 + dataFiles + 1, where);
    if ((frame - 1) / change.framesPerFile + 1 != change.file) {
      EXPECT_EQ(call.flag, 0) << where;
      EXPECT_EQ(call.err, "") << where;
      EXPECT_EQ(pixels, reference) << where;
      continue;
    }
    if (change.outcome == Outcome::RefusedOrSame && call.flag == 0) {
      EXPECT_EQ(pixels, reference) << where;
      continue;
    }
    if (change.outcome == Outcome::ServedAsStored) {
      // The other series has a pixel mask of its own: its counts are
      // compared where neither mask nor saturation sets the pixel.
      EXPECT_EQ(call.flag, 0) << where << ": " << call.err;
      const bundle::SeriesFacts other = bundle::loadSeries(change.lines);
      const std::vector<int>& stored = other.reference.at(frame);
      ASSERT_EQ(stored.size(), pixels.size()) << where;
      size_t compared = 0, differing = 0;
      for (size_t i = 0; i < pixels.size(); ++i) {
        if (stored[i] < 0 || reference[i] < 0 || pixels[i] < 0) continue;
        ++compared;
        differing += pixels[i] != stored[i];
      }
      EXPECT_GT(compared, pixels.size() / 2) << where;
      EXPECT_EQ(differing, 0u) << where;
      continue;
    }
    ++refused;
    EXPECT_EQ(call.flag, -2) << where;
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](int v) { return v == -7; }))
        << where << ": pixels written by a refused frame";
    if (change.lines.empty()) {
      EXPECT_TRUE(plausibleLines(call.err)) << where << ": " << call.err;
    } else {
      std::string lines = withFrame(change.lines, frame);
      const std::string changed = scratch.path(facts.dataFileName(change.file));
      for (size_t at; (at = lines.find("{P}")) != std::string::npos;) lines.replace(at, 3, changed);
      lines = withLink(lines, facts.dataFileName(change.file));
      EXPECT_TRUE(matches(call.err, lines)) << where << ": " << call.err;
    }
  }
  if (change.outcome != Outcome::ServedAsStored) {
    EXPECT_GT(refused, 0) << change.title;
  }

  host.close();
  expectHeld(scratch, 0, 0, std::string(change.title) + ", after plugin_close");
  EXPECT_EQ(bundle::descriptorsUnder(""), descriptorsBefore);
}

// A data file that the detector has not written yet when the series is
// opened: its frames fail, and once it is there they are served, without
// opening the series again.
TEST(ChangingFilesLater, DataFileWrittenAfterTheHeaderIsServedThen) {
  Host& host = Host::get();
  host.close();
  SeriesFacts facts = bundle::loadSeries("old_u2_lz4");
  ScratchSeries scratch(facts);
  const std::string second = scratch.path(facts.dataFileName(2));
  const std::string kept = scratch.path("kept_aside");
  std::filesystem::rename(second, kept);

  ASSERT_EQ(host.open(scratch.master).flag, 0);
  bundle::Header header;
  ASSERT_EQ(host.header(header).flag, 0);
  std::vector<int> pixels(static_cast<size_t>(header.width) * header.height);
  Call missing = host.data(9, pixels);
  EXPECT_EQ(missing.flag, -2);
  EXPECT_EQ(missing.err, withLink(withFrame(kMissing, 9), facts.dataFileName(2)));
  EXPECT_EQ(host.data(17, pixels).flag, 0);
  EXPECT_EQ(pixels, facts.reference.at(17));

  std::filesystem::rename(kept, second);
  for (int frame = 9; frame <= 16; ++frame) {
    Call call = host.data(frame, pixels);
    EXPECT_EQ(call.flag, 0) << frame;
    EXPECT_EQ(pixels, facts.reference.at(frame)) << frame;
  }
  host.close();
  EXPECT_EQ(bundle::mappingsUnder(scratch.directory), 0);
  EXPECT_EQ(bundle::descriptorsUnder(scratch.directory), 0);
}

// A data file replaced by another of the same frame shape: what is there
// now is read, nothing of the file that was there before.
TEST(ChangingFilesLater, DataFileReplacedByAnotherOfTheSameShapeIsReadAnew) {
  Host& host = Host::get();
  host.close();
  SeriesFacts facts = bundle::loadSeries("new_u4_bshuf");
  ScratchSeries scratch(facts);
  ASSERT_EQ(host.open(scratch.master).flag, 0);
  bundle::Header header;
  ASSERT_EQ(host.header(header).flag, 0);
  std::vector<int> pixels(static_cast<size_t>(header.width) * header.height);
  ASSERT_EQ(host.data(9, pixels).flag, 0);
  EXPECT_EQ(pixels, facts.reference.at(9));
  // The third file (frames 17 to 20) in place of the second.
  copyOver(scratch.path(facts.dataFileName(3)), scratch.path(facts.dataFileName(2)));
  for (int frame = 9; frame <= 12; ++frame) {
    EXPECT_EQ(host.data(frame, pixels).flag, 0) << frame;
    EXPECT_EQ(pixels, facts.reference.at(frame + 8)) << frame;
  }
  Call beyond = host.data(13, pixels);
  EXPECT_EQ(beyond.flag, -2);
  EXPECT_EQ(beyond.err, "TAMRIX ERROR: CANNOT OPEN FRAME 13\n");
  host.close();
  EXPECT_EQ(bundle::mappingsUnder(scratch.directory), 0);
}

// A data file kept open between calls, then rewritten in place (the same
// file, its old modification time put back, as a copy that keeps times
// does): the frames read next are those it holds now.
TEST(ChangingFilesLater, KeptDataFileRewrittenInPlaceIsReadAnew) {
  Host& host = Host::get();
  host.close();
  SeriesFacts facts = bundle::loadSeries("new_u4_bshuf");
  ScratchSeries scratch(facts);
  const std::string second = scratch.path(facts.dataFileName(2));
  struct stat before;
  ASSERT_EQ(stat(second.c_str(), &before), 0);
  // Past the moment a file's last change counts as settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(host.open(scratch.master).flag, 0);
  bundle::Header header;
  ASSERT_EQ(host.header(header).flag, 0);
  std::vector<int> pixels(static_cast<size_t>(header.width) * header.height);
  for (int frame = 9; frame <= 12; ++frame) {
    ASSERT_EQ(host.data(frame, pixels).flag, 0) << frame;
    EXPECT_EQ(pixels, facts.reference.at(frame)) << frame;
  }
  EXPECT_GE(bundle::descriptorsUnder(scratch.directory), 2) << "the data file is kept open";
  // The third file's bytes (frames 17 to 20) written over the second.
  bundle::writeWhole(second, bundle::slurp(scratch.path(facts.dataFileName(3))));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, second.c_str(), times, 0), 0);
  for (int frame = 9; frame <= 12; ++frame) {
    EXPECT_EQ(host.data(frame, pixels).flag, 0) << frame;
    EXPECT_EQ(pixels, facts.reference.at(frame + 8)) << frame;
  }
  host.close();
  EXPECT_EQ(bundle::descriptorsUnder(scratch.directory), 0);
}

// Frames 9 to 12 (the second data file) read from four threads at once,
// each frame as often as `rounds`; the number of frames served other than
// as frames `first` to `first + 3` of the reference.
int framesOtherThan(Host& host, const SeriesFacts& facts, int width, int height, int first,
                    int rounds) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t]() {
      std::vector<int> pixels(static_cast<size_t>(width) * height);
      for (int i = 0; i < 4 * rounds; ++i) {
        const int frame = 9 + (t + i) % 4;
        if (host.dataQuiet(frame, pixels.data()) != 0 ||
            pixels != facts.reference.at(first + frame - 9)) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return wrong.load();
}

// A kept data file whose name leads to another file by now, though the
// file held open is unchanged and still named (its folder swapped for
// another, a symbolic link to it retargeted): within a second the frames
// are those of the file the name gives now, on every thread.
enum class NameChange { FolderSwapped, LinkRetargeted };

class NameLeadsElsewhere : public ::testing::TestWithParam<NameChange> {};

TEST_P(NameLeadsElsewhere, FramesOfTheFileNamedNowAreServedWithinASecond) {
  Host& host = Host::get();
  host.close();
  SeriesFacts facts = bundle::loadSeries("new_u4_bshuf");
  ScratchSeries scratch(facts);
  namespace fs = std::filesystem;
  const std::string run = scratch.path("run");
  const std::string second = facts.dataFileName(2);
  const std::string third = facts.dataFileName(3);
  fs::create_directory(run);
  for (const auto& entry : fs::directory_iterator(scratch.directory)) {
    if (entry.path() != run) fs::rename(entry.path(), run + "/" + entry.path().filename().string());
  }
  if (GetParam() == NameChange::FolderSwapped) {
    // The same series in a folder beside it, the third file's frames in
    // the second's place.
    fs::copy(run, scratch.path("run.new"), fs::copy_options::recursive);
    copyOver(scratch.path("run.new/" + third), scratch.path("run.new/" + second));
  } else {
    // The second data file a symbolic link, to a file beside it.
    fs::rename(run + "/" + second, run + "/aside.h5");
    fs::create_symlink("aside.h5", run + "/" + second);
  }
  // Past the moment a file's last change counts as settled.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_EQ(host.open(run + "/" + facts.masterName()).flag, 0);
  bundle::Header header;
  ASSERT_EQ(host.header(header).flag, 0);
  EXPECT_EQ(framesOtherThan(host, facts, header.width, header.height, 9, 2), 0);
  EXPECT_GE(bundle::descriptorsUnder(run), 2) << "the data file is kept open";

  if (GetParam() == NameChange::FolderSwapped) {
    fs::rename(run, scratch.path("run.old"));
    fs::rename(scratch.path("run.new"), run);
  } else {
    fs::create_symlink(third, run + "/retargeted");
    fs::rename(run + "/retargeted", run + "/" + second);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(framesOtherThan(host, facts, header.width, header.height, 17, 3), 0);
  host.close();
  EXPECT_EQ(bundle::descriptorsUnder(scratch.directory), 0);
}

std::string nameChangeName(const ::testing::TestParamInfo<NameChange>& change) {
  return change.param == NameChange::FolderSwapped ? "FolderSwapped" : "LinkRetargeted";
}

INSTANTIATE_TEST_SUITE_P(Changes, NameLeadsElsewhere,
                         ::testing::Values(NameChange::FolderSwapped, NameChange::LinkRetargeted),
                         nameChangeName);

void PrintTo(const Change& change, std::ostream* out) {
  *out << change.title;
}

std::string changeName(const ::testing::TestParamInfo<Change>& info) {
  std::string name = info.param.title;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangingFiles, ::testing::ValuesIn(kChanges), changeName);

}  // namespace
