// Runs many damaged copies of a series through the bundle, each the whole
// way a host goes (open, header, every frame, close), in a worker process
// that the runner watches: a case that crashes the worker or does not finish
// in time is recorded against that case and the next worker goes on after it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Sanitizers.h"
#include "bundle/BundleHost.h"
#include "bundle/ScratchSeries.h"

namespace bundle {

// One change to one file of the series: a cut to `length` bytes, or bytes
// written over the file from `offset` on.
struct Damage {
  size_t file = 0;  // index into DamageRunner::files
  bool cut = false;
  uint64_t offset = 0;  // cut length, or first byte overwritten
  std::string bytes;    // the bytes written for an overwrite

  std::string describe(const std::vector<std::string>& names) const {
    std::string text = names[file] + (cut ? " cut to " : " overwritten at ") +
                       std::to_string(offset) + (cut ? " bytes" : " with");
    if (!cut) {
      char hex[8];
      for (unsigned char c : bytes) {
        std::snprintf(hex, sizeof hex, " %02x", c);
        text += hex;
      }
    }
    return text;
  }
};

// What the sweep found wrong, case by case.
struct Fault {
  size_t caseIndex;
  std::string what;
};

// What the cases of a sweep got from the bundle, summed.
struct Tally {
  size_t opened = 0;          // plugin_open gave 0
  size_t headers = 0;         // plugin_get_header gave 0
  size_t served = 0;          // frames given with flag 0
  size_t refused = 0;         // frames given with a negative flag
  size_t comparedFrames = 0;  // frames checked against the undamaged reference
  // Frames of the damaged data file itself served with flag 0 but other
  // pixels than before: damage that no check of the format can see (stored
  // chunks carry no checksum; only the metadata does), and among them those
  // served with the pixels of another frame of the series.
  size_t changedServed = 0;
  size_t otherFrameServed = 0;
};

class DamageRunner {
 public:
  // `framesPerFile` = 0 when the frames are in the master file.
  DamageRunner(const SeriesFacts& series, const ScratchSeries& copies, int perFile)
      : facts(series), scratch(copies), framesPerFile(perFile) {
    names.push_back(facts.masterName());
    if (framesPerFile > 0) {
      int lastFrame = facts.reference.empty() ? 0 : facts.reference.rbegin()->first;
      for (int number = 1; (number - 1) * framesPerFile < lastFrame; ++number) {
        names.push_back(facts.dataFileName(number));
      }
    }
    for (const auto& name : names) originals.push_back(slurp(scratch.path(name)));
  }

  // Every cut length of `lengths` for every file.
  std::vector<Damage> cuts(const std::vector<uint64_t>& lengths) const {
    std::vector<Damage> result;
    for (size_t file = 0; file < names.size(); ++file) {
      std::vector<uint64_t> own;
      for (uint64_t length : lengths) {
        if (length < originals[file].size()) own.push_back(length);
      }
      std::sort(own.begin(), own.end());
      own.erase(std::unique(own.begin(), own.end()), own.end());
      for (uint64_t length : own) result.push_back(Damage{file, true, length, {}});
    }
    return result;
  }

  // Every 1/64 of each file and each of its first `head` lengths.
  std::vector<Damage> standardCuts(uint64_t head) const {
    std::vector<uint64_t> lengths;
    for (uint64_t i = 0; i < head; ++i) lengths.push_back(i);
    uint64_t largest = 0;
    for (const auto& original : originals) largest = std::max<uint64_t>(largest, original.size());
    std::vector<Damage> result;
    for (size_t file = 0; file < names.size(); ++file) {
      std::vector<uint64_t> own = lengths;
      for (uint64_t k = 1; k < 64; ++k) own.push_back(originals[file].size() * k / 64);
      for (const Damage& damage : cuts(own)) {
        if (damage.file == file) result.push_back(damage);
      }
    }
    return result;
  }

