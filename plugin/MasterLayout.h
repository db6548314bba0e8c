// Where a series' master file keeps what the plug-in reads: the detector's
// pixel sizes, mask and counts, and the frames, either in numbered data
// datasets "/entry/data/data_" followed by at least six digits or all in
// "/entry/data/data" (a virtual dataset over data files, in NXmx masters).
//
// NXmx masters (kDefinitionPath says NXmx, or there is no detectorSpecific
// group): their mask is at kNxPixelMaskPath, read only where kPixelMaskPath
// is not there, and may be missing (no pixel masked); their frame count is
// that of the frames, used only where kNImagesPath is not there.
#pragma once

namespace h5toxds {

constexpr const char* kXPixelSizePath = "/entry/instrument/detector/x_pixel_size";
constexpr const char* kYPixelSizePath = "/entry/instrument/detector/y_pixel_size";
constexpr const char* kPixelMaskPath = "/entry/instrument/detector/detectorSpecific/pixel_mask";
constexpr const char* kNxPixelMaskPath = "/entry/instrument/detector/pixel_mask";
constexpr const char* kDetectorSpecificPath = "/entry/instrument/detector/detectorSpecific";
constexpr const char* kDefinitionPath = "/entry/definition";
constexpr const char* kNImagesPath = "/entry/instrument/detector/detectorSpecific/nimages";
constexpr const char* kNTriggerPath = "/entry/instrument/detector/detectorSpecific/ntrigger";
constexpr const char* kFirstDataPath = "/entry/data/data_000001";
constexpr const char* kMasterDataPath = "/entry/data/data";
constexpr const char* kNumberedDataPrefix = "/entry/data/data_";

}  // namespace h5toxds
