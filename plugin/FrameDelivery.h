// Frame delivery: one frame of the series, read from its data dataset into
// the host's buffer and converted to the host's convention. Called from many
// host threads at once: it only reads the record.
#pragma once

#include "plugin/H5DataCache.h"

// Frame `frameNumber` (from 1) into `pixels`, which holds width × height
// ints, for the series of `record`. Failures raise H5Error.
void deliverFrame(const H5DataCache& record, int frameNumber, int* pixels);
