// Metadata cache image (MDCI): a block holding copies of metadata (object
// headers, for one) as they stood when the file was closed, each with its
// home address, which need not hold it. Read into an overlay of the file's
// bytes (MetadataOverlay) when the file is opened.
#pragma once

#include <memory>

#include "reader/bytes/H5Object.h"
#include "reader/bytes/MetadataOverlay.h"

namespace h5toxds {

namespace H5CacheImage {

// The entries of the cache image of `file` (named by its superblock
// extension), or nothing when the file has none. The block's checksum is
// verified (ChecksumMismatch); blocks of another version and entries with
// flags not known here are Unsupported; entries that overrun the block or
// overlap are Damaged.
std::shared_ptr<const MetadataOverlay> overlayOf(const H5Bytes& file);

}  // namespace H5CacheImage

}  // namespace h5toxds
