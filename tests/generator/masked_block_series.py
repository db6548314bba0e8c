"""Series of 4-byte bitshuffle-LZ4 frames whose pixel masks cover whole
bitshuffle blocks: the frame path leaves a block that lies in one masked run
to the mask and does not bit-unshuffle it, so the masks put runs at every
edge that matters. Each mask has a block covered exactly by one run, runs
that miss a block's first or its last pixel, a block covered by two runs of
different values, the frame's first block, its last shorter block and the
elements after it, module gap rows over several blocks and a gap column of
one pixel per row. The series are written by series_files, then the mask is
written anew; the expected frames come from reference.py as for every other
series."""
import os

import h5py
import hdf5plugin
import numpy as np

import series_files

# The bitshuffle library's default block (2048 elements of 4 bytes) and a
# small one (64 elements), so that a small frame holds many blocks.
DEFAULT_BLOCKS = dict(hdf5plugin.Bitshuffle(cname="lz4"))
SMALL_BLOCKS = dict(hdf5plugin.Bitshuffle(nelems=64, cname="lz4"))

GAP = 1  # bit 0: -1
FLAGGED = 2  # bit 1: -2


def _block_edges_mask(height, width, block):
    """Runs placed against the edges of the blocks of `block` elements."""
    count = height * width
    flat = np.zeros(count, dtype=np.uint32)

    def run(begin, end, value):
        flat[begin:end] = value

    run(0, block, GAP)  # the frame's first block
    run(4 * width, 6 * width, GAP)  # module gap rows, over several blocks
    flat.reshape(height, width)[:, width // 3] = GAP  # a gap column
    k = count // block // 2  # blocks past the gap rows
    run(k * block, (k + 1) * block, FLAGGED)  # exactly one block
    run((k + 2) * block, (k + 3) * block - 1, GAP)  # all but the block's last pixel
    run((k + 4) * block + 1, (k + 5) * block, GAP)  # all but its first pixel
    run((k + 6) * block, (k + 6) * block + 30, GAP)  # two runs of different values
    run((k + 6) * block + 30, (k + 7) * block, FLAGGED)
    # The last whole block's end, the shorter block after it and the
    # elements stored as they are.
    run(count - count % block - block // 2, count, GAP)
    return flat.reshape(height, width)


VARIANTS = {
    # 5773 pixels: 90 blocks of 64, one of 8 and 5 elements after it.
    "new_masked_blocks_u4": (dict(width=251, height=23, pixel="u4", compression=SMALL_BLOCKS), 64),
    "new_masked_blocks_i4": (dict(width=251, height=23, pixel="i4", compression=SMALL_BLOCKS), 64),
    # 41200 pixels: 20 blocks of 2048, one of 240.
    "old_masked_blocks_default": (dict(style="old", width=1030, height=40, pixel="u4",
                                       compression=DEFAULT_BLOCKS), 2048),
}


def write(manifest):
    rng = np.random.default_rng(5113)
    for name, (options, block) in VARIANTS.items():
        options = dict(options, nimages=4, per_file=2)
        directory = manifest.path(f"series/{name}")
        os.makedirs(directory)
        master, data, o = series_files._write_series(directory, name, options, rng)
        with h5py.File(master, "r+") as f:
            specific = f["entry/instrument/detector/detectorSpecific"]
            del specific["pixel_mask"]
            specific.create_dataset("pixel_mask", data=_block_edges_mask(o["height"], o["width"], block))
        series_files._record(manifest, name, master, data, o)
    return {"masked block series": ", ".join(VARIANTS)}