  // `perFile` overwrites of each file from a fixed seed: mostly single bytes,
  // some runs of up to 8; every overwrite changes at least its first byte.
  std::vector<Damage> overwrites(size_t perFile, uint64_t seed) const {
    std::vector<Damage> result;
    uint64_t state = seed;
    auto next = [&state] {  // splitmix64: the same sequence everywhere
      uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      return z ^ (z >> 31);
    };
    for (size_t file = 0; file < names.size(); ++file) {
      const std::string& original = originals[file];
      for (size_t i = 0; i < perFile; ++i) {
        Damage damage;
        damage.file = file;
        damage.offset = next() % original.size();
        size_t run = next() % 4 == 0 ? 2 + next() % 7 : 1;
        run = std::min<size_t>(run, original.size() - damage.offset);
        for (size_t j = 0; j < run; ++j) {
          unsigned char old = static_cast<unsigned char>(original[damage.offset + j]);
          unsigned char value;
          switch (next() % 4) {
            case 0:
              value = 0x00;
              break;
            case 1:
              value = 0xff;
              break;
            case 2:
              value = static_cast<unsigned char>(old ^ (1u << (next() % 8)));
              break;
            default:
              value = static_cast<unsigned char>(next());
              break;
          }
          if (j == 0 && value == old) value = static_cast<unsigned char>(old ^ 0x80);
          damage.bytes.push_back(static_cast<char>(value));
        }
        result.push_back(damage);
      }
    }
    return result;
  }

  // Runs every case and returns the faults found.
  std::vector<Fault> run(const std::vector<Damage>& cases, int secondsPerCase = 10) {
    Host::get();  // load the bundle once, before the workers are forked
    std::vector<Fault> faults;
    size_t next = 0;
    while (next < cases.size()) {
      int channel[2];
      if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
      std::fflush(stdout);
      std::fflush(stderr);
      pid_t worker = fork();
      if (worker < 0) throw std::runtime_error("fork failed");
      if (worker == 0) {
        close(channel[0]);
        workerLoop(cases, next, channel[1]);
        _exit(0);
      }
      close(channel[1]);
      bool finished = false;
      while (!finished) {
        pollfd waiting{channel[0], POLLIN, 0};
        int ready = poll(&waiting, 1, secondsPerCase * 1000);
        if (ready == 0) {
          kill(worker, SIGKILL);
          faults.push_back({next, "no answer within " + std::to_string(secondsPerCase) +
                                      " s (hang) with " + cases[next].describe(names)});
          ++next;
          break;
        }
        Record record;
        ssize_t got = read(channel[0], &record, sizeof record);
        if (got == static_cast<ssize_t>(sizeof record)) {
          tally.opened += record.tally.opened;
          tally.headers += record.tally.headers;
          tally.served += record.tally.served;
          tally.refused += record.tally.refused;
          tally.comparedFrames += record.tally.comparedFrames;
          tally.changedServed += record.tally.changedServed;
          tally.otherFrameServed += record.tally.otherFrameServed;
          if (record.tally.otherFrameServed > 0 && otherFrameExamples.size() < 20) {
            otherFrameExamples.push_back(cases[record.caseIndex].describe(names));
          }
          if (record.verdict[0] != 0) faults.push_back({record.caseIndex, record.verdict});
          next = record.caseIndex + 1;
          finished = next == cases.size();
          continue;
        }
        // The worker went away inside case `next`.
        int status = 0;
        waitpid(worker, &status, 0);
        worker = -1;
        if (WIFSIGNALED(status)) {
          faults.push_back({next, std::string("signal ") + strsignal(WTERMSIG(status)) + " with " +
                                      cases[next].describe(names)});
        } else {
          faults.push_back({next, "worker exited with status " +
                                      std::to_string(WEXITSTATUS(status)) + " with " +
                                      cases[next].describe(names)});
        }
        ++next;
        break;
      }
      close(channel[0]);
      if (worker > 0) waitpid(worker, nullptr, 0);
      restoreAll();
    }
    return faults;
  }

  std::vector<std::string> names;
  std::vector<std::string> originals;
  Tally tally;  // of the cases run so far
  std::vector<std::string> otherFrameExamples;

 private:
  struct Record {
    size_t caseIndex;
    Tally tally;
    char verdict[200];
  };

  void restoreAll() const {
    for (size_t i = 0; i < names.size(); ++i) writeWhole(scratch.path(names[i]), originals[i]);
  }

  void apply(const Damage& damage) const {
    const std::string& original = originals[damage.file];
    if (damage.cut) {
      writeWhole(scratch.path(names[damage.file]), original.substr(0, damage.offset));
      return;
    }
    std::string changed = original;
    changed.replace(damage.offset, damage.bytes.size(), damage.bytes);
    writeWhole(scratch.path(names[damage.file]), changed);
  }

  // The data file (1, 2, ...) that holds `frame`, 0 for the master file.
  int fileOfFrame(int frame) const {
    return framesPerFile > 0 ? (frame - 1) / framesPerFile + 1 : 0;
  }

  static bool isFlag(int flag) { return flag == 0 || flag == -2 || flag == -3 || flag == -4; }

