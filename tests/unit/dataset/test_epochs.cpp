#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "dataset/Epochs.h"

using namespace h5toxds;

// A record retired while a call holds the table must outlive that call; a
// call that starts after the epoch moved on can only see what is still in
// place, so it must not hold the reclamation up.
TEST(Epochs, TheParityLeftDrainsOnlyWhenItsCallsLeave) {
  Epochs epochs;
  Epochs::Counter* early = epochs.enter();
  const unsigned left = epochs.advance();
  EXPECT_FALSE(epochs.drained(left));
  Epochs::Counter* late = epochs.enter();
  EXPECT_FALSE(epochs.drained(left));
  Epochs::leave(early);
  EXPECT_TRUE(epochs.drained(left));
  // The late call is counted under the parity the next step waits for.
  const unsigned next = epochs.advance();
  EXPECT_FALSE(epochs.drained(next));
  Epochs::leave(late);
  EXPECT_TRUE(epochs.drained(next));
}

TEST(Epochs, AWriterWaitsForACallCountedInBefore) {
  Epochs epochs;
  Epochs::Counter* held = epochs.enter();
  std::atomic<bool> done{false};
  std::thread writer([&] {
    epochs.waitForEarlierCalls();
    done.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load()) << "the writer went on while a call held the old value";
  Epochs::leave(held);
  writer.join();
  EXPECT_TRUE(done.load());
}

TEST(Epochs, AWriterWithNoCallsDoesNotWait) {
  Epochs epochs;
  Epochs::leave(epochs.enter());
  epochs.waitForEarlierCalls();
  Epochs::leave(epochs.enter());
  epochs.waitForEarlierCalls();
}
