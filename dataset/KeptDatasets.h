// The data datasets of one open series, each opened once and kept with its
// file, so that a frame call does not open, resolve and read the metadata
// of its data file again: one slot per data dataset (by its number), each an
// atomic pointer to an immutable record {the dataset prepared for threads,
// with its open descriptor, parsed description and chunk table; the file's
// identity when it was read}. Frame calls of any number of threads read the
// records, replace them and retire them without a lock:
//
// - A call holds the table for its whole length (Use): it counts itself in
//   (Epochs), as Published does. A record taken
//   out of its slot (its file changed, or it was closed as the least
//   recently used) is retired onto a lock-free list; a call that leaves
//   moves the reclamation on without ever waiting: the list is taken, the
//   epoch advanced twice, each time once the calls counted under the parity
//   just left are gone; then no call can still use a record of it, and the
//   records are freed and their descriptors closed.
// - A record is used only while one look at its open file (fstat) finds it
//   unchanged and still named on disk (FileIdentity::unchangedSince); else
//   it is retired and the dataset read anew by the caller. Every half
//   second (by a clock read without a system call) one call also looks at
//   the file's name (stat): a name that leads to another file by now (its
//   folder swapped for another, a symbolic link retargeted) or to none
//   retires the record, so that the file the name gives now is read.
// - At most maxOpen records hold a descriptor, those retired but not freed
//   yet counted: at the bound a dataset is not kept, and the least recently
//   used record is retired so that a later call may keep one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "dataset/Dataset.h"
#include "dataset/Epochs.h"

namespace h5toxds {

class KeptDatasets {
 public:
  // Records kept open at most, whatever the descriptor limit allows.
  static constexpr size_t kMaxKeptFiles = 256;

  // A table for data datasets 1 to `slots` (others are never kept), of at
  // most `maxOpen` open records (0: kMaxKeptFiles, or a quarter of the
  // process's descriptor limit when that is lower).
  explicit KeptDatasets(size_t slots, size_t maxOpen = 0);
  // Frees every record: no call may hold the table any more.
  ~KeptDatasets();
  KeptDatasets(const KeptDatasets&) = delete;
  KeptDatasets& operator=(const KeptDatasets&) = delete;

  size_t maxOpen() const { return openLimit; }

  // One call's hold on the table; records it finds stay valid until it ends.
  class Use {
   public:
    explicit Use(KeptDatasets& table);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // Dataset `number` as kept, when it is and one look at its file finds
    // the file unchanged since it was read; else null (a record whose file
    // changed is retired). Never raises.
    const Dataset* find(uint64_t number);

    // Keeps `dataset`, just opened as data dataset `number`, when its file
    // was settled when opened and is unchanged now, and it can be prepared
    // for threads; replaces what the slot held. The kept dataset, or null
    // when it was not kept. Never raises.
    const Dataset* keep(uint64_t number, const Dataset& dataset);

    // Retires the record of `number` when it is `kept`: a read from it
    // failed, so that the next call reads the dataset anew.
    void forget(uint64_t number, const Dataset* kept);

   private:
    KeptDatasets& table;
    Epochs::Counter* counter;
  };

  // Records holding a descriptor now (kept or retired, not freed yet).
  size_t openRecords() const { return open.load(); }

 private:
  struct Record;

  void retire(Record* record);
  // Takes `record` out of slot `number` if it is still there; true when
  // this call took it.
  bool takeOut(uint64_t number, Record* record);
  // Retires the least recently used record.
  void closeLeastRecentlyUsed();
  // Moves the reclamation of retired records on, without waiting.
  void reclaim();

  const size_t slotCount;
  const size_t openLimit;
  std::unique_ptr<std::atomic<Record*>[]> slots;
  std::atomic<size_t> open{0};
  std::atomic<uint64_t> useClock{0};

  Epochs epochs;
  std::atomic<Record*> retired{nullptr};
  // The reclamation, moved on by one leaving call at a time.
  std::atomic<bool> reclaiming{false};
  std::atomic<int> phase{0};
  Record* pending = nullptr;
  unsigned leftEpoch = 0;
};

}  // namespace h5toxds
