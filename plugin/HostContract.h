// What the host reads back from the plug-in besides the values it asks for:
// the error flag of plugin_open, plugin_get_header and plugin_get_data, and
// the information array that the same three calls fill.
#pragma once

namespace h5toxds {

// The error flag. A call that succeeds writes kFlagOk; every failure writes
// one of the three negative codes, by which the host tells them apart. -1 is
// never written.
constexpr int kFlagOk = 0;
// The request cannot be served: no file is open, the frame number is below
// 1, or the frame's dataset cannot be opened or does not hold the frame.
// Every other failure of plugin_get_data ends with this code too.
constexpr int kFlagNotServed = -2;
// The frames are stored in a type that is not converted to the host's ints.
constexpr int kFlagTypeNotConverted = -3;
// The series cannot be read: the master file cannot be opened, a second file
// is opened while one is open, or a header value cannot be read. Every other
// failure of plugin_open and plugin_get_header ends with this code too.
constexpr int kFlagSeriesNotRead = -4;

// The information array: its positions and the values written there. The
// three calls write all of them first, before any check, so that the host
// has them whether the call succeeds or not; the host's array may be longer,
// and what follows kInfoLength is left as it is. writeInfo in H5ToXds.cpp is
// the one place that writes them.
enum InfoPosition : int {
  // An identifier the host receives as it is.
  kInfoIdentifier,
  // The interface version declared to the host, major, minor and patch: the
  // same since the first release. It is not the release number of the
  // banner.
  kInfoVersionMajor,
  kInfoVersionMinor,
  kInfoVersionPatch,
  // A build stamp; -1: none given.
  kInfoBuildTime,
  kInfoLength
};

constexpr int kInfoValues[kInfoLength] = {
    /* kInfoIdentifier */ 1,
    /* kInfoVersionMajor */ 0,
    /* kInfoVersionMinor */ 5,
    /* kInfoVersionPatch */ 3,
    /* kInfoBuildTime */ -1,
};

}  // namespace h5toxds
