// Command-line host: loads the bundle by path and calls its four entry
// points by their C names, as the host program does.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using OpenFn = void (*)(const char*, int*, int*);
using HeaderFn = void (*)(int*, int*, int*, float*, float*, int*, int*, int*);
using DataFn = void (*)(int*, int*, int*, int*, int*, int*);
using CloseFn = void (*)();

void usage(FILE* out) {
  std::fprintf(out,
               "usage: h5toxds-check [--bundle PATH] MASTER\n"
               "Opens MASTER through the bundle and prints the header values.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string bundle = H5TOXDS_DEFAULT_BUNDLE;
  std::string master;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else if (arg == "--bundle" && i + 1 < argc) {
      bundle = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && master.empty()) {
      master = arg;
    } else {
      usage(stderr);
      return 2;
    }
  }
  if (master.empty()) {
    usage(stderr);
    return 2;
  }
  void* handle = dlopen(bundle.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "h5toxds-check: cannot load %s: %s\n", bundle.c_str(), dlerror());
    return 2;
  }
  auto open = reinterpret_cast<OpenFn>(dlsym(handle, "plugin_open"));
  auto header = reinterpret_cast<HeaderFn>(dlsym(handle, "plugin_get_header"));
  auto close = reinterpret_cast<CloseFn>(dlsym(handle, "plugin_close"));
  if (!open || !header || !close) {
    std::fprintf(stderr, "h5toxds-check: %s lacks the plug-in entry points\n", bundle.c_str());
    return 2;
  }
  std::vector<int> info(1024, 0);
  int flag = 0;
  open(master.c_str(), info.data(), &flag);
  if (flag != 0) return 1;
  int width = 0, height = 0, bytes = 0, frames = 0;
  float xSize = 0, ySize = 0;
  header(&width, &height, &bytes, &xSize, &ySize, &frames, info.data(), &flag);
  if (flag == 0) {
    std::printf("width %d\nheight %d\nbytes per pixel %d\npixel size %g x %g\nframes %d\n", width,
                height, bytes, xSize, ySize, frames);
  }
  close();
  return flag == 0 ? 0 : 1;
}
