#include "fuzz/PluginInput.h"

#include <memory>
#include <string>
#include <vector>

#include "fuzz/InputParts.h"
#include "fuzz/ScratchDir.h"

// The plug-in's entry points, compiled into the fuzz target.
extern "C" {
void plugin_open(const char* file_name, int* info, int* error_flag);
void plugin_get_header(int* width, int* height, int* bytes_per_pixel, float* x_pixel_size,
                       float* y_pixel_size, int* frame_count, int* info, int* error_flag);
void plugin_get_data(int* frame_number, int* unused1, int* unused2, int* pixels, int* info,
                     int* error_flag);
void plugin_close();
}

namespace fuzz {

namespace {

constexpr const char* kMasterName = "master.h5";
constexpr size_t kMaxDataFiles = 4;
constexpr int kMaxFrames = 8;
// Frames with more pixels are not asked for.
constexpr uint64_t kMaxFramePixels = 16ull << 20;
// The host's information array is larger than the five values written.
constexpr int kInfoSize = 1024;

void runSequence(const std::string& masterName) {
  std::vector<int> info(kInfoSize);
  int flag = 0;
  plugin_open(masterName.c_str(), info.data(), &flag);
  if (flag != 0) return;

  int width = 0, height = 0, bytesPerPixel = 0, frameCount = 0;
  float xPixelSize = 0, yPixelSize = 0;
  plugin_get_header(&width, &height, &bytesPerPixel, &xPixelSize, &yPixelSize, &frameCount,
                    info.data(), &flag);
  // Frames are asked for even after a failed header: the plug-in must refuse
  // them cleanly.
  uint64_t pixels = flag == 0 && width > 0 && height > 0
                        ? static_cast<uint64_t>(width) * static_cast<uint64_t>(height)
                        : 1;
  if (pixels <= kMaxFramePixels) {
    std::unique_ptr<int[]> frame(new int[pixels]);
    int last = frameCount > 0 && frameCount < kMaxFrames ? frameCount : kMaxFrames;
    for (int f = 0; f <= last + 1; ++f) {
      int number = f, unused1 = 0, unused2 = 0;
      plugin_get_data(&number, &unused1, &unused2, frame.get(), info.data(), &flag);
    }
  }
  plugin_close();
}

}  // namespace

void runPluginInput(const uint8_t* data, size_t size) {
  std::vector<Part> parts = splitAt(data, size, kFileMarker, kMaxDataFiles + 1);
  ScratchDir& scratch = ScratchDir::get();
  QuietStreams quiet;
  try {
    std::string master = scratch.write(kMasterName, parts[0].data, parts[0].size);
    std::vector<std::string> names;
    for (size_t i = 1; i < parts.size(); ++i) {
      std::string name;
      Part bytes{};
      splitName(parts[i], name, bytes);
      // A name given twice keeps its first file.
      bool seen = false;
      for (const std::string& other : names) seen = seen || other == name;
      if (seen || !usableFileName(name, kMasterName)) continue;
      names.push_back(name);
      scratch.write(name, bytes.data, bytes.size);
    }
    runSequence(master);
  } catch (const std::exception&) {
    // Only writing the scratch files throws here; the entry points never do.
  }
  scratch.clear();
}

}  // namespace fuzz
