// The four entry points through which the host reads a series: open the
// master file, report its header, deliver frames, close. Each runs its body
// inside the one error shield, so that nothing is thrown to the host.
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "dataset/FrameRooms.h"
#include "dataset/H5File.h"
#include "plugin/DiagnosticLine.h"
#include "plugin/FrameDelivery.h"
#include "plugin/HeaderAssembly.h"
#include "plugin/HostContract.h"
#include "plugin/HostError.h"
#include "plugin/HostLines.h"
#include "plugin/OpenFailureLines.h"
#include "plugin/Published.h"
#include "plugin/SeriesRecord.h"
#include "reader/bytes/PrintableText.h"

using namespace h5toxds;

#define H5TOXDS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Set by the build, from the project's version.
constexpr const char* kVersion = H5TOXDS_VERSION;

// The open series: none while no file is open. Every call holds the record
// it started with for its whole length, so that a close or a new header while
// frames are read on other threads frees nothing they use.
Published<SeriesRecord> series;

// The one place that writes the information array (HostContract.h).
void writeInfo(int* info) {
  for (int i = 0; i < kInfoLength; ++i) info[i] = kInfoValues[i];
}

void errorLine(const std::string& text) {
  writeDiagnosticLine(text);
}

// Runs an entry point's body and turns every failure into the flag and one
// line on the standard error stream; nothing is thrown to the host.
template <typename Body>
void guarded(int* error_flag, int otherFailureCode, const char* what, Body body) {
  int flag = otherFailureCode;
  try {
    body();
    flag = kFlagOk;
  } catch (const HostError& error) {
    flag = error.code;
    try {
      errorLine(error.what());
    } catch (...) {
    }
  } catch (const std::bad_alloc&) {
    try {
      errorLine(hostline::kOutOfMemoryWhile + std::string(what));
    } catch (...) {
    }
  } catch (const std::exception& error) {
    try {
      errorLine(hostline::kError + std::string(what) + hostline::kReasonAfter + reasonOf(error));
    } catch (...) {
    }
  } catch (...) {
    try {
      errorLine(hostline::kUnknownFailureWhile + std::string(what));
    } catch (...) {
    }
  }
  *error_flag = flag;
}

const SeriesRecord& requireOpenFile(const Published<SeriesRecord>::Hold& hold) {
  if (hold.get() == nullptr) {
    throw HostError(kFlagNotServed, hostline::kNoFileOpen);
  }
  return *hold.get();
}

// The record of the master file `file_name`. Whatever stops it (a file that
// is not there or not a regular file, no memory, no name) is reported as the
// file that cannot be opened, after a line that says why where the open
// says it; a file that is not HDF5 is named as such.
std::unique_ptr<const SeriesRecord> openSeries(const char* file_name) {
  try {
    std::string name(file_name);
    return std::make_unique<const SeriesRecord>(name, H5File(name));
  } catch (const NotAnHdf5File& error) {
    throw HostError(kFlagSeriesNotRead, hostline::kError + printableName(error.fileName()) +
                                            hostline::kIsNotAnHdf5File);
  } catch (const UnreadableFile& error) {
    const std::string name = hostline::kError + printableName(error.fileName());
    errorLine(error.errorNumber() != 0 ? name + hostline::kReasonAfter + error.reason()
                                       : name + hostline::kIsNotARegularFile);
    throw HostError(kFlagSeriesNotRead, hostline::kCannotOpen, file_name);
  } catch (...) {
    throw HostError(kFlagSeriesNotRead, hostline::kCannotOpen, file_name ? file_name : "");
  }
}

}  // namespace

H5TOXDS_EXPORT void plugin_open(const char* file_name, int* info, int* error_flag) {
  writeInfo(info);
  guarded(error_flag, kFlagSeriesNotRead, hostline::kOpeningTheFile, [&]() {
    std::cout << hostline::kBannerStart << kVersion << hostline::kBannerEnd << std::endl;
    if (Published<SeriesRecord>::Hold(series).get() != nullptr) {
      throw HostError(kFlagSeriesNotRead, hostline::kCanOnlyOpenOneFile);
    }
    std::unique_ptr<const SeriesRecord> opened = openSeries(file_name);
    // The host opens once and then reads frames from several threads: their
    // buffers are made now, not in each thread's first frame.
    readyFrameRooms(*opened);
    series.replace(std::move(opened));
  });
}

H5TOXDS_EXPORT void plugin_get_header(int* width, int* height, int* bytes_per_pixel,
                                      float* x_pixel_size, float* y_pixel_size, int* frame_count,
                                      int* info, int* error_flag) {
  writeInfo(info);
  guarded(error_flag, kFlagSeriesNotRead, hostline::kReadingTheHeader, [&]() {
    SeriesHeader header;
    std::unique_ptr<const SeriesRecord> next;
    {
      const Published<SeriesRecord>::Hold hold(series);
      next = std::make_unique<const SeriesRecord>(assembleHeader(requireOpenFile(hold), header));
    }
    series.replace(std::move(next));
    *width = header.width;
    *height = header.height;
    *bytes_per_pixel = header.bytesPerPixel;
    *x_pixel_size = header.xPixelSize;
    *y_pixel_size = header.yPixelSize;
    *frame_count = header.frameCount;
  });
}

H5TOXDS_EXPORT void plugin_get_data(int* frame_number, int* /*unused*/, int* /*unused*/,
                                    int* pixels, int* info, int* error_flag) {
  writeInfo(info);
  guarded(error_flag, kFlagNotServed, hostline::kReadingAFrame, [&]() {
    const Published<SeriesRecord>::Hold hold(series);
    deliverFrame(requireOpenFile(hold), *frame_number, pixels);
  });
}

H5TOXDS_EXPORT void plugin_close() {
  try {
    series.replace(nullptr);
    releaseFrameRooms();
  } catch (...) {
  }
}
