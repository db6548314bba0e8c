// Every line the host can see from the plug-in, and the banner, named once:
// each exact line as a constant, each line with slots (a name, a frame
// number, a reason) as the constants of its fixed pieces, put together where
// the line is thrown or written. The words are the host's: they stay byte
// for byte as they are, trailing blanks and all.
#pragma once

#include <string>
#include <vector>

#include "plugin/MasterLayout.h"

namespace h5toxds {
namespace hostline {

// The beginnings every line has.
constexpr char kError[] = "TAMRIX ERROR: ";
constexpr char kWarning[] = "TAMRIX WARNING: ";

// The banner on the standard output stream, around the release number.
constexpr char kBannerStart[] = "This is tamrix ";
constexpr char kBannerEnd[] = " (Copyright 2026 the h5toxds developers)";

// The calls, as the shield's lines name them.
constexpr char kOpeningTheFile[] = "OPENING THE FILE";
constexpr char kReadingTheHeader[] = "READING THE HEADER";
constexpr char kReadingAFrame[] = "READING A FRAME";

// The shield's lines: kError + call + ": " + reason, and these two + call.
constexpr char kOutOfMemoryWhile[] = "TAMRIX ERROR: OUT OF MEMORY WHILE ";
constexpr char kUnknownFailureWhile[] = "TAMRIX ERROR: UNKNOWN FAILURE WHILE ";
constexpr char kReasonAfter[] = ": ";

// Opening the master file.
constexpr char kCanOnlyOpenOneFile[] = "TAMRIX ERROR: CAN ONLY OPEN ONE FILE AT A TIME ";
// + file name; kError + name + kReasonAfter + the system's message comes first.
constexpr char kCannotOpen[] = "TAMRIX ERROR: CANNOT OPEN ";
// kError + name + one of these two.
constexpr char kIsNotARegularFile[] = " IS NOT A REGULAR FILE";
constexpr char kIsNotAnHdf5File[] = " IS NOT AN HDF5 FILE";
constexpr char kNoFileOpen[] = "TAMRIX ERROR: NO FILE HAS BEEN OPENED YET";

// The header.
constexpr char kUnsupportedDatatype[] = "TAMRIX ERROR: UNSUPPORTED DATATYPE";
constexpr char kUnsupportedMaskDatatype[] = "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR PIXEL MASK";
constexpr char kUnsupportedMaskDatasize[] = "TAMRIX ERROR: UNSUPPORTED DATASIZE FOR PIXEL MASK";
// + file name.
constexpr char kCannotReadPixelMaskFrom[] = "TAMRIX ERROR: CANNOT READ PIXEL MASK FROM ";
// + file name + kNoPixelIsMasked.
constexpr char kNoPixelMaskIn[] = "TAMRIX WARNING: NO PIXEL MASK IN ";
constexpr char kNoPixelIsMasked[] = ", NO PIXEL IS MASKED";
// + file name.
constexpr char kCannotReadNImagesFrom[] = "TAMRIX ERROR: CANNOT READ N_IMAGES FROM ";
constexpr char kUnsupportedNImages[] = "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_IMAGES";
constexpr char kUnsupportedNTrigger[] = "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_TRIGGER";
constexpr char kNTriggerMissing[] =
    "TAMRIX WARNING: /entry/instrument/detector/detectorSpecific/ntrigger not found, "
    "using ntrigger = 1";
// kFrameCount + count + kDoesNotFit, the count either kNImages + n +
// kTimesNTrigger + n or n + kOfTheDataDatasets.
constexpr char kFrameCount[] = "TAMRIX ERROR: FRAME COUNT ";
constexpr char kDoesNotFit[] = " DOES NOT FIT A 32-BIT INTEGER";
constexpr char kNImages[] = "nimages ";
constexpr char kTimesNTrigger[] = " x ntrigger ";
constexpr char kOfTheDataDatasets[] = " OF THE DATA DATASETS";
// kCannotOpen + path + kFrom + file name.
constexpr char kFrom[] = " FROM ";
// + path + kFrom + file name.
constexpr char kNoFramesIn[] = "TAMRIX ERROR: NO FRAMES IN ";
constexpr char kNoElementSizeOf[] = "TAMRIX ERROR: NO ELEMENT SIZE OF ";

// What a count's reader refuses before the header's line for that count
// replaces it: never seen by the host.
constexpr char kValueZeroOrNegative[] = "TAMRIX ERROR: VALUE ZERO OR NEGATIVE";
constexpr char kValueMustBeNonZero[] = "TAMRIX ERROR: VALUE MUST BE NON-ZERO";
constexpr char kValueOutOfRange[] = "TAMRIX ERROR: VALUE ZERO, NEGATIVE OR TOO LARGE";
constexpr char kValueNotAnInteger[] = "TAMRIX ERROR: VALUE NOT AN INTEGER";

// Frames.
constexpr char kNoHeaderYet[] =
    "TAMRIX ERROR: NO HEADER READ YET, plugin_get_header MUST SUCCEED FIRST";
constexpr char kFrameNumbersFromOne[] = "TAMRIX ERROR: Framenumbers start from 1";
constexpr char kNotAllFramesInMaster[] =
    "TAMRIX ERROR: Not all frames in master but data_000001 not available";
// + frame number.
constexpr char kCannotOpenFrame[] = "TAMRIX ERROR: CANNOT OPEN FRAME ";
constexpr char kDatatypeNotSupported[] = "TAMRIX ERROR: DATATYPE NOT SUPPORTED";
// kFrame + number + kIsInADatasetOf + shape + kElements (or, for a null
// dataspace, kIsInANullDataset), then kNotAStackOf + width + kBy + height +
// kPixelFramesIn + path.
constexpr char kFrame[] = "TAMRIX ERROR: FRAME ";
constexpr char kIsInADatasetOf[] = " IS IN A DATASET OF ";
constexpr char kElements[] = " ELEMENTS";
constexpr char kIsInANullDataset[] = " IS IN A DATASET OF NO ELEMENTS (A NULL DATASPACE)";
constexpr char kNotAStackOf[] = ", NOT A STACK OF ";
constexpr char kBy[] = " x ";
constexpr char kPixelFramesIn[] = "-PIXEL FRAMES, IN ";
// A frame without a place: kError + kFrameOfTheSeries + number, then
// kCannotBePlaced + reason or kLiesBetweenImageNumbers.
constexpr char kFrameOfTheSeries[] = "frame ";
constexpr char kCannotBePlaced[] = " cannot be placed: ";
constexpr char kLiesBetweenImageNumbers[] = " lies between the image numbers of the data datasets";
// A data file that cannot be read: kDataFile + name + kReasonAfter + what.
constexpr char kDataFile[] = "TAMRIX ERROR: DATA FILE ";
// A data file with one image number of two: kWarning, then kDataFileNamed +
// name + kReasonAfter where the data dataset is in a file of its own, then
// the data dataset's path and what is wrong with its numbers.
constexpr char kDataFileNamed[] = "DATA FILE ";
// The data dataset's path + kHas + the number it has + kWithout + the one
// it lacks + kPlacedWithoutImageNumbers.
constexpr char kHas[] = " has ";
constexpr char kWithout[] = " without ";
constexpr char kPlacedWithoutImageNumbers[] = ": placed as a data file without image numbers";
// A dataset not found in the master file: + the reason (the path and
// kReasonAfter before it where more than a missing name met the path). Not
// in the README's table, whose paragraph under it names it.
constexpr char kPathResolve[] = "exception during path resolve: ";

namespace detail {

// Every line the host can see, each once, a slot ("{}") for each piece that
// varies: the list the README's table of failures is held to. The shield's
// reason for a call, the frame's place and the data file's trouble are
// slots; the lines a count's reader replaces are not here.
inline std::vector<std::string> everyLine() {
  const std::string slot = "{}";
  const std::string error = kError;
  const std::string cannotOpen = kCannotOpen;
  const std::string warning = kWarning;
  const std::string loneNumber =
      slot + kHas + "image_nr_low" + kWithout + "image_nr_high" + kPlacedWithoutImageNumbers;
  const std::string unplaced = error + kFrameOfTheSeries + slot;
  return {
      error + kOpeningTheFile + kReasonAfter + slot,
      error + kReadingTheHeader + kReasonAfter + slot,
      error + kReadingAFrame + kReasonAfter + slot,
      kOutOfMemoryWhile + slot,
      kUnknownFailureWhile + slot,
      kCanOnlyOpenOneFile,
      error + slot + kReasonAfter + slot,
      kCannotOpen + slot,
      error + slot + kIsNotARegularFile,
      error + slot + kIsNotAnHdf5File,
      kNoFileOpen,
      kUnsupportedDatatype,
      kUnsupportedMaskDatatype,
      kUnsupportedMaskDatasize,
      kCannotReadPixelMaskFrom + slot,
      kNoPixelMaskIn + slot + kNoPixelIsMasked,
      kCannotReadNImagesFrom + slot,
      kUnsupportedNImages,
      kUnsupportedNTrigger,
      kNTriggerMissing,
      kFrameCount + (kNImages + slot + kTimesNTrigger + slot) + kDoesNotFit,
      kFrameCount + (slot + kOfTheDataDatasets) + kDoesNotFit,
      cannotOpen + kMasterDataPath + kFrom + slot,
      kNoFramesIn + slot + kFrom + slot,
      kNoElementSizeOf + slot + kFrom + slot,
      kNoHeaderYet,
      kFrameNumbersFromOne,
      kNotAllFramesInMaster,
      unplaced + kCannotBePlaced + slot,
      unplaced + kLiesBetweenImageNumbers,
      kDataFile + slot + kReasonAfter + slot,
      warning + kDataFileNamed + slot + kReasonAfter + loneNumber,
      warning + loneNumber,
      kCannotOpenFrame + slot,
      kFrame + slot + kIsInADatasetOf + slot + kElements + kNotAStackOf + slot + kBy + slot +
          kPixelFramesIn + slot,
      kFrame + slot + kIsInANullDataset + kNotAStackOf + slot + kBy + slot + kPixelFramesIn + slot,
      kDatatypeNotSupported,
  };
}

}  // namespace detail

}  // namespace hostline
}  // namespace h5toxds
