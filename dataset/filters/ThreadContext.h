// A decoding context of a compression library, held by one thread: made on
// the thread's first decode and kept for its later ones. A filter made once
// for a dataset is shared read-only by every thread that reads the dataset;
// each thread decodes through a context of its own, without a lock. A
// decode that finds its thread's context in use (one decode inside another)
// makes one for itself, freed when it is done.
#pragma once

#include <new>

namespace h5toxds {

template <typename Context, Context* (*Make)(), void (*Release)(Context*)>
class ThreadContext {
 public:
  ThreadContext() : context(slot().take()) {
    if (!context) context = Make();
    if (!context) throw std::bad_alloc();
  }
  ~ThreadContext() { slot().give(context); }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;

  Context* get() const { return context; }

 private:
  // The context the thread keeps between its decodes, freed as the thread
  // ends.
  struct Slot {
    Context* held = nullptr;
    ~Slot() {
      if (held) Release(held);
    }
    Context* take() {
      Context* taken = held;
      held = nullptr;
      return taken;
    }
    void give(Context* returned) {
      if (held) {
        Release(returned);
      } else {
        held = returned;
      }
    }
  };

  static Slot& slot() {
    thread_local Slot kept;
    return kept;
  }

  Context* context;
};

}  // namespace h5toxds
