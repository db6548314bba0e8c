// The four entry points through which the host reads a series: open the
// master file, report its header, deliver frames, close. Each runs its body
// inside the one error shield, so that nothing is thrown to the host.
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "dataset/H5File.h"
#include "plugin/FrameDelivery.h"
#include "plugin/H5DataCache.h"
#include "plugin/H5Error.h"
#include "plugin/HeaderAssembly.h"

#define H5TOXDS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kNumberOfRecords = 16;
constexpr const char* kVersion = "1.3.1";

// The records of the open master file: empty while no file is open, 16 while
// one is. Only plugin_open, plugin_get_header and plugin_close change them;
// frame delivery only reads.
H5DataCaches records;

void writeInfo(int* info) {
  static const int kInfo[5] = {1, 0, 5, 3, -1};
  for (int i = 0; i < 5; ++i) info[i] = kInfo[i];
}

void errorLine(const char* text) {
  // One write per line, so that lines of concurrent calls do not interleave.
  std::string line = std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Runs an entry point's body and turns every failure into the flag and one
// line on the standard error stream; nothing is thrown to the host.
template <typename Body>
void guarded(int* error_flag, int otherFailureCode, const char* what, Body body) {
  int flag = otherFailureCode;
  try {
    body();
    flag = 0;
  } catch (const H5Error& error) {
    flag = error.code;
    try {
      errorLine(error.what());
    } catch (...) {
    }
  } catch (const std::bad_alloc&) {
    try {
      errorLine((std::string("TAMRIX ERROR: OUT OF MEMORY WHILE ") + what).c_str());
    } catch (...) {
    }
  } catch (const std::exception& error) {
    try {
      errorLine((std::string("TAMRIX ERROR: ") + what + ": " + error.what()).c_str());
    } catch (...) {
    }
  } catch (...) {
    try {
      errorLine((std::string("TAMRIX ERROR: UNKNOWN FAILURE WHILE ") + what).c_str());
    } catch (...) {
    }
  }
  *error_flag = flag;
}

void requireOpenFile() {
  if (records.empty()) throw H5Error(-2, "TAMRIX ERROR: NO FILE HAS BEEN OPENED YET");
}

// Opens the master file into the records. Whatever stops it (a file that is
// not there or cannot be mapped, no memory, no name) leaves the records empty
// and is reported as the file that cannot be opened, after whatever line the
// file's opening wrote itself.
void openRecords(const char* file_name) {
  try {
    records.reserve(kNumberOfRecords);
    std::string name(file_name);
    H5File masterFile(name);
    for (int i = 0; i < kNumberOfRecords; ++i) {
      records.push_back(std::make_unique<H5DataCache>(name, masterFile));
    }
  } catch (...) {
    records.clear();
    throw H5Error(-4, "TAMRIX ERROR: CANNOT OPEN ", file_name ? file_name : "");
  }
}

}  // namespace

H5TOXDS_EXPORT void plugin_open(const char* file_name, int* info, int* error_flag) {
  writeInfo(info);
  guarded(error_flag, -4, "OPENING THE FILE", [&]() {
    std::cout << "This is tamrix " << kVersion << " (Copyright 2026 the h5toxds developers)"
              << std::endl;
    if (!records.empty()) throw H5Error(-4, "TAMRIX ERROR: CAN ONLY OPEN ONE FILE AT A TIME ");
    openRecords(file_name);
  });
}

H5TOXDS_EXPORT void plugin_get_header(int* width, int* height, int* bytes_per_pixel,
                                      float* x_pixel_size, float* y_pixel_size, int* frame_count,
                                      int* info, int* error_flag) {
  writeInfo(info);
  guarded(error_flag, -4, "READING THE HEADER", [&]() {
    requireOpenFile();
    const SeriesHeader header = assembleHeader(records);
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
  guarded(error_flag, -2, "READING A FRAME", [&]() {
    requireOpenFile();
    deliverFrame(records, *frame_number, pixels);
  });
}

H5TOXDS_EXPORT void plugin_close() {
  while (!records.empty()) records.pop_back();
}