  // One case the way the host runs it; returns "" or what went wrong.
  std::string runCase(const Damage& damage, Tally& counts) const {
    Host& host = Host::get();
    int info[1024];
    int flag = 12345;
    std::string what;
    host.openFn(scratch.master.c_str(), info, &flag);
    if (flag != 0 && flag != -4) return "plugin_open flag " + std::to_string(flag);
    if (flag != 0) return "";
    ++counts.opened;
    int width = -7, height = -7, bpp = -7, frames = -7;
    float xps = -7, yps = -7;
    flag = 12345;
    host.headerFn(&width, &height, &bpp, &xps, &yps, &frames, info, &flag);
    if (!isFlag(flag)) what = "plugin_get_header flag " + std::to_string(flag);
    if (flag == 0) ++counts.headers;
    const bool headerAsBefore = flag == 0 && width == facts.width && height == facts.height &&
                                bpp == facts.bytesPerPixel && frames == facts.frameCount;
    // Damage in one data file other than the first (whose length fixes the
    // frames per file) leaves the frames of the other files as they were.
    const int damagedData = static_cast<int>(damage.file);
    const bool othersIntact = headerAsBefore && damagedData >= 2;
    const int64_t count = static_cast<int64_t>(width) * height;
    if (what.empty() && flag == 0 && count > 0 && count <= (int64_t{1} << 26)) {
      constexpr int kGuard = 1024;
      constexpr int kPoison = 0x5a5a5a5a;
      std::vector<int> pixels(static_cast<size_t>(count) + kGuard, kPoison);
      const int lastFrame = facts.reference.empty() ? 0 : facts.reference.rbegin()->first;
      for (int frame = 1; frame <= lastFrame + 1 && what.empty(); ++frame) {
        int number = frame;
        int unused1 = 0, unused2 = 0;
        flag = 12345;
        host.dataFn(&number, &unused1, &unused2, pixels.data(), info, &flag);
        if (flag == 0) ++counts.served;
        if (flag < 0) ++counts.refused;
        if (!isFlag(flag)) {
          what = "frame " + std::to_string(frame) + " flag " + std::to_string(flag);
        } else if (std::any_of(pixels.begin() + count, pixels.end(),
                               [](int v) { return v != kPoison; })) {
          what = "frame " + std::to_string(frame) + " written beyond width x height";
        } else if (othersIntact && fileOfFrame(frame) != damagedData) {
          ++counts.comparedFrames;
          auto expected = facts.flags.find(frame);
          if (expected != facts.flags.end() && flag != expected->second) {
            what = "undamaged frame " + std::to_string(frame) + " flag " + std::to_string(flag) +
                   " instead of " + std::to_string(expected->second);
          } else if (flag == 0 && facts.reference.count(frame) &&
                     !std::equal(pixels.begin(), pixels.begin() + count,
                                 facts.reference.at(frame).begin())) {
            what = "undamaged frame " + std::to_string(frame) + " served with other pixels";
          }
        } else if (othersIntact && flag == 0 && facts.reference.count(frame) &&
                   !std::equal(pixels.begin(), pixels.begin() + count,
                               facts.reference.at(frame).begin())) {
          ++counts.changedServed;
          for (const auto& other : facts.reference) {
            if (std::equal(pixels.begin(), pixels.begin() + count, other.second.begin())) {
              ++counts.otherFrameServed;
              break;
            }
          }
        }
      }
    }
    host.closeFn();
    return what;
  }

  void workerLoop(const std::vector<Damage>& cases, size_t first, int channel) const {
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 1);
    dup2(devNull, 2);
    close(devNull);
    // A damaged size must not take the machine's memory: a bound that any
    // honest request of these small series stays far below. AddressSanitizer
    // cannot run under it; there its own allocator refuses such requests.
    if (!testdata::kUnderAddressSanitizer) {
      rlimit memory{size_t{4} << 30, size_t{4} << 30};
      setrlimit(RLIMIT_AS, &memory);
    }
    for (size_t i = first; i < cases.size(); ++i) {
      apply(cases[i]);
      Record record{};
      std::string what = runCase(cases[i], record.tally);
      writeWhole(scratch.path(names[cases[i].file]), originals[cases[i].file]);
      record.caseIndex = i;
      if (!what.empty()) {
        what += " with " + cases[i].describe(names);
        std::snprintf(record.verdict, sizeof record.verdict, "%s", what.c_str());
      }
      if (write(channel, &record, sizeof record) != static_cast<ssize_t>(sizeof record)) _exit(3);
    }
  }

  const SeriesFacts& facts;
  const ScratchSeries& scratch;
  int framesPerFile;
};

}  // namespace bundle
