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
// which the host makes one at a time; holding is for every call, from any
// number of threads.
#pragma once

#include <atomic>
#include <memory>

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
    const T* old = current.exchange(next.release());
    epochs.waitForEarlierCalls();
    delete old;
  }

 private:
  std::atomic<const T*> current{nullptr};
  Epochs epochs;
};

}  // namespace h5toxds
