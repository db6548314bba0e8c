// Reads series through a bundle as the host does and prints, for each master
// file named, what the entry points answered: the flags, the header's values
// and, for every frame, its flag and the CRC-32 of its pixels.
//
//   frame_digest BUNDLE MASTER...
//
// Two builds of the bundle read the files alike when their outputs are equal:
// the cross build's check compares the target's bundle with the machine's.
#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using OpenFn = void (*)(const char*, int*, int*);
using HeaderFn = void (*)(int*, int*, int*, float*, float*, int*, int*, int*);
using DataFn = void (*)(int*, int*, int*, int*, int*, int*);
using CloseFn = void (*)();

// Frames read of one series at most: enough for every generated master.
constexpr int kMaxFrames = 4096;
// Frames larger than this many pixels are not read.
constexpr long long kMaxPixels = 1LL << 26;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: frame_digest BUNDLE MASTER...\n");
    return 2;
  }
  void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "frame_digest: %s\n", dlerror());
    return 2;
  }
  const auto openFn = reinterpret_cast<OpenFn>(dlsym(handle, "plugin_open"));
  const auto headerFn = reinterpret_cast<HeaderFn>(dlsym(handle, "plugin_get_header"));
  const auto dataFn = reinterpret_cast<DataFn>(dlsym(handle, "plugin_get_data"));
  const auto closeFn = reinterpret_cast<CloseFn>(dlsym(handle, "plugin_close"));
  if (!openFn || !headerFn || !dataFn || !closeFn) {
    std::fprintf(stderr, "frame_digest: an entry point is missing\n");
    return 2;
  }
  std::vector<int> info(1024);
  std::vector<int> pixels;
  for (int a = 2; a < argc; ++a) {
    int flag = 0;
    openFn(argv[a], info.data(), &flag);
    std::printf("master %s open %d\n", argv[a], flag);
    if (flag == 0) {
      int width = 0, height = 0, bytes = 0, frames = 0;
      float xSize = 0, ySize = 0;
      headerFn(&width, &height, &bytes, &xSize, &ySize, &frames, info.data(), &flag);
      std::printf("header %d %d %d %d %.9g %.9g %d\n", flag, width, height, bytes, xSize, ySize,
                  frames);
      const long long count = static_cast<long long>(width) * height;
      if (flag == 0 && count > 0 && count <= kMaxPixels) {
        pixels.assign(static_cast<size_t>(count), 0);
        for (int frame = 1; frame <= frames && frame <= kMaxFrames; ++frame) {
          int unused = 0, frameFlag = 0;
          int number = frame;
          std::fill(pixels.begin(), pixels.end(), 0);
          dataFn(&number, &unused, &unused, pixels.data(), info.data(), &frameFlag);
          const uLong crc = crc32_z(0L, reinterpret_cast<const Bytef*>(pixels.data()),
                                    pixels.size() * sizeof(int));
          std::printf("frame %d %d %08lx\n", frame, frameFlag, static_cast<unsigned long>(crc));
        }
      }
    }
    closeFn();
  }
  return 0;
}
