// Where frames lie in series whose data files hold different numbers of
// frames: real series from the generator (unequal and equal lengths, with
// image numbers, without, with numbers that contradict the files, with a
// data file missing), surveyed as at header time or with the data files
// after the first written only later; and tables of extents for the walks
// past the table.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "Manifest.h"
#include "dataset/Dataset.h"
#include "dataset/H5File.h"
#include "plugin/FrameLocation.h"
#include "reader/bytes/ReaderError.h"

using namespace h5toxds;

using testdata::errorOfKind;
using Place = FrameLocation::Place;

namespace {

struct Series {
  std::string master;
  uint64_t frameCount = 0;
  // frame: the place it truly has, and its stored bytes; nullopt where the
  // files do not tell it.
  std::map<uint64_t, std::optional<std::pair<Place, std::string>>> frames;
};

std::map<std::string, Series> locationSeries() {
  std::map<std::string, Series> all;
  for (const auto& line : testdata::lines("locationseries")) {
    all[line["name"]].master = testdata::file(line["master"]);
    all[line["name"]].frameCount = std::stoull(line["frames"]);
  }
  for (const auto& line : testdata::lines("locationplace")) {
    const uint64_t dataset = std::stoull(line["dataset"]);
    auto& entry = all.at(line["name"]).frames[std::stoull(line["frame"])];
    if (dataset != 0)
      entry = std::make_pair(Place{dataset, std::stoull(line["index"])}, line["raw"]);
  }
  return all;
}

// The frame at `place`, as stored.
std::string storedFrame(const H5File& master, const Place& place) {
  const Dataset dataset(master, FrameLocation::dataPath(place.dataset));
  std::string bytes(dataset.chunkDataSize(), '\0');
  dataset.read(&bytes[0], bytes.size(), {place.index, 0, 0});
  return bytes;
}

// Why `frame` is refused: locate's reason, or the reason its place cannot
// be read from (a dataset that cannot be opened, whose own open says what
// is wrong, or an index past its end); "no error" where it would be served.
std::string refusal(const FrameLocation& table, uint64_t frame, const ExtentReader& read) {
  Place place;
  try {
    place = table.locate(frame, read);
  } catch (const NotFound& error) {
    return error.what();
  }
  try {
    const uint64_t frames = read(place.dataset).frames;
    if (place.index >= frames)
      return "index past the end of " + FrameLocation::dataPath(place.dataset);
  } catch (const NotFound& error) {
    return error.what();
  }
  return "no error";
}

// Every frame of every series: placed where it truly lies and read from
// there, or refused; the frame after the last one is refused or placed past
// its dataset's end.
void checkSeries(const std::string& name, const Series& series, const FrameLocation& table,
                 const ExtentReader& read, const H5File& master) {
  SCOPED_TRACE(name);
  ASSERT_EQ(series.frames.size(), series.frameCount);
  for (const auto& [frame, truth] : series.frames) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    if (!truth) {
      EXPECT_NE(refusal(table, frame, read), "no error");
      continue;
    }
    const Place place = table.locate(frame, read);
    EXPECT_EQ(place.dataset, truth->first.dataset);
    EXPECT_EQ(place.index, truth->first.index);
    EXPECT_EQ(storedFrame(master, place), testdata::bytes(truth->second));
  }
  try {
    const Place after = table.locate(series.frameCount + 1, read);
    EXPECT_GE(after.index, read(after.dataset).frames);
  } catch (const NotFound&) {
  }
}

TEST(FrameLocation, RealSeriesSurveyedAtHeaderTime) {
  const auto all = locationSeries();
  ASSERT_EQ(all.size(), 9u);
  for (const auto& [name, series] : all) {
    const H5File master(series.master);
    const ExtentReader read = FrameLocation::readerOf(master);
    const FrameLocation table = FrameLocation::survey(read, series.frameCount);
    checkSeries(name, series, table, read, master);
  }
}

TEST(FrameLocation, RealSeriesWhoseLaterFilesAppearAfterTheHeader) {
  for (const auto& [name, series] : locationSeries()) {
    const H5File master(series.master);
    const ExtentReader read = FrameLocation::readerOf(master);
    // At header time only data_000001 was there.
    const FrameLocation table = FrameLocation::survey(
        [&](uint64_t number) {
          if (number > 1) throw NotFound("not written yet");
          return read(number);
        },
        series.frameCount);
    EXPECT_LE(table.tableDatasets(), 1u);
    checkSeries(name, series, table, read, master);
  }
}

