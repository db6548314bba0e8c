"""Files of stored forms that few writers use: superblocks of other sizes of
offsets and lengths, integers of reduced precision or at a bit offset, the
N-bit filter, null dataspaces. All written by libhdf5 through h5py's
low-level interface.

  types/expected.tsv    FILE PATH OK SHAPE DTYPE CRC, as layouts/expected.tsv.
  sizesrefused FILE OFFSETS LENGTHS    a file of other than 8-byte offsets or
                                       lengths, refused with its sizes named."""
import os

import h5py
import numpy as np

import layout_files

FOLDER = "types"

LIBVERS = {
    "earliest": (h5py.h5f.LIBVER_EARLIEST, h5py.h5f.LIBVER_LATEST),
    "latest": (h5py.h5f.LIBVER_LATEST, h5py.h5f.LIBVER_LATEST),
}


def _create(path, libver="earliest", sizes=None):
    """An h5py.File made by the low-level interface, of offsets and lengths
    of the given sizes (bytes) where given."""
    fcpl = h5py.h5p.create(h5py.h5p.FILE_CREATE)
    if sizes:
        fcpl.set_sizes(*sizes)
    fapl = h5py.h5p.create(h5py.h5p.FILE_ACCESS)
    fapl.set_libver_bounds(*LIBVERS[libver])
    fid = h5py.h5f.create(path.encode(), h5py.h5f.ACC_TRUNC, fcpl=fcpl, fapl=fapl)
    return h5py.File(fid)


# --- superblocks of other sizes -----------------------------------------------

SIZES = [(2, 2), (4, 4), (4, 8), (8, 4)]


def _superblock_sizes(manifest, rng):
    written = []
    for offsets, lengths in SIZES:
        for libver in LIBVERS:
            relative = f"{FOLDER}/sizes_{offsets}_{lengths}_{libver}.h5"
            with _create(manifest.path(relative), libver, (offsets, lengths)) as f:
                f.create_dataset("data/frames", data=rng.integers(0, 65535, (3, 6, 5), dtype="<u2"),
                                 chunks=(1, 6, 5), compression="gzip")
                f["data/flat"] = rng.integers(-1000, 1000, (4, 7), dtype="<i4")
            manifest.add("sizesrefused", relative, offsets, lengths)
            written.append(relative)
    return written


def write(manifest):
    rng = np.random.default_rng(270127)
    os.makedirs(manifest.path(FOLDER), exist_ok=True)
    expected, frames, layouts = [], [], []
    for relative in _superblock_sizes(manifest, rng):
        layout_files._record_file(relative, manifest.path(relative), expected, frames, layouts)
    layout_files._save(manifest.path(f"{FOLDER}/expected.tsv"), expected)
    return {"type files": len(expected)}
