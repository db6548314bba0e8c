// One immutable value shared by every entry-point call, replaced without a
// lock on the readers' side.
//
// A call holds the value for its whole length (Published::Hold): it counts
// itself in under the current epoch's parity, then loads the pointer. To
// replace the value, the pointer is swapped first; then, for each of the two
// parities in turn, the epoch is advanced and the calls counted under the
// parity just left are waited for. Every call that could have loaded the old
// pointer counted itself in before the swap, under one of the two parities,
// so the old value is deleted only when no call holds it. Calls that start
// meanwhile count under the other parity, so the wait ends.
//
// Replacing is for the calls that change the state (open, header, close),
// which the host makes one at a time; holding is for every call, from any
// number of threads.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

namespace h5toxds {

template <typename T>
class Published {
 public:
  Published() = default;
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;
  ~Published() { delete current.load(); }

  class Hold {
   public:
    explicit Hold(const Published& published)
        : counter(&published.counters[published.epoch.load() & 1]) {
      counter->fetch_add(1);
      value = published.current.load();
    }
    ~Hold() { counter->fetch_sub(1); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // The value, or null when there is none.
    const T* get() const { return value; }
    const T* operator->() const { return value; }

   private:
    std::atomic<long>* counter;
    const T* value = nullptr;
  };

  // Makes `next` (which may be null) the value; returns once no call holds
  // the previous one, which is deleted then.
  void replace(std::unique_ptr<const T> next) {
    const T* old = current.exchange(next.release());
    for (int pass = 0; pass < 2; ++pass) {
      const unsigned left = epoch.fetch_add(1);
      while (counters[left & 1].load() != 0) std::this_thread::yield();
    }
    delete old;
  }

 private:
  std::atomic<const T*> current{nullptr};
  mutable std::atomic<unsigned> epoch{0};
  mutable std::atomic<long> counters[2] = {};
};

}  // namespace h5toxds
