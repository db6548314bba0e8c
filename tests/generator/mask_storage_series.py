"""Series whose pixel masks are dense (every pixel may carry any bit pattern
its type holds) and stored as detectors and other writers store them: in one
bitshuffle-LZ4 chunk of the library's default block size and of small blocks
whose edges fall inside the plug-in's 64-pixel mask groups, in several
chunks, shuffled and deflated, and contiguous; of odd sizes, so that the
last mask group is a partial one and the bitshuffle chunk ends in a shorter
block and a few elements stored as they are. A few masks hold one value out
of range, at the first pixel, inside a block or at the very last pixel: the
header is refused. Several series have the same size, so that one read
after another in a process meets masks of the same size with other values.

The series are written by series_files; the mask is then written anew; the
expected header and frames come from reference.py as for every other
series (kind "series")."""
import os

import h5py
import hdf5plugin
import numpy as np

import series_files

DEFAULT_BLOCKS = dict(hdf5plugin.Bitshuffle(cname="lz4"))


def _blocks(elements):
    return dict(hdf5plugin.Bitshuffle(nelems=elements, cname="lz4"))


SHUFFLE_DEFLATE = dict(shuffle=True, compression="gzip")

# 37 x 53 = 1961 pixels: 30 whole mask groups and one of 41; blocks of 40
# elements end 24 pixels into a group.
SMALL = dict(width=53, height=37)
# 217 x 300 = 65100 pixels: 31 default blocks of 2048 4-byte elements, one
# of 1608 and 4 elements after it; the last mask group holds 12 pixels.
LARGER = dict(width=217, height=300)

# name: (series options, mask dtype, mask storage (chunks "whole": the mask
# in one chunk), out-of-range value and its place ("first", "inside",
# "last") or None).
VARIANTS = {
    "new_mask_dense_bshuf_u4_blocks_40": (SMALL, "<u4", dict(chunks="whole", **_blocks(40)), None),
    "new_mask_dense_bshuf_u2be_blocks_16": (SMALL, ">u2", dict(chunks="whole", **_blocks(16)), None),
    "new_mask_dense_bshuf_u1_blocks_24": (SMALL, "u1", dict(chunks="whole", **_blocks(24)), None),
    "new_mask_dense_bshuf_i8be_blocks_8": (SMALL, ">i8", dict(chunks="whole", **_blocks(8)), None),
    "new_mask_dense_bshuf_f4_blocks_40": (SMALL, "<f4", dict(chunks="whole", **_blocks(40)), None),
    "new_mask_dense_chunks_u4": (SMALL, "<u4", dict(chunks=(16, 24), **DEFAULT_BLOCKS), None),
    "new_mask_dense_shuffle_deflate_i4be": (SMALL, ">i4", dict(chunks="whole", **SHUFFLE_DEFLATE), None),
    "new_mask_dense_contiguous_u8": (SMALL, "<u8", {}, None),
    "old_mask_dense_bshuf_u4_default": (dict(LARGER, style="old"), "<u4", dict(chunks="whole", **DEFAULT_BLOCKS),
                                        None),
    "new_mask_dense_bshuf_u4be_default": (LARGER, ">u4", dict(chunks="whole", **DEFAULT_BLOCKS), None),
    "new_mask_dense_bshuf_i4_negative_first": (SMALL, "<i4", dict(chunks="whole", **_blocks(40)), (-1, "first")),
    "new_mask_dense_bshuf_i2be_negative_inside": (SMALL, ">i2", dict(chunks="whole", **_blocks(16)),
                                                  (-3, "inside")),
    "new_mask_dense_bshuf_u8_2pow32_last": (SMALL, "<u8", dict(chunks="whole", **_blocks(40)), (2 ** 32, "last")),
    "new_mask_dense_bshuf_f8_fraction_last": (SMALL, "<f8", dict(chunks="whole", **_blocks(40)), (2.5, "last")),
    "new_mask_dense_default_i8_2pow40_last": (LARGER, "<i8", dict(chunks="whole", **DEFAULT_BLOCKS),
                                              (2 ** 40, "last")),
}

# Bits a pixel's value is drawn from: bit 0 (-1), bits 1 to 4 (-2), bits the
# detector layout does not reject (5 to 31); some pixels take two or three.
BITS = list(range(32))


def _dense_mask(rng, dtype, height, width):
    """Half the pixels 0, the rest of one to three bits that fit the type
    (for floats: bits up to 2^31, exact in either float type)."""
    dtype = np.dtype(dtype)
    top = 8 * dtype.itemsize if dtype.kind in "ui" else 32
    if dtype.kind == "i":
        top -= 1  # no negative value
    top = min(top, 32)
    count = height * width
    values = np.zeros(count, dtype=np.uint64)
    for _ in range(3):
        bits = rng.integers(0, top, size=count).astype(np.uint64)
        values |= np.where(rng.random(count) < 0.35, np.uint64(1) << bits, np.uint64(0))
    values[rng.random(count) < 0.5] = 0
    # Runs as module gaps make them: a row and a column of bit 0.
    grid = values.reshape(height, width)
    grid[height // 2, :] = 1
    grid[:, width // 3] = 1
    return grid.astype(dtype)


def _place(special, count, rng):
    where = special[1]
    if where == "first":
        return 0
    if where == "last":
        return count - 1
    return int(rng.integers(count // 4, count // 2))


def write(manifest):
    rng = np.random.default_rng(90217)
    for name, (options, dtype, storage, special) in VARIANTS.items():
        options = dict(options, nimages=3, per_file=2)
        directory = manifest.path(f"series/{name}")
        os.makedirs(directory)
        master, data, o = series_files._write_series(directory, name, options, rng)
        mask = _dense_mask(rng, dtype, o["height"], o["width"])
        if special is not None:
            mask.reshape(-1)[_place(special, mask.size, rng)] = special[0]
        with h5py.File(master, "r+") as f:
            specific = f["entry/instrument/detector/detectorSpecific"]
            del specific["pixel_mask"]
            if storage.get("chunks") == "whole":
                storage = dict(storage, chunks=mask.shape)
            written = specific.create_dataset("pixel_mask", data=mask, **storage)
            if written.dtype != mask.dtype or written[()].tobytes() != mask.tobytes():
                raise AssertionError(f"{master}: the mask reads back otherwise")
        series_files._record(manifest, name, master, data, o)
    return {"mask storage series": ", ".join(VARIANTS)}
