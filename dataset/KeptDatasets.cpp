#include "dataset/KeptDatasets.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>

namespace h5toxds {

struct KeptDatasets::Record {
  explicit Record(const Dataset& opened) : dataset(opened) {}

  Dataset dataset;
  // The file as it was when the dataset was read.
  FileIdentity identity;
  std::atomic<uint64_t> lastUse{0};
  // When the file's name is to be looked at next (coarse monotonic clock,
  // nanoseconds): every call that finds the time passed looks, and a look
  // that finds the name leading to the same file moves it on.
  std::atomic<int64_t> nextNameLook{0};
  // Next on the list of retired records.
  Record* next = nullptr;
};

namespace {

size_t openLimitFor(size_t asked) {
  if (asked > 0) return asked;
  size_t limit = KeptDatasets::kMaxKeptFiles;
  struct rlimit descriptors;
  if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
    // The host and the rest of the process keep the other three quarters.
    limit = std::min<size_t>(limit, static_cast<size_t>(descriptors.rlim_cur / 4));
  }
  return std::max<size_t>(limit, 1);
}

// How often a kept file's name is looked at again: a folder swapped for
// another, or a symbolic link retargeted, is noticed within this time and
// a tick of the coarse clock.
constexpr int64_t kNameLookNanoseconds = 500 * 1000 * 1000;

// The coarse monotonic clock, read without a system call (on Linux through
// the vDSO; a system without a coarse clock reads its monotonic one, which
// macOS serves from user space too); 0 when it cannot be read, and then
// every call looks.
#ifdef CLOCK_MONOTONIC_COARSE
constexpr clockid_t kLookClock = CLOCK_MONOTONIC_COARSE;
#else
constexpr clockid_t kLookClock = CLOCK_MONOTONIC;
#endif
int64_t coarseNow() {
  struct timespec now;
  if (clock_gettime(kLookClock, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * 1000 * 1000 * 1000 + now.tv_nsec;
}

// Whether `name` still leads to the file of `identity` (the same device and
// inode, symbolic links followed).
bool nameLeadsTo(const std::string& name, const FileIdentity& identity) {
  struct stat status;
  if (stat(name.c_str(), &status) != 0) return false;
  return static_cast<uint64_t>(status.st_dev) == identity.device &&
         static_cast<uint64_t>(status.st_ino) == identity.inode;
}

// Whether the name of `record`'s file is due to be looked at: the last look
// lies longer ago than the interval. Every call that finds it due looks
// itself before it uses the record, so that no call serves a record whose
// name was last looked at longer ago; the look that finds the name as it
// was moves the next one on.
template <typename Record>
bool nameLookDue(const Record& record, int64_t now) {
  return now == 0 || now >= record.nextNameLook.load(std::memory_order_relaxed);
}

}  // namespace

KeptDatasets::KeptDatasets(size_t slotsWanted, size_t maxOpenWanted)
    : slotCount(slotsWanted),
      openLimit(openLimitFor(maxOpenWanted)),
      slots(new std::atomic<Record*>[slotsWanted]) {
  for (size_t i = 0; i < slotCount; ++i) slots[i].store(nullptr);
}

KeptDatasets::~KeptDatasets() {
  for (size_t i = 0; i < slotCount; ++i) delete slots[i].load();
  for (Record* lists : {retired.load(), pending}) {
    while (lists != nullptr) {
      Record* next = lists->next;
      delete lists;
      lists = next;
    }
  }
}

KeptDatasets::Use::Use(KeptDatasets& kept) : table(kept), counter(kept.epochs.enter()) {}

KeptDatasets::Use::~Use() {
  Epochs::leave(counter);
  table.reclaim();
}

const Dataset* KeptDatasets::Use::find(uint64_t number) {
  if (number == 0 || number > table.slotCount) return nullptr;
  Record* record = table.slots[number - 1].load();
  if (record == nullptr) return nullptr;
  bool unchanged = false;
  try {
    const FileIdentity now = record->dataset.holdingFile().openDescriptor()->identity();
    unchanged = now.unchangedSince(record->identity);
    // The file's name may lead to another file by now (its folder swapped,
    // a symbolic link retargeted), looked at once in a while.
    const int64_t clock = coarseNow();
    if (unchanged && nameLookDue(*record, clock)) {
      unchanged = nameLeadsTo(record->dataset.holdingFile().fileName(), record->identity);
      if (unchanged && clock != 0) {
        record->nextNameLook.store(clock + kNameLookNanoseconds, std::memory_order_relaxed);
      }
    }
  } catch (...) {
  }
  if (!unchanged) {
    if (table.takeOut(number, record)) table.retire(record);
    return nullptr;
  }
  record->lastUse.store(table.useClock.fetch_add(1, std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
  return &record->dataset;
}

const Dataset* KeptDatasets::Use::keep(uint64_t number, const Dataset& dataset) {
  if (number == 0 || number > table.slotCount) return nullptr;
  const H5File& file = dataset.holdingFile();
  if (!file.identity().settled || !file.openDescriptor()) return nullptr;
  // Records retired but not freed yet still hold their descriptors: at the
  // bound, the least recently used is retired for a later call to keep its
  // dataset in its place, and this one is not kept.
  if (table.open.load() >= table.openLimit) {
    table.closeLeastRecentlyUsed();
    return nullptr;
  }
  try {
    std::unique_ptr<Record> made(new Record(dataset));
    if (!made->dataset.prepareForThreads()) return nullptr;
    // Nothing written while the metadata was read.
    if (!file.openDescriptor()->identity().unchangedSince(file.identity())) return nullptr;
    made->identity = file.identity();
    made->nextNameLook.store(coarseNow() + kNameLookNanoseconds, std::memory_order_relaxed);
    made->lastUse.store(table.useClock.fetch_add(1, std::memory_order_relaxed) + 1,
                        std::memory_order_relaxed);
    Record* record = made.release();
    table.open.fetch_add(1);
    Record* old = table.slots[number - 1].exchange(record);
    if (old != nullptr) table.retire(old);
    return &record->dataset;
  } catch (...) {
    return nullptr;
  }
}

void KeptDatasets::Use::forget(uint64_t number, const Dataset* kept) {
  if (number == 0 || number > table.slotCount) return;
  Record* record = table.slots[number - 1].load();
  if (record == nullptr || &record->dataset != kept) return;
  if (table.takeOut(number, record)) table.retire(record);
}

bool KeptDatasets::takeOut(uint64_t number, Record* record) {
  Record* expected = record;
  return slots[number - 1].compare_exchange_strong(expected, nullptr);
}

void KeptDatasets::closeLeastRecentlyUsed() {
  size_t oldest = slotCount;
  Record* candidate = nullptr;
  uint64_t oldestUse = UINT64_MAX;
  for (size_t i = 0; i < slotCount; ++i) {
    Record* record = slots[i].load();
    if (record == nullptr) continue;
    const uint64_t use = record->lastUse.load(std::memory_order_relaxed);
    if (use < oldestUse) {
      oldestUse = use;
      oldest = i;
      candidate = record;
    }
  }
  // Another call may have taken it out meanwhile: then that call retires it.
  if (candidate != nullptr && takeOut(oldest + 1, candidate)) retire(candidate);
}

void KeptDatasets::retire(Record* record) {
  record->next = retired.load();
  while (!retired.compare_exchange_weak(record->next, record)) {
  }
}

void KeptDatasets::reclaim() {
  if (phase.load(std::memory_order_acquire) == 0 && retired.load() == nullptr) return;
  bool idle = false;
  if (!reclaiming.compare_exchange_strong(idle, true, std::memory_order_acquire)) return;
  int step = phase.load(std::memory_order_relaxed);
  if (step == 0) {
    pending = retired.exchange(nullptr);
    if (pending != nullptr) {
      leftEpoch = epochs.advance();
      step = 1;
    }
  }
  // Each parity in turn: once the calls counted under the parity just left
  // are gone, the epoch moves on; calls that start meanwhile count under
  // the other parity and can only find records still in their slots.
  if (step == 1 && epochs.drained(leftEpoch)) {
    leftEpoch = epochs.advance();
    step = 2;
  }
  if (step == 2 && epochs.drained(leftEpoch)) {
    while (pending != nullptr) {
      Record* next = pending->next;
      delete pending;
      open.fetch_sub(1);
      pending = next;
    }
    step = 0;
  }
  phase.store(step, std::memory_order_release);
  reclaiming.store(false, std::memory_order_release);
}

}  // namespace h5toxds
