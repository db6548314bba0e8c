// The masked pixels of a pixel mask as a sparse list: runs of neighbouring
// pixels with the same mask value, in pixel order. Made once with the header
// from the mask's converted values, so that a frame's conversion writes the
// mask values of the masked pixels alone, block by block, instead of reading
// a mask value for each pixel of a group that holds a masked one. A mask
// with many short runs (scattered pixels over the whole frame) is not listed:
// its conversion reads the values by group as before.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "plugin/PixelMask.h"

namespace h5toxds {

// Pixels [begin, begin + length) of the frame take `value` (-1 or -2).
struct MaskRun {
  uint32_t begin;
  uint32_t length;
  int32_t value;
};

class MaskRuns {
 public:
  // A mask is listed while it has at most one run for this many pixels.
  static constexpr uint64_t kPixelsPerRun = 64;

  // The runs of the `count` values of `mask`; unlisted past the limit above.
  MaskRuns(const PixelMask& mask, uint64_t count);

  // The runs of a mask of `count` values found stretch by stretch as the
  // mask is converted, each stretch while its values are still in the
  // cache: the same runs as the constructor above finds.
  class Builder {
   public:
    explicit Builder(uint64_t count);
    // The runs among the values [from, to) of `mask`, whose values and
    // group flags are written for them; `from` is where the last stretch
    // ended (0 first) and lies on a group's start, and so does `to` but for
    // the last stretch, which ends at `count`.
    void add(const PixelMask& mask, uint64_t from, uint64_t to);
    // The runs, once the stretches have covered every value.
    MaskRuns finish();

   private:
    void close(uint64_t end);

    std::vector<MaskRun> list;
    uint64_t count;
    uint64_t limit;
    bool tooMany = false;
    // A run that reaches the end of the last stretch, while one is.
    bool open = false;
    uint64_t openBegin = 0;
    MaskValue openValue = 0;
  };

  bool listed() const { return isListed; }
  const std::vector<MaskRun>& runs() const { return list; }

  // Where a block's conversion stands in the list: the first run not yet
  // applied in full.
  struct Cursor {
    size_t next = 0;
  };

  // Writes the mask values of the runs over pixels [begin, end) into
  // `pixels` (pixel 0 of the frame first), from `cursor` on; blocks come in
  // order, each beginning where the last one ended.
  void apply(int* pixels, uint64_t begin, uint64_t end, Cursor& cursor) const;

  // Whether one run covers all of pixels [begin, end), which begin where
  // the blocks applied through `cursor` end or after. Inline: asked for
  // every block of a frame.
  bool covers(uint64_t begin, uint64_t end, const Cursor& cursor) const {
    // Runs before the cursor end before `begin`; so may a few after it.
    for (size_t k = cursor.next; k < list.size(); ++k) {
      const MaskRun& run = list[k];
      if (run.begin > begin) return false;
      const uint64_t runEnd = uint64_t{run.begin} + run.length;
      if (runEnd > begin) return runEnd >= end;
    }
    return false;
  }

 private:
  MaskRuns(std::vector<MaskRun> runs, bool listed) : list(std::move(runs)), isListed(listed) {}

  std::vector<MaskRun> list;
  bool isListed = false;
};

// The runs of `mask` (its width × height values), for the series record.
std::shared_ptr<const MaskRuns> maskRunsOf(const PixelMask& mask);

}  // namespace h5toxds
