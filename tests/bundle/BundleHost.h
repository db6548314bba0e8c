// Test host: loads the built bundle with dlopen and calls its entry points by
// their C names, capturing what they write on the standard output and error
// streams.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempPath.h"

// Present when a sanitizer runtime is linked in; absent from a plain build.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace bundle {

using OpenFn = void (*)(const char*, int*, int*);
using HeaderFn = void (*)(int*, int*, int*, float*, float*, int*, int*, int*);
using DataFn = void (*)(int*, int*, int*, int*, int*, int*);
using CloseFn = void (*)();

// What one call left behind.
struct Call {
  int flag = 12345;
  std::array<int, 8> info{};
  std::string out;
  std::string err;
};

struct Header {
  int width = -7, height = -7, bytesPerPixel = -7, frameCount = -7;
  float xPixelSize = -7, yPixelSize = -7;
};

// Descriptors 1 and 2 sent to temporary files without names while it
// lives (nothing is left behind, also by a killed test).
class Redirected {
 public:
  Redirected() {
    std::fflush(stdout);
    std::fflush(stderr);
    outFd = testdata::unnamedTempFile();
    errFd = testdata::unnamedTempFile();
    savedOut = dup(1);
    savedErr = dup(2);
    dup2(outFd, 1);
    dup2(errFd, 2);
    // A sanitizer's reports still reach the real standard error stream.
    if (__sanitizer_set_report_fd) {
      __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(savedErr)));
    }
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;
  ~Redirected() {
    restore();
    close(outFd);
    close(errFd);
  }

  // Puts the streams back and returns what was written to each.
  void finish(std::string& out, std::string& err) {
    restore();
    out = testdata::readFromStart(outFd);
    err = testdata::readFromStart(errFd);
  }

 private:
  void restore() {
    if (savedOut < 0) return;
    if (__sanitizer_set_report_fd) {
      __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(2)));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    savedOut = savedErr = -1;
  }

  int outFd, errFd, savedOut, savedErr;
};

// Runs `fn` with file descriptors 1 and 2 sent to temporary files, and
// returns what was written to each.
inline void capture(const std::function<void()>& fn, std::string& out, std::string& err) {
  Redirected streams;
  fn();
  streams.finish(out, err);
}

class Host {
 public:
  Host() {
    handle = dlopen(H5TOXDS_BUNDLE, RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    openFn = reinterpret_cast<OpenFn>(dlsym(handle, "plugin_open"));
    headerFn = reinterpret_cast<HeaderFn>(dlsym(handle, "plugin_get_header"));
    dataFn = reinterpret_cast<DataFn>(dlsym(handle, "plugin_get_data"));
    closeFn = reinterpret_cast<CloseFn>(dlsym(handle, "plugin_close"));
    if (!openFn || !headerFn || !dataFn || !closeFn)
      throw std::runtime_error("missing entry point");
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // One host for the whole test process: the bundle's state lives from
  // loading to unloading, as in the host program.
  static Host& get() {
    static Host host;
    return host;
  }

  Call open(const std::string& name) {
    Call call;
    std::vector<int> info(1024, 99);
    capture([&] { openFn(name.c_str(), info.data(), &call.flag); }, call.out, call.err);
    std::copy(info.begin(), info.begin() + 8, call.info.begin());
    return call;
  }

  Call header(Header& h) {
    Call call;
    std::vector<int> info(1024, 99);
    capture(
        [&] {
          headerFn(&h.width, &h.height, &h.bytesPerPixel, &h.xPixelSize, &h.yPixelSize,
                   &h.frameCount, info.data(), &call.flag);
        },
        call.out, call.err);
    std::copy(info.begin(), info.begin() + 8, call.info.begin());
    return call;
  }

  Call data(int frame, std::vector<int>& pixels) {
    Call call;
    std::vector<int> info(1024, 99);
    int unused1 = 0, unused2 = 0;
    capture([&] { dataFn(&frame, &unused1, &unused2, pixels.data(), info.data(), &call.flag); },
            call.out, call.err);
    std::copy(info.begin(), info.begin() + 8, call.info.begin());
    return call;
  }

  // Without capturing: for many threads at once.
  int dataQuiet(int frame, int* pixels) {
    int info[1024];
    int flag = 12345, unused1 = 0, unused2 = 0;
    dataFn(&frame, &unused1, &unused2, pixels, info, &flag);
    return flag;
  }

  void close() { closeFn(); }

  OpenFn openFn;
  HeaderFn headerFn;
  DataFn dataFn;
  CloseFn closeFn;

 private:
  void* handle;
};

// Opens `master` afresh and reads its header into `h`: "" when both calls
// succeed, else the name of the one that failed.
inline std::string openWithHeader(Host& host, const std::string& master, Header& h) {
  host.close();
  if (host.open(master).flag != 0) return "plugin_open failed";
  if (host.header(h).flag != 0) return "plugin_get_header failed";
  return "";
}

// The five values every call writes, followed by the untouched rest.
inline bool infoIsFixed(const Call& call) {
  return call.info[0] == 1 && call.info[1] == 0 && call.info[2] == 5 && call.info[3] == 3 &&
         call.info[4] == -1 && call.info[5] == 99;
}

}  // namespace bundle
