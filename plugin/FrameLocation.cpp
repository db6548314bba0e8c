#include "plugin/FrameLocation.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "dataset/Dataset.h"
#include "plugin/MasterLayout.h"
#include "reader/bytes/ReaderError.h"

namespace {

constexpr const char* kLowAttribute = "image_nr_low";
constexpr const char* kHighAttribute = "image_nr_high";

// Datasets stepped over while verifying a guess by image numbers; a guess
// that far off means the numbers do not describe the series.
constexpr uint64_t kMaxGuessSteps = 64;

std::string frameText(uint64_t frame) {
  return "frame " + std::to_string(frame);
}

// Why the image numbers of `extent`, dataset `number`, which should begin at
// series position `position`, do not fit there; empty when they do (or
// there are none). `last`: the dataset may still be growing, so it may hold
// fewer frames than its numbers count.
std::string numbersContradiction(const DataExtent& extent, uint64_t number, int64_t base,
                                 uint64_t position, bool last) {
  const std::string name = FrameLocation::dataPath(number);
  if (!extent.unreadable.empty()) return name + ": " + extent.unreadable;
  if (!extent.low && !extent.high) return "";
  if (!extent.low || !extent.high) {
    return name + " has only one of " + kLowAttribute + " and " + kHighAttribute;
  }
  const int64_t low = *extent.low, high = *extent.high;
  const std::string numbers = " (" + std::string(kLowAttribute) + " " + std::to_string(low) + ", " +
                              kHighAttribute + " " + std::to_string(high) + ")";
  // low - base + 1 == position, without overflow: both sides compared as
  // differences from base.
  if (low < base || high < low) return name + " has image numbers out of order" + numbers;
  const uint64_t start = static_cast<uint64_t>(low - base) + 1;
  const uint64_t count = static_cast<uint64_t>(high - low) + 1;
  if (start != position) {
    return name + numbers + " does not begin at frame " + std::to_string(position) +
           ", after the datasets before it";
  }
  if (count != extent.frames && !(last && extent.frames < count)) {
    return name + numbers + " holds " + std::to_string(extent.frames) + " frames, not " +
           std::to_string(count);
  }
  return "";
}

}  // namespace

FrameLocation::FrameLocation(const std::vector<DataExtent>& extents) {
  if (!extents.empty() && extents[0].low && extents[0].unreadable.empty()) base = *extents[0].low;
  uint64_t position = 1;
  for (size_t i = 0; i < extents.size(); ++i) {
    const DataExtent& extent = extents[i];
    // A dataset whose numbers cannot be read (a damaged file) ends the table
    // as a missing one does: the datasets after it are placed by their own
    // numbers, if they have them, when a frame is asked for.
    if (i > 0 && !extent.unreadable.empty()) break;
    const bool last = i + 1 == extents.size();
    const std::string contradiction = numbersContradiction(extent, i + 1, base, position, last);
    if (!contradiction.empty()) {
      broken = contradiction;
      break;
    }
    Entry entry;
    entry.first = position;
    entry.numbered = extent.low.has_value();
    entry.count =
        entry.numbered ? static_cast<uint64_t>(*extent.high - *extent.low) + 1 : extent.frames;
    entries.push_back(entry);
    position += entry.count;
  }
  tableEnd = position - 1;
}

FrameLocation FrameLocation::survey(const ExtentReader& read, uint64_t frameCount) {
  std::vector<DataExtent> extents;
  uint64_t covered = 0;
  // Each dataset of a series holds a frame, so frameCount datasets hold all.
  for (uint64_t number = 1; covered < frameCount && number <= frameCount; ++number) {
    try {
      extents.push_back(read(number));
    } catch (const std::out_of_range&) {
      break;
    }
    covered += extents.back().frames;
  }
  return FrameLocation(extents);
}

FrameLocation::Place FrameLocation::locate(uint64_t frame, const ExtentReader& read) const {
  if (frame == 0) throw NotFound("frame numbers start from 1");
  if (frame > tableEnd) return locatePastTable(frame, read);
  // The last entry that begins at or before the frame; entries of no frames
  // begin where the next one does, so this is the one holding it.
  auto after = std::upper_bound(entries.begin(), entries.end(), frame,
                                [](uint64_t f, const Entry& entry) { return f < entry.first; });
  const Entry& entry = *(after - 1);
  return Place{static_cast<uint64_t>(after - entries.begin()), frame - entry.first};
}

FrameLocation::Place FrameLocation::locatePastTable(uint64_t frame,
                                                    const ExtentReader& read) const {
  if (!broken.empty()) {
    // The dataset that contradicts the table holds no frame that can be
    // placed; the datasets after it are placed by their own image numbers,
    // if they have them, so that one damaged file does not take the frames
    // of the others with it.
    const uint64_t brokenAt = entries.size() + 1;
    const std::string refusal = frameText(frame) + " cannot be placed: " + broken;
    if (entries.empty() || !entries.back().numbered) throw NotFound(refusal);
    Place place;
    try {
      place = walkByNumbers(frame, read);
    } catch (const std::out_of_range&) {
      throw NotFound(refusal);
    }
    if (place.dataset <= brokenAt) throw NotFound(refusal);
    return place;
  }
  if (entries.empty() || entries[0].count == 0) {
    throw NotFound(frameText(frame) + " cannot be placed: no frames in " + dataPath(1));
  }
  if (entries.back().numbered) return walkByNumbers(frame, read);
  return walkByLengths(frame, read);
}

