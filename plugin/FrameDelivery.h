// Frame delivery: one frame of the series, read from its data dataset into
// the host's buffer and converted to the host's convention. Called from many
// host threads at once: it only reads the records.
#pragma once

#include "plugin/H5DataCache.h"

// Frame `frameNumber` (from 1) into `pixels`, which holds width × height
// ints. `records` holds at least one record; each frame is read through the
// record its number picks. Failures raise H5Error.
void deliverFrame(const H5DataCaches& records, int frameNumber, int* pixels);
