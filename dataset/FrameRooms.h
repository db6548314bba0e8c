// The rooms a thread's frame read passes through, made ready before the
// threads come (ReadyRooms): the host opens a series once and then reads
// its frames from several threads, each of which would otherwise fault its
// buffers in during its first frame. Made for as many threads as the
// process may run at once, at most kMaxReadyThreads, and never more than
// kReadyShareOfMemory of the memory nor more than kMaxReadyBytes in all (the
// host runs several jobs at once, each opening its own series); a thread
// beyond them makes its own.
#pragma once

#include <cstdint>

namespace h5toxds {

class Dataset;

constexpr int kMaxReadyThreads = 8;
// The rooms made ready take at most this part of the physical memory.
constexpr uint64_t kReadyShareOfMemory = 16;
// And at most this much in all, whatever the memory.
constexpr uint64_t kMaxReadyBytes = uint64_t{512} << 20;

// The rooms one thread needs for frames of `frames` (a data dataset of the
// series): the stored bytes of a chunk (sized from its first chunk, with
// room for chunks a quarter larger), the stages of its filter pipeline and,
// for chunks of several frames, the decoded chunk. Chunked, filtered
// datasets only; for any other nothing is needed and nothing made.
struct FrameRoomSizes {
  uint64_t stored = 0;
  uint64_t stage = 0;
  int stages = 0;
  uint64_t decoded = 0;
  uint64_t perThread() const;
};
FrameRoomSizes frameRoomSizes(const Dataset& frames);

// Makes the rooms of frameRoomSizes(frames) ready for the threads to come,
// in place of any made before. Raises what reading the dataset raises.
void prepareFrameRooms(const Dataset& frames);

// Frees the rooms no thread has taken.
void releaseFrameRooms();

}  // namespace h5toxds
