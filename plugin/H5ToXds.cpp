// The four entry points through which the host reads a series: open the
// master file, report its header, deliver frames, close.
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/H5File.h"
#include "plugin/H5Error.h"

#define H5TOXDS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kNumberOfRecords = 16;
constexpr const char* kVersion = "1.3.1";

// What the plug-in knows about the open master file.
struct H5DataCache {
  H5DataCache(const std::string& name, const H5File& file) : masterFileName(name), masterFile(file) {}

  std::string masterFileName;
  H5File masterFile;
  int width = 0;
  int height = 0;
  int bytesPerPixel = 0;
  int nFramesPerDataset = 0;
  std::shared_ptr<int> pixelMask;
  float xPixelSize = 0;
  float yPixelSize = 0;
  bool allFramesInMaster = false;
};

// The records of the open master file: empty while no file is open, 16 while
// one is.
std::vector<std::unique_ptr<H5DataCache>> records;

void writeInfo(int* info) {
  static const int kInfo[5] = {1, 0, 5, 3, -1};
  for (int i = 0; i < 5; ++i) info[i] = kInfo[i];
}

void errorLine(const std::string& text) { std::cerr << text << std::endl; }

// Runs an entry point's body and turns every failure into the flag and one
// line on the standard error stream; nothing is thrown to the host.
template <typename Body>
void guarded(int* error_flag, int otherFailureCode, const char* what, Body body) {
  try {
    body();
    *error_flag = 0;
  } catch (const H5Error& error) {
    errorLine(error.what());
    *error_flag = error.code;
  } catch (const std::bad_alloc&) {
    errorLine(std::string("TAMRIX ERROR: OUT OF MEMORY WHILE ") + what);
    *error_flag = otherFailureCode;
  } catch (const std::exception& error) {
    errorLine(std::string("TAMRIX ERROR: ") + what + ": " + error.what());
    *error_flag = otherFailureCode;
  } catch (...) {
    errorLine(std::string("TAMRIX ERROR: UNKNOWN FAILURE WHILE ") + what);
    *error_flag = otherFailureCode;
  }
}

void requireOpenFile() {
  if (records.empty()) throw H5Error(-2, "TAMRIX ERROR: NO FILE HAS BEEN OPENED YET");
}

}  // namespace

H5TOXDS_EXPORT void plugin_open(const char* file_name, int* info, int* error_flag) {
  writeInfo(info);
  *error_flag = 0;
  try {
    std::cout << "This is tamrix " << kVersion << " (Copyright 2026 the h5toxds developers)"
              << std::endl;
    if (!records.empty()) {
      errorLine("TAMRIX ERROR: CAN ONLY OPEN ONE FILE AT A TIME ");
      *error_flag = -4;
      return;
    }
    records.reserve(kNumberOfRecords);
    std::string name(file_name);
    try {
      H5File masterFile(name);
      for (int i = 0; i < kNumberOfRecords; ++i) {
        records.push_back(std::make_unique<H5DataCache>(name, masterFile));
      }
    } catch (const std::out_of_range&) {
      records.clear();
      errorLine("TAMRIX ERROR: CANNOT OPEN " + name);
      *error_flag = -4;
    }
  } catch (...) {
    records.clear();
    try {
      errorLine(std::string("TAMRIX ERROR: CANNOT OPEN ") + (file_name ? file_name : ""));
    } catch (...) {
    }
    *error_flag = -4;
  }
}

H5TOXDS_EXPORT void plugin_get_header(int* width, int* height, int* bytes_per_pixel,
                                      float* x_pixel_size, float* y_pixel_size, int* frame_count,
                                      int* info, int* error_flag) {
  writeInfo(info);
  guarded(error_flag, -4, "READING THE HEADER", [&]() {
    requireOpenFile();
    (void)width;
    (void)height;
    (void)bytes_per_pixel;
    (void)x_pixel_size;
    (void)y_pixel_size;
    (void)frame_count;
    throw H5Error(-4, "TAMRIX ERROR: HEADER NOT IMPLEMENTED");
  });
}

H5TOXDS_EXPORT void plugin_get_data(int* frame_number, int* /*unused*/, int* /*unused*/,
                                    int* pixels, int* info, int* error_flag) {
  writeInfo(info);
  guarded(error_flag, -2, "READING A FRAME", [&]() {
    requireOpenFile();
    (void)frame_number;
    (void)pixels;
    throw H5Error(-2, "TAMRIX ERROR: FRAMES NOT IMPLEMENTED");
  });
}

H5TOXDS_EXPORT void plugin_close() {
  while (!records.empty()) records.pop_back();
}
