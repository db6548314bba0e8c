// Where frame f of a series stored in numbered data datasets lies: which data
// dataset ("/entry/data/data_000001", ...) and which index along its first
// dimension. Data datasets may hold different numbers of frames; nothing
// assumes they are equal.
//
// A dataset's place is known from the image numbers its writer put on it
// (the integer attributes image_nr_low and image_nr_high: the numbers of its
// first and last frame in the series) or, without them, from the lengths of
// all data datasets before it. A table of the data datasets is read once,
// when the header is read (survey); a frame inside the table is then found
// by a binary search, without opening anything.
//
// A data dataset that cannot be read (its file deleted, not copied yet,
// damaged, or its link leading into a cycle) costs only its own frames: the
// datasets after it are placed by their own image numbers where they have
// them, else by the rule of equal datasets: where the datasets on both sides
// of the gap hold as many frames as data_000001 (the one after it may hold
// fewer when it is the series' last), each missing one is taken to hold that
// many. Where neither places them (datasets of unequal lengths and no
// numbers), the frames from the gap on are refused with the reason; a
// placement that the next dataset's numbers or length contradict is refused
// too. The frames of a missing dataset are placed in it, so that its own
// open says what is wrong with it.
//
// Frames past the table (data datasets written after the header) are found
// by guessing the dataset from the first dataset's length and verifying the
// guess by the image numbers of the dataset guessed (stepping to its
// neighbours, and over a missing dataset, while the numbers say the frame
// lies further on), or by the lengths of the datasets from the table's last
// one on, with the same rules for gaps. A frame whose place cannot be
// established is refused (NotFound), never guessed.
//
// The table is immutable once surveyed: locate() is const and keeps no
// state, so any number of threads may call it on one table at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace h5toxds {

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
  // The one image number attribute a dataset has without the other (empty
  // when it has both or neither): such a dataset counts as one without
  // numbers, and low and high are left empty.
  std::string loneNumber;
  // The data file as the external link to it stores it (empty for a
  // dataset in the master file), for the warning of a lone number.
  std::string fileName;
};

// The extent of data dataset `number` (1 for data_000001). A dataset that is
// not there, or cannot be opened, raises NotFound,
// whose message says why.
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

  // Reads the extents of data datasets 1, 2, ... with `read` until they hold
  // `frameCount` frames (missing ones counted by the rule of equal datasets)
  // or 64 datasets in a row are not there. The datasets not there are
  // not an error: their frames are refused when asked for.
  static FrameLocation survey(const ExtentReader& read, uint64_t frameCount);

  // Where frame `frame` (1, 2, ...) lies. Frames past the table are looked
  // for with `read`, which is not called for frames inside it. Raises
  // NotFound, naming the reason ("frame 9 cannot be placed: ..."), for a
  // frame whose place cannot be established: a gap that neither rule
  // bridges, image numbers that contradict the datasets' places, frame 0. A
  // place past the end of its dataset may be returned for a frame after the
  // table's last dataset, which may still be growing, and in a dataset that
  // cannot be read: the caller opens it and checks the index against its
  // first dimension, as for every frame.
  Place locate(uint64_t frame, const ExtentReader& read) const;

  // Frames the table places (its last dataset counted by its image numbers
  // when it has them).
  uint64_t tableFrames() const { return tableEnd; }
  // The data datasets the table reaches, up to its last one read.
  uint64_t tableDatasets() const { return lastDataset; }
  // The lines the survey has for the header: one warning for each data
  // file with only one of its image numbers.
  const std::vector<std::string>& surveyWarnings() const { return warnings; }

  // The extent of `dataset`: its first dimension and its image numbers, the
  // attribute errors caught into `unreadable` (running out of memory is
  // raised); one number without the other counts as none (loneNumber).
  static DataExtent extentOf(const Dataset& dataset);
  // Path of data dataset `number`: "/entry/data/data_" and six digits.
  static std::string dataPath(uint64_t number);
  // Reads the extents of the data datasets of the master file `master` (a
  // copy is kept; each read opens the dataset in an image of its own).
  static ExtentReader readerOf(const H5File& master);

 private:
  // What the survey read of one data dataset: its extent, or why it could
  // not be read.
  struct Surveyed {
    uint64_t number = 0;
    std::optional<DataExtent> extent;
    std::string why;
  };

  // A run of frames of the series, from `first` on: frames of data dataset
  // `dataset` from index `index` on, or refused with `refusal` (dataset 0).
  struct Span {
    uint64_t first = 0;
    uint64_t count = 0;
    uint64_t dataset = 0;
    uint64_t index = 0;
    std::string refusal;
  };

  explicit FrameLocation(const std::vector<Surveyed>& surveyed, uint64_t expected);

  void addSpan(uint64_t count, uint64_t dataset, const std::string& refusal = "");
  // Places the datasets of the gap `gap` (read but not readable) that ends
  // before the dataset `after` beginning at series position `start`.
  void placeGap(const std::vector<Surveyed>& gap, uint64_t start);
  Place locatePastTable(uint64_t frame, const ExtentReader& read) const;
  Place walkByLengths(uint64_t frame, const ExtentReader& read) const;
  Place walkByNumbers(uint64_t frame, const ExtentReader& read) const;

  std::vector<Span> spans;
  // The length of data_000001: what each missing dataset is taken to hold
  // where the rule of equal datasets applies.
  uint64_t length = 0;
  // The image number of the series' first frame: the first dataset's
  // image_nr_low, 1 where it has none.
  int64_t base = 1;
  // The series' frame count, as the header gives it; 0 when unknown.
  uint64_t expected = 0;
  uint64_t tableEnd = 0;
  // The table's last dataset read, the position of its first frame, and
  // whether its place came from its numbers.
  uint64_t lastDataset = 0;
  uint64_t lastFirst = 0;
  bool lastNumbered = false;
  bool anyNumbered = false;
  // Set where the datasets' places could not be established from dataset
  // `stopAt` on: no frame past the table is placed by lengths, and by
  // numbers only in a dataset after it.
  std::string stop;
  uint64_t stopAt = 0;
  std::vector<std::string> warnings;
};

}  // namespace h5toxds
