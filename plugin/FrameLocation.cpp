#include "plugin/FrameLocation.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

#include "dataset/Dataset.h"
#include "plugin/HostLines.h"
#include "plugin/MasterLayout.h"
#include "plugin/OpenFailureLines.h"
#include "reader/bytes/PrintableText.h"
#include "reader/bytes/ReaderError.h"

namespace h5toxds {

namespace {

constexpr const char* kLowAttribute = "image_nr_low";
constexpr const char* kHighAttribute = "image_nr_high";

// Datasets stepped over while verifying a guess by image numbers; a guess
// that far off means the numbers do not describe the series.
constexpr uint64_t kMaxGuessSteps = 64;

std::string frameText(uint64_t frame) {
  return hostline::kFrameOfTheSeries + std::to_string(frame);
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

// Datasets missing in a row that a survey or a walk looks past for the
// next one; a longer run ends the series as far as lengths place it.
constexpr uint64_t kMaxGap = 64;

bool numberedExtent(const DataExtent& extent) {
  return extent.unreadable.empty() && extent.low && extent.high;
}

// The series position of the first frame that `extent` numbers, 0 where its
// numbers are out of order.
uint64_t numberedStart(const DataExtent& extent, int64_t base) {
  if (!numberedExtent(extent) || *extent.low < base || *extent.high < *extent.low) return 0;
  return static_cast<uint64_t>(*extent.low - base) + 1;
}

uint64_t numberedCount(const DataExtent& extent) {
  return static_cast<uint64_t>(*extent.high - *extent.low) + 1;
}

// The names of the datasets `first` to `last`, for a refusal.
std::string datasetRange(uint64_t first, uint64_t last) {
  if (first == last) return FrameLocation::dataPath(first);
  return FrameLocation::dataPath(first) + " to " + FrameLocation::dataPath(last);
}

// Why a gap from dataset `first` (unreadable for `why`) leaves the frames
// from it on unplaced; `what` says which rule failed.
std::string gapRefusal(uint64_t first, const std::string& why, const std::string& what) {
  return FrameLocation::dataPath(first) + " cannot be read (" + why + ") and " + what;
}

}  // namespace

void FrameLocation::addSpan(uint64_t count, uint64_t dataset, const std::string& refusal) {
  if (count == 0) return;
  Span span;
  span.first = tableEnd + 1;
  span.count = count;
  span.dataset = refusal.empty() ? dataset : 0;
  span.refusal = refusal;
  spans.push_back(span);
  tableEnd += count;
}

void FrameLocation::placeGap(const std::vector<Surveyed>& gap, uint64_t start) {
  // The gap's frames are those between the table's end and `start`.
  const uint64_t frames = start - tableEnd - 1;
  if (gap.size() == 1 || (length > 0 && frames == gap.size() * length)) {
    const uint64_t each = gap.size() == 1 ? frames : length;
    for (const Surveyed& missing : gap) {
      // A dataset that is there but whose numbers cannot be read is not
      // served from: its place is a guess.
      addSpan(each, missing.number,
              missing.extent ? dataPath(missing.number) + ": " + missing.why : "");
    }
    return;
  }
  addSpan(frames, 0,
          "it lies in one of " + datasetRange(gap.front().number, gap.back().number) +
              ", which cannot be read (" + gap.front().why + "), between image numbers");
}

FrameLocation::FrameLocation(const std::vector<Surveyed>& surveyed, uint64_t expectedFrames)
    : expected(expectedFrames) {
  if (surveyed.empty() || !surveyed[0].extent) return;
  const DataExtent& first = *surveyed[0].extent;
  if (first.low && first.unreadable.empty()) base = *first.low;
  length = numberedExtent(first) && *first.high >= *first.low ? numberedCount(first) : first.frames;
  // The last dataset that was there: the one after a gap may hold fewer
  // frames than the others only if it is the last.
  size_t lastPresent = 0;
  for (size_t i = 0; i < surveyed.size(); ++i) {
    if (surveyed[i].extent && surveyed[i].extent->unreadable.empty()) lastPresent = i;
  }
  std::vector<Surveyed> gap;
  uint64_t previousCount = 0;
  // The first gap bridged by the rule of equal datasets, and the table as it
  // was before it.
  uint64_t ruledFrom = 0;
  size_t ruledSpans = 0;
  uint64_t ruledEnd = 0;
  std::string ruledWhy;
  for (size_t i = 0; i < surveyed.size(); ++i) {
    const Surveyed& item = surveyed[i];
    const uint64_t number = item.number;
    if (!item.extent || (i > 0 && !item.extent->unreadable.empty())) {
      gap.push_back(item);
      if (item.extent) gap.back().why = item.extent->unreadable;
      continue;
    }
    const DataExtent& extent = *item.extent;
    const bool last = i == lastPresent;
    uint64_t start = tableEnd + 1;
    if (!gap.empty()) {
      if (numberedExtent(extent)) {
        start = numberedStart(extent, base);
        if (start <= tableEnd) {
          stop = numbersContradiction(extent, number, base, tableEnd + 1, last);
          if (stop.empty()) stop = dataPath(number) + " overlaps the datasets before it";
          stopAt = number;
          break;
        }
      } else if (extent.low || extent.high || !extent.unreadable.empty()) {
        stop = numbersContradiction(extent, number, base, start, last);
        stopAt = number;
        break;
      } else {
        // The rule of equal datasets: both sides hold data_000001's length,
        // or the one after it fewer as the series' last, ending exactly at
        // its frame count; the count, where known, is not exceeded.
        const uint64_t ruled = tableEnd + 1 + gap.size() * length;
        const bool equal =
            length > 0 && previousCount == length &&
            (extent.frames == length || (extent.frames < length && last && expected > 0 &&
                                         ruled + extent.frames - 1 == expected));
        if (!equal) {
          stop = gapRefusal(gap.front().number, gap.front().why,
                            "the data datasets around it hold unequal numbers of frames");
          stopAt = gap.front().number;
          break;
        }
        if (expected > 0 && ruled + extent.frames - 1 > expected) {
          stop = gapRefusal(gap.front().number, gap.front().why,
                            dataPath(number) + " would end past the series' " +
                                std::to_string(expected) + " frames");
          stopAt = gap.front().number;
          break;
        }
        start = ruled;
        if (ruledFrom == 0) {
          ruledFrom = gap.front().number;
          ruledSpans = spans.size();
          ruledEnd = tableEnd;
          ruledWhy = gap.front().why;
        }
      }
    }
    // A dataset whose numbers contradict its place (or whose place, after a
    // gap, its numbers gave, contradicted by its length) places nothing.
    const std::string contradiction = numbersContradiction(extent, number, base, start, last);
    if (!contradiction.empty()) {
      stop = contradiction;
      stopAt = gap.empty() ? number : gap.front().number;
      break;
    }
    if (!gap.empty()) {
      placeGap(gap, start);
      gap.clear();
    }
    const bool numbered = extent.low.has_value();
    const uint64_t count = numbered ? numberedCount(extent) : extent.frames;
    lastFirst = start;
    addSpan(count, number);
    lastDataset = number;
    lastNumbered = numbered;
    anyNumbered = anyNumbered || numbered;
    previousCount = count;
  }
  // Datasets placed by the rule of equal datasets that reach past the
  // series' frame count contradict it: the missing ones held fewer frames.
  if (ruledFrom != 0 && expected > 0 && tableEnd > expected) {
    spans.resize(ruledSpans);
    tableEnd = ruledEnd;
    lastDataset = ruledFrom - 1;
    lastFirst = spans.empty() ? 0 : spans.back().first;
    stop = gapRefusal(ruledFrom, ruledWhy,
                      "the data datasets after it, each missing one taken to hold " +
                          std::to_string(length) + " frames, end past the series' " +
                          std::to_string(expected) + " frames");
    stopAt = ruledFrom;
  }
}

FrameLocation FrameLocation::survey(const ExtentReader& read, uint64_t frameCount) {
  std::vector<Surveyed> surveyed;
  uint64_t covered = 0;
  uint64_t missingInARow = 0;
  uint64_t length = 0;
  // Each dataset of a series holds a frame, so frameCount datasets hold all.
  for (uint64_t number = 1; covered < frameCount && number <= frameCount; ++number) {
    Surveyed item;
    item.number = number;
    try {
      item.extent = read(number);
    } catch (const NotFound& missing) {
      item.why = reasonOf(missing);
    }
    if (number == 1 && !item.extent) break;
    surveyed.push_back(item);
    if (!item.extent) {
      if (++missingInARow > kMaxGap) break;
      covered += length;
      continue;
    }
    missingInARow = 0;
    const DataExtent& extent = *item.extent;
    if (number == 1) length = extent.frames;
    // Counted by the frames the datasets hold, not by their numbers: numbers
    // that contradict the datasets must not end the survey early.
    covered += extent.frames;
  }
  // A run of missing datasets at the end is not part of the table: their
  // frames are looked for past it.
  while (!surveyed.empty() && !surveyed.back().extent) surveyed.pop_back();
  FrameLocation location(surveyed, frameCount);
  for (const Surveyed& item : surveyed) {
    if (!item.extent || item.extent->loneNumber.empty()) continue;
    const std::string other =
        item.extent->loneNumber == kLowAttribute ? kHighAttribute : kLowAttribute;
    const std::string file =
        item.extent->fileName.empty()
            ? ""
            : hostline::kDataFileNamed + printableName(item.extent->fileName) + ": ";
    location.warnings.push_back(hostline::kWarning + file + dataPath(item.number) + hostline::kHas +
                                item.extent->loneNumber + hostline::kWithout + other +
                                hostline::kPlacedWithoutImageNumbers);
  }
  return location;
}

FrameLocation::Place FrameLocation::locate(uint64_t frame, const ExtentReader& read) const {
  if (frame == 0) throw NotFound("frame numbers start from 1");
  if (frame > tableEnd) return locatePastTable(frame, read);
  // The span that begins at or before the frame: spans follow each other
  // without holes.
  auto after = std::upper_bound(spans.begin(), spans.end(), frame,
                                [](uint64_t f, const Span& span) { return f < span.first; });
  const Span& span = *(after - 1);
  if (span.dataset == 0)
    throw NotFound(frameText(frame) + hostline::kCannotBePlaced + span.refusal);
  return Place{span.dataset, span.index + frame - span.first};
}

FrameLocation::Place FrameLocation::locatePastTable(uint64_t frame,
                                                    const ExtentReader& read) const {
  if (!stop.empty()) {
    // The dataset where places end holds no frame that can be placed; the
    // datasets after it are placed by their own image numbers, if they have
    // them, so that one damaged or missing file does not take the frames of
    // the others with it.
    const std::string refusal = frameText(frame) + hostline::kCannotBePlaced + stop;
    if (!anyNumbered) throw NotFound(refusal);
    Place place;
    try {
      place = walkByNumbers(frame, read);
    } catch (const NotFound&) {
      throw NotFound(refusal);
    }
    if (place.dataset <= stopAt) throw NotFound(refusal);
    return place;
  }
  if (spans.empty() || length == 0) {
    throw NotFound(frameText(frame) + " cannot be placed: no frames in " + dataPath(1));
  }
  if (lastNumbered) return walkByNumbers(frame, read);
  return walkByLengths(frame, read);
}

FrameLocation::Place FrameLocation::walkByLengths(uint64_t frame, const ExtentReader& read) const {
  const uint64_t k = lastDataset;
  // Where datasets of the first one's length would put the frame. A guess
  // inside the table means the frame follows the table's last dataset in
  // it, which holds it only if it has grown since the table was read: the
  // caller's check of the index decides, without another dataset opened.
  const uint64_t guess = (frame - 1) / length + 1;
  if (guess <= k) return Place{k, frame - lastFirst};
  // Past the table, a dataset's place is the sum of the lengths before it:
  // the table's last dataset as it is now (it may have grown), then every
  // later one in turn, gaps bridged by the rule of equal datasets.
  uint64_t number = k;
  uint64_t position = lastFirst;
  uint64_t frames = read(number).frames;
  for (;;) {
    if (frame - position < frames) return Place{number, frame - position};
    position += frames;
    ++number;
    if (number - k > frame - lastFirst) {
      throw NotFound(frameText(frame) + " cannot be placed: data datasets of no frames before it");
    }
    const uint64_t previous = frames;
    try {
      frames = read(number).frames;
      continue;
    } catch (const NotFound& missing) {
      // A gap from `number` on, beginning at `position`: the frames of its
      // first dataset are there, if anywhere.
      const std::string why = reasonOf(missing);
      const uint64_t gapFirst = number;
      // It begins where the dataset before it ends: a frame within the
      // length of that one is looked for in it, without further reads.
      if (frame - position < previous) return Place{gapFirst, frame - position};
      std::optional<DataExtent> after;
      uint64_t afterNumber = number + 1;
      for (; afterNumber <= gapFirst + kMaxGap; ++afterNumber) {
        try {
          after = read(afterNumber);
          break;
        } catch (const NotFound&) {
        }
      }
      if (!after) return Place{gapFirst, frame - position};
      const uint64_t missingCount = afterNumber - gapFirst;
      const uint64_t ruled = position + missingCount * length;
      const uint64_t afterEnd = ruled + after->frames - 1;
      // As in the table: the dataset after the gap holds data_000001's
      // length, or fewer as the last, ending at the series' frame count.
      const bool equal = after->frames == length
                             ? expected == 0 || afterEnd <= expected
                             : after->frames < length && expected > 0 && afterEnd == expected;
      if (previous != length || !equal) {
        throw NotFound(frameText(frame) + hostline::kCannotBePlaced +
                       gapRefusal(gapFirst, why,
                                  "the data datasets around it hold unequal numbers of frames"));
      }
      if (frame < ruled) {
        const uint64_t offset = frame - position;
        return Place{gapFirst + offset / length, offset % length};
      }
      number = afterNumber;
      position = ruled;
      frames = after->frames;
    }
  }
}

FrameLocation::Place FrameLocation::walkByNumbers(uint64_t frame, const ExtentReader& read) const {
  const uint64_t k = lastDataset;
  const uint64_t guessed = (frame - 1) / std::max<uint64_t>(length, 1) + 1;
  // A guess inside the table: the frame lies past the numbers of the
  // table's last dataset, which is shorter than data_000001. Its place there
  // is past that dataset's end, so the caller's check of the index refuses
  // it without another dataset opened.
  if (guessed <= k && stop.empty() && frame > lastFirst) return Place{k, frame - lastFirst};
  uint64_t number = std::max(guessed, k + 1);
  // The frame's image number: base + frame - 1, compared as a series
  // position to stay clear of overflow.
  int direction = 0;
  // The dataset stepped over (0: none yet) and where the one before it
  // ended (0: not known).
  uint64_t skipped = 0;
  uint64_t endBefore = number == k + 1 && stop.empty() ? tableEnd : 0;
  uint64_t endBeforeSkipped = 0;
  // Where the walk meets datasets that cannot be read and the numbers place
  // nothing: the frame is placed in the first dataset after the table where
  // that one cannot be read (it begins right after the table, and the
  // caller's check of the index keeps the place from being wrong), so that
  // its own open says what is wrong; else it is refused.
  const auto unplaced = [&](const std::string& why) -> Place {
    if (stop.empty()) {
      try {
        read(k + 1);
      } catch (const NotFound&) {
        return Place{k + 1, frame - tableEnd - 1};
      }
    }
    throw NotFound(frameText(frame) + hostline::kCannotBePlaced + why);
  };
  for (uint64_t step = 0; step < kMaxGuessSteps; ++step) {
    DataExtent extent;
    try {
      extent = read(number);
    } catch (const NotFound& missing) {
      // Numbers place each dataset by itself: a missing dataset (a file
      // deleted, or never written) is stepped over, forwards, once.
      if (skipped != 0 || direction < 0) {
        // Missing on: the frame lies in the dataset stepped over or after
        // it. That dataset begins right after the one before it; its place
        // there cannot be wrong, as the caller checks the index against it.
        if (skipped != 0 && endBeforeSkipped != 0 && frame > endBeforeSkipped) {
          return Place{skipped, frame - endBeforeSkipped - 1};
        }
        return unplaced(dataPath(number) + " cannot be read (" + reasonOf(missing) + ")");
      }
      if (endBefore == 0 && number - 1 > k) {
        // The guess itself is missing: where the dataset before it ends
        // tells whether the frame is in it.
        try {
          const DataExtent before = read(number - 1);
          const uint64_t beforeStart = numberedStart(before, base);
          if (beforeStart > tableEnd) endBefore = beforeStart + numberedCount(before) - 1;
        } catch (const NotFound&) {
        }
      }
      skipped = number;
      endBeforeSkipped = endBefore;
      direction = 1;
      ++number;
      continue;
    }
    if (!extent.low && !extent.high && extent.unreadable.empty()) {
      // A dataset without numbers right after the table begins where the
      // table ends; elsewhere its place is unknown.
      if (number == k + 1 && stop.empty() && frame - tableEnd - 1 < extent.frames) {
        return Place{number, frame - tableEnd - 1};
      }
      throw NotFound(frameText(frame) + hostline::kCannotBePlaced + dataPath(number) +
                     " has no image numbers");
    }
    // Checked at the place its own numbers give it, past the table, as a
    // dataset that may still be growing.
    const uint64_t start = numberedStart(extent, base);
    const std::string contradiction = numbersContradiction(extent, number, base, start, true);
    if (!contradiction.empty()) {
      throw NotFound(frameText(frame) + hostline::kCannotBePlaced + contradiction);
    }
    if (start <= tableEnd) {
      throw NotFound(frameText(frame) + hostline::kCannotBePlaced + dataPath(number) +
                     " overlaps the datasets before it");
    }
    const uint64_t end = start + numberedCount(extent) - 1;
    const int next = frame < start ? -1 : (frame > end ? 1 : 0);
    if (next == 0) return Place{number, frame - start};
    // The frame lies in the one dataset stepped over, between the end of
    // the one before it and the start of this one.
    if (next < 0 && skipped + 1 == number && endBeforeSkipped != 0 && frame > endBeforeSkipped) {
      return Place{skipped, frame - endBeforeSkipped - 1};
    }
    if ((direction != 0 && next != direction) || (next < 0 && number == k + 1)) {
      throw NotFound(frameText(frame) + hostline::kLiesBetweenImageNumbers);
    }
    direction = next;
    endBefore = next > 0 ? end : 0;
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
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    extent.low.reset();
    extent.high.reset();
    extent.unreadable = error.what();
  }
  if (extent.low.has_value() != extent.high.has_value()) {
    extent.loneNumber = extent.low ? kLowAttribute : kHighAttribute;
    extent.low.reset();
    extent.high.reset();
  }
  extent.fileName = dataset.linkedFileName();
  return extent;
}

std::string FrameLocation::dataPath(uint64_t number) {
  // At least six digits, zeros in front.
  const std::string digits = std::to_string(number);
  std::string path = kNumberedDataPrefix;
  if (digits.size() < 6) path.append(6 - digits.size(), '0');
  return path + digits;
}

ExtentReader FrameLocation::readerOf(const H5File& master) {
  // Looking is asking: a dataset that is not there is an answer, said by the
  // frame's own open if it matters.
  return [master](uint64_t number) { return extentOf(Dataset(master, dataPath(number))); };
}

}  // namespace h5toxds
