// Where frame f of a series stored in numbered data datasets lies: which data
// dataset ("/entry/data/data_000001", ...) and which index along its first
// dimension. Data datasets may hold different numbers of frames; nothing
// assumes they are equal.
//
// A dataset's place is known from the image numbers its writer put on it
// (the integer attributes image_nr_low and image_nr_high: the numbers of its
// first and last frame in the series) or, without them, from the lengths of
// all data datasets before it. A table of every data dataset is read once,
// when the header is read (survey); a frame inside the table is then found
// by a binary search, without opening anything. Frames past the table (data
// datasets written after the header) are found by guessing the dataset from
// the first dataset's length and verifying the guess by the image numbers of
// the dataset guessed (stepping to its neighbours, and over one missing
// dataset, while the numbers say the frame lies further on), or by the
// lengths of the datasets from the table's last one on. A frame whose place
// cannot be established is refused (NotFound), never guessed.
//
// The table is immutable once surveyed: locate() is const and keeps no
// state, so any number of threads may call it on one table at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Dataset;
class H5File;

// What one data dataset tells about its frames.
struct DataExtent {
  // The dataset's first dimension.
  uint64_t frames = 0;
  // Its image_nr_low and image_nr_high attributes, where present.
  std::optional<int64_t> low;
  std::optional<int64_t> high;
  // Why the image numbers, present, could not be read as integers (empty
  // when they could, or are absent).
  std::string unreadable;
};

// The extent of data dataset `number` (1 for data_000001). A dataset that is
// not there raises NotFound (any std::out_of_range).
using ExtentReader = std::function<DataExtent(uint64_t number)>;

class FrameLocation {
 public:
  // A frame's place: data dataset `dataset` (1 for data_000001), index
  // `index` along its first dimension.
  struct Place {
    uint64_t dataset = 0;
    uint64_t index = 0;
    bool operator==(const Place& other) const {
      return dataset == other.dataset && index == other.index;
    }
  };

  // An empty table: every frame is looked for past it.
  FrameLocation() = default;
  // The table of the data datasets 1, 2, ... whose extents are `extents`.
  explicit FrameLocation(const std::vector<DataExtent>& extents);

  // Reads the extents of data datasets 1, 2, ... with `read` until they hold
  // `frameCount` frames or one is not there (which ends the table, and is
  // not an error: its frames are looked for past the table).
  static FrameLocation survey(const ExtentReader& read, uint64_t frameCount);

  // Where frame `frame` (1, 2, ...) lies. Frames past the table are looked
  // for with `read`, which is not called for frames inside it. Raises
  // NotFound, naming the reason, for a frame whose place cannot be
  // established: a data dataset missing before it, image numbers that
  // contradict the datasets' places, frame 0. A place past the end of its
  // dataset may be returned for a frame after the table's last dataset, which
  // may still be growing: the caller checks the index against the dataset's
  // first dimension, as for every frame.
  Place locate(uint64_t frame, const ExtentReader& read) const;

  // Frames the table places (its last dataset counted by its image numbers
  // when it has them).
  uint64_t tableFrames() const { return tableEnd; }
  uint64_t tableDatasets() const { return entries.size(); }

  // The extent of `dataset`: its first dimension and its image numbers, the
  // attribute errors caught into `unreadable`.
  static DataExtent extentOf(const Dataset& dataset);
  // Path of data dataset `number`: "/entry/data/data_" and six digits.
  static std::string dataPath(uint64_t number);
  // Reads the extents of the data datasets of the master file `master` (a
  // copy is kept; each read opens the dataset in an image of its own).
  static ExtentReader readerOf(const H5File& master);

 private:
  struct Entry {
    uint64_t first = 0;  // series position (1, 2, ...) of its first frame
    uint64_t count = 0;  // frames it is taken to hold
    bool numbered = false;
  };

  Place locatePastTable(uint64_t frame, const ExtentReader& read) const;
  Place walkByLengths(uint64_t frame, const ExtentReader& read) const;
  Place walkByNumbers(uint64_t frame, const ExtentReader& read) const;

  std::vector<Entry> entries;
  // The image number of the series' first frame: the first dataset's
  // image_nr_low, 1 where it has none.
  int64_t base = 1;
  uint64_t tableEnd = 0;
  // Set when a dataset's image numbers contradict its place: the table ends
  // before it, and no frame past the table is placed.
  std::string broken;
};