TEST(FrameLocation, ExtentsOfRealDatasets) {
  const Series series = locationSeries().at("location_unequal_numbered");
  const H5File master(series.master);
  const DataExtent second = FrameLocation::extentOf(Dataset(master, "/entry/data/data_000002"));
  EXPECT_EQ(second.frames, 3u);
  EXPECT_EQ(second.low, 6);
  EXPECT_EQ(second.high, 8);
  EXPECT_TRUE(second.unreadable.empty());
  const H5File plain(locationSeries().at("location_unequal_plain").master);
  const DataExtent bare = FrameLocation::extentOf(Dataset(plain, "/entry/data/data_000003"));
  EXPECT_EQ(bare.frames, 4u);
  EXPECT_FALSE(bare.low || bare.high);
}

// Extents by hand, with the reads counted.
struct Extents {
  std::vector<std::optional<DataExtent>> byNumber;  // [0] is data_000001
  mutable int reads = 0;
  ExtentReader reader() const {
    return [this](uint64_t number) {
      ++reads;
      if (number == 0 || number > byNumber.size() || !byNumber[number - 1]) {
        throw NotFound("no " + FrameLocation::dataPath(number));
      }
      return *byNumber[number - 1];
    };
  }
};

DataExtent plain(uint64_t frames) {
  DataExtent extent;
  extent.frames = frames;
  return extent;
}
DataExtent numbered(uint64_t frames, int64_t low, int64_t high) {
  DataExtent extent = plain(frames);
  extent.low = low;
  extent.high = high;
  return extent;
}

TEST(FrameLocation, FramesInsideTheTableOpenNothing) {
  for (bool withNumbers : {false, true}) {
    Extents files;
    files.byNumber = {withNumbers ? numbered(5, 1, 5) : plain(5),
                      withNumbers ? numbered(3, 6, 8) : plain(3),
                      withNumbers ? numbered(4, 9, 12) : plain(4)};
    const FrameLocation table = FrameLocation::survey(files.reader(), 12);
    EXPECT_EQ(files.reads, 3);
    files.reads = 0;
    const Place expected[] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 0},
                              {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
    for (uint64_t f = 1; f <= 12; ++f) EXPECT_EQ(table.locate(f, files.reader()), expected[f - 1]);
    EXPECT_EQ(files.reads, 0);
  }
}

TEST(FrameLocation, ALaterFileWithNumbersCostsOneRead) {
  Extents files;
  files.byNumber = {numbered(4, 1, 4), numbered(4, 5, 8), numbered(4, 9, 12), numbered(4, 13, 16)};
  const FrameLocation table = FrameLocation::survey(
      [&](uint64_t number) {
        if (number > 2) throw NotFound("later");
        return files.reader()(number);
      },
      16);
  files.reads = 0;
  EXPECT_EQ(table.locate(14, files.reader()), (Place{4, 1}));
  EXPECT_EQ(files.reads, 1);
}

