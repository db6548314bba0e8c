"""Writes chunks with the real HDF5 bitshuffle filter (LZ4 mode) and saves,
for each, the stored chunk and the data it holds.

    /usr/bin/python3 make_chunks.py OUTDIR

For every dataset NAME: NAME.chunk (the stored bytes of its only chunk, as
read back without filtering), NAME.raw (the data) and a line
"NAME element_size" in OUTDIR/list.txt.
"""
import os
import sys

import h5py
import hdf5plugin
import numpy as np


def frame(shape, dtype, rng):
    # Mostly small counts, a few hot pixels, and gaps at the all-ones value.
    data = rng.poisson(0.4, size=shape).astype(dtype)
    hot = rng.random(shape) < 1e-4
    data[hot] = rng.integers(100, 60000, size=int(hot.sum()))
    data[..., 1030:1040] = np.iinfo(dtype).max if np.issubdtype(dtype, np.integer) else 0
    return data


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(20240)
    cases = {
        # The realistic frame: 2162 x 2068 32-bit pixels.
        "frame_u32": frame((1, 2162, 2068), np.uint32, rng),
        # Element sizes 1, 2, 4, 8 and element counts that are not multiples
        # of 8 or of the block size.
        "odd_u8": rng.poisson(1.0, size=(1, 37, 29)).astype(np.uint8),
        "odd_u16": rng.poisson(1.0, size=(1, 101, 53)).astype(np.uint16),
        "odd_u32": rng.poisson(1.0, size=(1, 999, 7)).astype(np.uint32),
        "odd_u64": rng.poisson(1.0, size=(1, 3, 1001)).astype(np.uint64),
        "tiny_u32": np.arange(7, dtype=np.uint32).reshape(1, 1, 7),
    }
    with h5py.File(os.path.join(out, "chunks.h5"), "w") as f, open(
        os.path.join(out, "list.txt"), "w"
    ) as listing:
        for name, data in cases.items():
            ds = f.create_dataset(
                name, data=data, chunks=data.shape, **hdf5plugin.Bitshuffle(cname="lz4")
            )
            filter_mask, chunk = ds.id.read_direct_chunk((0,) * data.ndim)
            assert filter_mask == 0
            with open(os.path.join(out, name + ".chunk"), "wb") as c:
                c.write(chunk)
            with open(os.path.join(out, name + ".raw"), "wb") as r:
                r.write(np.ascontiguousarray(data).tobytes())
            listing.write("%s %d\n" % (name, data.dtype.itemsize))


if __name__ == "__main__":
    main()
