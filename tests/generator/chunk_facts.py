"""Where libhdf5 finds each chunk of the chunked datasets in the layout files
(layouts/*.h5, written by layout_files), for tests that look chunks up by
their coordinates through every chunk index and compare.

Also writes, recorded like the others:
  layouts/superblock1.h5: chunked datasets in a file whose superblock is of
      version 1 (a chunk B-tree K other than the default makes libhdf5 write
      one);
  layouts/chunk_grids_{earliest,latest}.h5: paged fixed arrays with a page
      never written, array and implicit indexes over maximum dimensions
      larger than the dimensions, an extensible array whose unlimited
      dimension is not the first, a filtered extensible array reaching its
      secondary blocks and chunk B-trees of several levels over 2-D keys.

  layouts/chunks.tsv  FILE PATH INDEX CHUNK_OFFSET ADDRESS SIZE FILTER_MASK CRC
      INDEX: the chunk index as libhdf5 reports it (names as in layouts.tsv).
      CHUNK_OFFSET: comma-separated element coordinates of the chunk's first
      element. ADDRESS: the chunk's address as libhdf5 reports it: like every
      HDF5 address it counts from the superblock, so a user block is not in
      it (checked against the file's bytes); SIZE:
      its stored size; FILTER_MASK: bit i set = filter i skipped; CRC:
      zlib.crc32 in '%08x' of the stored bytes. A chunk never written has "-"
      in all four.
      Every chunk of the grid over the current dimensions for datasets of up
      to FULL_GRID chunks; for larger ones the first and last chunks, those on
      both sides of each extensible array data block and page boundary, and
      a random sample.
For extensible array datasets whose unlimited dimension is not the first,
libhdf5 1.10 reports chunks at wrong coordinates: their ADDRESS is "?", and
SIZE, FILTER_MASK (0) and CRC are those of the chunk's elements as h5py reads
them (such datasets here are unfiltered and have no partial chunks)."""
import ctypes
import glob
import os
import zlib

import h5py
import numpy as np

import layout_files

FOLDER = layout_files.FOLDER
FULL_GRID = 2100
SAMPLE = 200
# H5Pset_istore_k: a chunk B-tree K other than 32 needs a version-1 superblock.
SUPERBLOCK1_ISTORE_K = 64
GRID_INDEXES = {"fixed_array", "implicit", "extensible_array", "btree2"}


def _write_superblock1(path, rng):
    lib = ctypes.CDLL(layout_files._loaded_hdf5())
    fcpl = h5py.h5p.create(h5py.h5p.FILE_CREATE)
    if lib.H5Pset_istore_k(ctypes.c_int64(fcpl.id), ctypes.c_uint(SUPERBLOCK1_ISTORE_K)) < 0:
        raise AssertionError("H5Pset_istore_k failed")
    with h5py.File(h5py.h5f.create(path.encode(), h5py.h5f.ACC_TRUNC, fcpl=fcpl)) as f:
        f.create_dataset("entry/data/blocks", data=layout_files._values(rng, "i4", (100, 8)), chunks=(10, 4))
        frames = f.create_dataset("entry/data/frames", shape=(200, 3, 4), dtype="u2", chunks=(1, 3, 4),
                                  maxshape=(None, 3, 4), **layout_files.DEFLATE)
        layout_files._write_some_chunks(frames, layout_files._values(rng, "u2", (200, 3, 4)), every=2)
    with open(path, "rb") as stream:
        if stream.read(9)[8] != 1:
            raise AssertionError(f"{path}: superblock is not of version 1")


def _chunk_grids(f, rng):
    values = layout_files._values
    # 3000 chunks, 1024 to a page: page 1 never written.
    data = values(rng, "u1", (3000, 2))
    for name, options in [("fixed_paged", {}), ("fixed_paged_deflate", layout_files.DEFLATE)]:
        paged = f.create_dataset(name, shape=data.shape, dtype="u1", chunks=(1, 2), **options)
        paged[:1024] = data[:1024]
        paged[2100:] = data[2100:]
    # Chunks numbered over the grid of the maximum dimensions.
    wide = values(rng, "i4", (10, 8))
    f.create_dataset("fixed_max_larger", data=wide, chunks=(3, 4), maxshape=(20, 16))
    early = f.create_dataset("implicit_max_larger", shape=(10, 8), dtype="i4", maxshape=(20, 16),
                             dcpl=layout_files._dcpl(chunks=(3, 4), early=True))
    early[...] = wide
    # Unlimited second dimension: the extensible array numbers chunks with it first.
    f.create_dataset("unlimited_second", data=values(rng, "u2", (6, 9)), chunks=(2, 3), maxshape=(6, None))
    deep = f.create_dataset("unlimited_deflate", shape=(3000, 2), dtype="u2", chunks=(1, 2), maxshape=(None, 2),
                            **layout_files.DEFLATE)
    deep[...] = values(rng, "u2", (3000, 2))
    f.create_dataset("two_unlimited_deep", data=values(rng, "u1", (80, 80)), chunks=(1, 1),
                     maxshape=(None, None))
    f.create_dataset("fixed_2d_keys", data=values(rng, "u1", (80, 80)), chunks=(1, 1))


