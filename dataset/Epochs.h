// The epoch counter by which calls hold a shared structure without a lock
// and a writer learns when no call can still see what it took out of it.
//
// A call counts itself in under the parity of the current epoch (enter) and
// out when it ends (leave). What a writer takes out of the structure can be
// seen only by calls counted in before it was taken out, under one of the
// two parities; advancing the epoch and finding the parity just left with
// no call counted, once for each parity, proves them all gone. Calls that
// start meanwhile count under the other parity, so each wait ends. The
// writer either waits (waitForEarlierCalls) or moves on a step at a time
// without waiting (advance, drained).
#pragma once

#include <atomic>
#include <thread>

namespace h5toxds {

class Epochs {
 public:
  using Counter = std::atomic<long>;

  // Counts a call in; the counter to count it out of.
  Counter* enter() const {
    Counter* counter = &counters[epoch.load() & 1];
    counter->fetch_add(1);
    return counter;
  }
  static void leave(Counter* counter) { counter->fetch_sub(1); }

  // Moves the epoch on; the epoch just left.
  unsigned advance() const { return epoch.fetch_add(1); }
  // Whether no call counted in under the parity of `left` is still there.
  bool drained(unsigned left) const { return counters[left & 1].load() == 0; }

  // Returns once every call counted in before it was called has left.
  void waitForEarlierCalls() const {
    for (int pass = 0; pass < 2; ++pass) {
      const unsigned left = advance();
      while (!drained(left)) std::this_thread::yield();
    }
  }

 private:
  mutable std::atomic<unsigned> epoch{0};
  mutable Counter counters[2] = {};
};

}  // namespace h5toxds
