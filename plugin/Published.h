// One immutable value shared by every entry-point call, replaced without a
// lock on the readers' side.
//
// A call holds the value for its whole length (Published::Hold): it counts
// itself in (Epochs), then loads the pointer. To replace the value, the
// pointer is swapped first; then the calls counted in before are waited
// for. Every call that could have loaded the old pointer counted itself in
// before the swap, so the old value is deleted only when no call holds it.
//
// Replacing is for the calls that change the state (open, header, close),
// which a host may make from several threads at once: replacements are
// taken one at a time, since the wait proves the earlier calls gone only
// for one waiter (two at once each move the epoch on, so that one of them
// can pass over a parity under which a call still holds the value it is to
// delete). Holding is for every call, from any number of threads, and never
// waits.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "dataset/Epochs.h"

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
    explicit Hold(const Published& published) : counter(published.epochs.enter()) {
      value = published.current.load();
    }
    ~Hold() { Epochs::leave(counter); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // The value, or null when there is none.
    const T* get() const { return value; }
    const T* operator->() const { return value; }

   private:
    Epochs::Counter* counter;
    const T* value = nullptr;
  };

  // Makes `next` (which may be null) the value; returns once no call holds
  // the previous one, which is deleted then.
  void replace(std::unique_ptr<const T> next) {
    const std::lock_guard<std::mutex> oneAtATime(replacing);
    const T* old = current.exchange(next.release());
    epochs.waitForEarlierCalls();
    delete old;
  }

 private:
  std::atomic<const T*> current{nullptr};
  Epochs epochs;
  // Held by a replacement alone, never by a call that holds the value.
  std::mutex replacing;
};

}  // namespace h5toxds