def _positions(dset):
    """Chunk grid positions to record, as element coordinates."""
    grid = [layout_files._ceil(n, c) for n, c in zip(dset.shape, dset.chunks)]
    total = int(np.prod(grid, dtype=np.int64))
    if total <= FULL_GRID:
        linear = range(total)
    else:
        picks = set(range(64)) | {total - 2, total - 1}
        for start in layout_files._block_starts(total):
            picks.update((start - 1, start))
        rng = np.random.default_rng(total)
        picks.update(int(i) for i in rng.integers(0, total, SAMPLE))
        linear = sorted(i for i in picks if 0 <= i < total)
    for i in linear:
        scaled = np.unravel_index(i, grid)
        yield tuple(int(s) * c for s, c in zip(scaled, dset.chunks))


def _unreported(dset):
    if layout_files._chunk_index(dset) != "extensible_array":
        return False
    return dset.maxshape.index(None) != 0


def _crc(data):
    return "%08x" % (zlib.crc32(data) & 0xFFFFFFFF)


def _record(relative, full, rows):
    with h5py.File(full, "r") as f:
        base = f.userblock_size
        with open(full, "rb") as stream:
            image = stream.read()
        paths = []
        f.visititems(lambda name, obj: paths.append("/" + name) if isinstance(obj, h5py.Dataset) else None)
        for path in sorted(paths):
            dset = f[path]
            if dset.chunks is None:
                continue
            index = layout_files._chunk_index(dset)
            unreported = _unreported(dset)
            for offset in _positions(dset):
                where = ",".join(map(str, offset))
                if unreported:
                    chunk = dset[layout_files._slab(dset.shape, dset.chunks,
                                                    [o // c for o, c in zip(offset, dset.chunks)])]
                    if chunk.shape != dset.chunks or dset.compression:
                        raise AssertionError(f"{path}: chunk at {where} is partial or filtered")
                    raw = np.ascontiguousarray(chunk).tobytes()
                    rows.append([relative, path, index, where, "?", len(raw), 0, _crc(raw)])
                    continue
                info = dset.id.get_chunk_info_by_coord(offset)
                if info.byte_offset is None:
                    rows.append([relative, path, index, where, "-", "-", "-", "-"])
                    continue
                mask, raw = dset.id.read_direct_chunk(offset)
                stored = image[base + info.byte_offset:base + info.byte_offset + info.size]
                if mask != info.filter_mask or raw != stored:
                    raise AssertionError(f"{path}: chunk at {where} read back differently")
                rows.append([relative, path, index, where, info.byte_offset, info.size, info.filter_mask,
                             _crc(raw)])


def write(manifest):
    rng = np.random.default_rng(120613)
    _write_superblock1(manifest.path(f"{FOLDER}/superblock1.h5"), rng)
    for libver in ("earliest", "latest"):
        with h5py.File(manifest.path(f"{FOLDER}/chunk_grids_{libver}.h5"), "w", libver=libver) as f:
            _chunk_grids(f, rng)
            used = {layout_files._chunk_index(dset) for dset in f.values()}
            wanted = GRID_INDEXES if libver == "latest" else {"btree1"}
            if used != wanted:
                raise AssertionError(f"chunk_grids_{libver}.h5: chunk indexes {sorted(used)}, meant {sorted(wanted)}")
    rows = []
    files = sorted(glob.glob(manifest.path(f"{FOLDER}/*.h5")))
    for full in files:
        _record(os.path.relpath(full, manifest.out), full, rows)
    with open(manifest.path(f"{FOLDER}/chunks.tsv"), "w") as stream:
        for row in rows:
            stream.write("\t".join(str(field) for field in row) + "\n")
    return {"chunk facts": len(rows)}