TEST(FrameLocation, NumbersThatContradictTheFilesLeaveTheirFramesUnplaced) {
  struct Case {
    const char* title;
    std::vector<std::optional<DataExtent>> extents;
    uint64_t placedFrames;  // frames 1.. placed from the table
  };
  DataExtent onlyLow = plain(3);
  onlyLow.low = 6;
  DataExtent unreadable = plain(3);
  unreadable.unreadable = "attribute image_nr_low: a string";
  const Case cases[] = {
      {"numbered from 1 in each file", {numbered(5, 1, 5), numbered(3, 1, 3)}, 5},
      {"count other than the frames",
       {numbered(5, 1, 5), numbered(3, 6, 9), numbered(4, 10, 13)},
       5},
      {"high below low", {numbered(5, 1, 5), numbered(3, 8, 6)}, 5},
      {"one of the two", {numbered(5, 1, 5), onlyLow}, 5},
      {"numbers unreadable", {numbered(5, 1, 5), unreadable}, 5},
      {"a gap in the numbers", {numbered(5, 1, 5), numbered(3, 7, 9)}, 5},
      {"first file's count wrong", {numbered(5, 1, 4), numbered(3, 5, 7)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Extents files;
    files.byNumber = c.extents;
    const FrameLocation table = FrameLocation::survey(files.reader(), 100);
    EXPECT_EQ(table.tableFrames(), c.placedFrames);
    for (uint64_t f = 1; f <= c.placedFrames; ++f)
      EXPECT_EQ(table.locate(f, files.reader()).dataset, 1u);
    const std::string refused =
        errorOfKind<NotFound>([&] { table.locate(c.placedFrames + 1, files.reader()); });
    EXPECT_NE(refused.find("cannot be placed"), std::string::npos) << refused;
  }
}

TEST(FrameLocation, NumbersMayStartAnywhereAndTheLastFileMayStillGrow) {
  Extents files;
  // Numbered from 1001; the last file holds 2 of its 4 frames so far.
  files.byNumber = {numbered(5, 1001, 1005), numbered(2, 1006, 1009)};
  const FrameLocation table = FrameLocation::survey(files.reader(), 9);
  EXPECT_EQ(table.tableFrames(), 9u);
  EXPECT_EQ(table.locate(5, files.reader()), (Place{1, 4}));
  // Past what the file holds now: the caller's check of the index refuses.
  EXPECT_EQ(table.locate(9, files.reader()), (Place{2, 3}));
}

TEST(FrameLocation, WalkByLengthsPastTheTable) {
  Extents files;
  files.byNumber = {plain(4), plain(4), plain(4), plain(2)};
  // At header time: the first two; the third was still being written.
  const FrameLocation table = FrameLocation::survey(
      [&](uint64_t number) {
        if (number > 2) throw NotFound("later");
        return files.reader()(number);
      },
      14);
  EXPECT_EQ(table.tableFrames(), 8u);
  files.reads = 0;
  EXPECT_EQ(table.locate(9, files.reader()), (Place{3, 0}));
  EXPECT_EQ(table.locate(14, files.reader()), (Place{4, 1}));
  // The frame after the last: it would lie in data_000005, which is missing.
  EXPECT_NE(refusal(table, 17, files.reader()).find("data_000005"), std::string::npos);
  // A missing dataset between datasets of data_000001's length (the one
  // after it the last, shorter): it is taken to hold as many.
  files.byNumber[2].reset();
  EXPECT_EQ(table.locate(13, files.reader()), (Place{4, 0}));
  EXPECT_EQ(table.locate(11, files.reader()), (Place{3, 2}));
  // Unequal lengths around it: the frames after the gap are not placed.
  files.byNumber[1] = plain(3);
  EXPECT_NE(refusal(table, 13, files.reader()).find("cannot be placed"), std::string::npos);
}

TEST(FrameLocation, AShortLastFileHoldsTheFramesAfterIt) {
  // 8, 8, 4 at header time; frames past 20 lie in data_000003 if it grows,
  // with no other dataset opened.
  Extents files;
  files.byNumber = {plain(8), plain(8), plain(4)};
  const FrameLocation table = FrameLocation::survey(files.reader(), 20);
  files.reads = 0;
  EXPECT_EQ(table.locate(21, files.reader()), (Place{3, 4}));
  EXPECT_EQ(files.reads, 0);
  // Frame 25 would begin data_000004: it is looked for there.
  EXPECT_NE(refusal(table, 25, files.reader()).find("data_000004"), std::string::npos);
}

TEST(FrameLocation, WalkByNumbersStepsToTheNeighboursAndOverOneMissingFile) {
  Extents files;
  files.byNumber = {numbered(5, 1, 5), numbered(3, 6, 8), std::nullopt, numbered(2, 13, 14),
                    numbered(6, 15, 20)};
  const FrameLocation table = FrameLocation::survey(
      [&](uint64_t number) {
        if (number > 1) throw NotFound("later");
        return files.reader()(number);
      },
      20);
  EXPECT_EQ(table.locate(7, files.reader()), (Place{2, 1}));
  EXPECT_EQ(table.locate(14, files.reader()), (Place{4, 1}));
  EXPECT_EQ(table.locate(20, files.reader()), (Place{5, 5}));
  // Frames 9 to 12 were in the missing file, between the numbers of its
  // neighbours: they are placed in it, and its own open refuses them.
  EXPECT_EQ(table.locate(9, files.reader()), (Place{3, 0}));
  EXPECT_EQ(table.locate(12, files.reader()), (Place{3, 3}));
  EXPECT_NE(refusal(table, 12, files.reader()).find("data_000003"), std::string::npos);
}

// Running out of memory while a dataset is read is raised as such, never
// taken for a dataset that is not there.
TEST(FrameLocation, OutOfMemoryIsNeverAFrameWithoutAPlace) {
  Extents files;
  files.byNumber = {plain(4), plain(4)};
  const ExtentReader exhausted = [&](uint64_t number) -> DataExtent {
    if (number > 1) throw std::bad_alloc();
    return files.reader()(number);
  };
  EXPECT_THROW(FrameLocation::survey(exhausted, 8), std::bad_alloc);
  const FrameLocation table = FrameLocation::survey(files.reader(), 4);
  EXPECT_THROW(table.locate(6, exhausted), std::bad_alloc);
}

TEST(FrameLocation, FrameZeroAndEmptyTables) {
  Extents none;
  const FrameLocation table = FrameLocation::survey(none.reader(), 10);
  EXPECT_EQ(table.tableDatasets(), 0u);
  EXPECT_NE(errorOfKind<NotFound>([&] { table.locate(1, none.reader()); }), "no error");
  Extents files;
  files.byNumber = {plain(3)};
  EXPECT_NE(errorOfKind<NotFound>(
                [&] { FrameLocation::survey(files.reader(), 3).locate(0, files.reader()); }),
            "no error");
  EXPECT_EQ(FrameLocation::dataPath(12), "/entry/data/data_000012");
  EXPECT_EQ(FrameLocation::dataPath(1234567), "/entry/data/data_1234567");
}

}  // namespace