FrameLocation::Place FrameLocation::walkByLengths(uint64_t frame, const ExtentReader& read) const {
  const uint64_t k = entries.size();
  const Entry& last = entries.back();
  // Where datasets of the first one's length would put the frame. A guess
  // inside the table means the frame follows the table's last dataset in
  // it, which holds it only if it has grown since the table was read: the
  // caller's check of the index decides, without another dataset opened.
  const uint64_t guess = (frame - 1) / entries[0].count + 1;
  if (guess <= k) return Place{k, frame - last.first};
  // Past the table, a dataset's place is the sum of the lengths before it:
  // the table's last dataset as it is now (it may have grown), then every
  // later one in turn. One missing among them leaves the frame unplaced.
  uint64_t number = k;
  uint64_t position = last.first;
  uint64_t frames = read(number).frames;
  for (;;) {
    if (frame - position < frames) return Place{number, frame - position};
    position += frames;
    ++number;
    if (number - k > frame - last.first) {
      throw NotFound(frameText(frame) + " cannot be placed: data datasets of no frames before it");
    }
    frames = read(number).frames;
  }
}

FrameLocation::Place FrameLocation::walkByNumbers(uint64_t frame, const ExtentReader& read) const {
  const uint64_t k = entries.size();
  const uint64_t guessed = (frame - 1) / entries[0].count + 1;
  uint64_t number = std::max(guessed, k + 1);
  // The frame's image number: base + frame - 1, compared as a series
  // position to stay clear of overflow.
  int direction = 0;
  bool skipped = false;
  for (uint64_t step = 0; step < kMaxGuessSteps; ++step) {
    DataExtent extent;
    try {
      extent = read(number);
    } catch (const std::out_of_range&) {
      // Numbers place each dataset by itself: one missing dataset (a file
      // deleted, or never written) is stepped over, forwards.
      if (skipped || direction < 0) throw;
      skipped = true;
      direction = 1;
      ++number;
      continue;
    }
    if (!extent.low && !extent.high && extent.unreadable.empty()) {
      // A dataset without numbers right after the table begins where the
      // table ends; elsewhere its place is unknown.
      if (number == k + 1 && frame - tableEnd - 1 < extent.frames) {
        return Place{number, frame - tableEnd - 1};
      }
      throw NotFound(frameText(frame) + " cannot be placed: " + dataPath(number) +
                     " has no image numbers");
    }
    // Checked at the place its own numbers give it, past the table, as a
    // dataset that may still be growing.
    const bool ordered = extent.unreadable.empty() && extent.low && extent.high &&
                         *extent.low >= base && *extent.high >= *extent.low;
    const uint64_t start = ordered ? static_cast<uint64_t>(*extent.low - base) + 1 : 0;
    const std::string contradiction = numbersContradiction(extent, number, base, start, true);
    if (!contradiction.empty()) {
      throw NotFound(frameText(frame) + " cannot be placed: " + contradiction);
    }
    if (start <= tableEnd) {
      throw NotFound(frameText(frame) + " cannot be placed: " + dataPath(number) +
                     " overlaps the datasets before it");
    }
    const uint64_t end = start + static_cast<uint64_t>(*extent.high - *extent.low);
    const int next = frame < start ? -1 : (frame > end ? 1 : 0);
    if (next == 0) return Place{number, frame - start};
    if ((direction != 0 && next != direction) || (next < 0 && number == k + 1)) {
      throw NotFound(frameText(frame) + " lies between the image numbers of the data datasets");
    }
    direction = next;
    number = next < 0 ? number - 1 : number + 1;
  }
  throw NotFound(frameText(frame) + " cannot be placed: no data dataset near " + dataPath(guessed) +
                 " holds its image number");
}

DataExtent FrameLocation::extentOf(const Dataset& dataset) {
  DataExtent extent;
  const std::vector<uint64_t> dims = dataset.dim();
  extent.frames = dims.empty() ? 0 : dims[0];
  try {
    extent.low = dataset.integerAttribute(kLowAttribute);
    extent.high = dataset.integerAttribute(kHighAttribute);
  } catch (const std::exception& error) {
    extent.low.reset();
    extent.high.reset();
    extent.unreadable = error.what();
  }
  return extent;
}

std::string FrameLocation::dataPath(uint64_t number) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%06llu", static_cast<unsigned long long>(number));
  return kNumberedDataPrefix + std::string(digits);
}

ExtentReader FrameLocation::readerOf(const H5File& master) {
  // Looking is asking: a dataset that is not there is an answer, said by the
  // frame's own open if it matters.
  return [master](uint64_t number) {
    return extentOf(Dataset(master, dataPath(number), /*sayWhy=*/false));
  };
}
