// Frame delivery: one frame of the series, read from its data dataset into
// the host's buffer and converted to the host's convention. Called from many
// host threads at once: it only reads the record.
#pragma once

#include "plugin/SeriesRecord.h"

namespace h5toxds {

// Frame `frameNumber` (from 1) into `pixels`, which holds width × height
// ints, for the series of `record`. Failures raise HostError.
void deliverFrame(const SeriesRecord& record, int frameNumber, int* pixels);

// Makes the buffers of the threads that will read frames of the series of
// `record` ready before they come (dataset/FrameRooms), sized from its first
// data dataset, or from the master's own frames. Says nothing and raises
// nothing: a series whose frames cannot be looked at yet is read as before.
void readyFrameRooms(const SeriesRecord& record);

}  // namespace h5toxds
