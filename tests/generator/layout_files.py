"""Every storage layout and chunk index libhdf5 writes, in files under layouts/,
with what h5py reads back from each dataset.

Each file is written twice, with libver "earliest" (chunks under version-1
B-trees, version-3 layout messages) and "latest" (version-4 layout messages:
single chunk, implicit, fixed array, extensible array and version-2 B-tree
indexes), except the SWMR file, which exists only in the latest format. The
datasets cover extensible-array block boundaries of the default parameters,
chunks that split a frame (partial edge chunks included) or hold several
frames, early allocation, chunks written around a skipped filter, user blocks,
unwritten datasets and chunks, contiguous and compact stacks, 1-D and 2-D
arrays, five element types and a few big-endian datasets.

Expectations, paths relative to the output directory:
  layouts/expected.tsv  FILE PATH OK SHAPE DTYPE CRC, one line per dataset.
      SHAPE: comma-separated dims (empty for a scalar); DTYPE: numpy's
      dtype.str as h5py reads it (stored byte order); CRC: zlib.crc32 in
      '%08x' of ds[...].tobytes(), C order, fill values included wherever no
      chunk or no storage was written.
  layouts/frames.tsv    FILE PATH FRAME CRC for frames of every 3-D dataset:
      all of them up to 64 frames, else the first, middle and last and the
      frames on both sides of each extensible-array data block and page
      boundary. CRC as above, of
      ds[FRAME].tobytes(). A frame read alone is checked against its own
      checksum, so no reference bytes are stored.
  layouts/layouts.tsv   FILE PATH LAYOUT INDEX CHUNKS FILTERS CHUNKS_STORED:
      how libhdf5 stored each dataset, as libhdf5 itself reports it
      (H5Dget_chunk_index_type), for tests that pick datasets by index.
  manifest kind "orderchunk"  SERIES DATA_FILE FRAME OFFSET SIZE ASKED: where the
      chunk of a frame of a pipeline-order series lies in its data file, and
      "libhdf5" where its flips below were read through libhdf5 ("-": a
      pipeline with a plug-in filter, none were).
  manifest kind "orderflipread"  SERIES AT FRAME: that chunk with its byte AT
      flipped (xor 0x10) reads through libhdf5, as the frame ("same", or the
      .bin of the frame as the plug-in serves the changed data); libhdf5
      refuses every flip not listed (of a chunk asked about).

Series whose data files store their frames in these layouts (layouts/series/)
are written by series_files' writer, their data files then rewritten with the
same frames in the layout of the variant (or through one of filter_files'
pipeline orders), and recorded by series_files' own
recorder as "series" and "frame" facts (reference frames in bins/series/)."""
import ctypes
import os
import zlib

import h5py
import hdf5plugin
import numpy as np

import filter_files
import reference
import series_files

FOLDER = "layouts"
DEFLATE = dict(compression="gzip", compression_opts=4)
SHUFFLE_DEFLATE = dict(compression="gzip", compression_opts=4, shuffle=True)
LZ4 = dict(hdf5plugin.LZ4())
BSHUF = dict(hdf5plugin.Bitshuffle(cname="lz4"))
TYPES = ["u1", "u2", "u4", "i4", "f4"]

# Frame counts on both sides of the super-block boundaries of an extensible
# array with the parameters libhdf5 gives a chunk index: 4 elements in the index
# block, then super block u holding 2^(u/2) data blocks of 2^((u+1)/2) * 16
# elements; the index block addresses the first 6 data blocks itself, super
# blocks begin at element 244.
BOUNDARY_COUNTS = [1, 4, 5, 19, 20, 21, 51, 52, 115, 116, 243, 244, 245, 499, 500, 1011, 1012, 2035, 2036]
INDEX_BLOCK_ELEMENTS = 4
DATA_BLOCK_MIN_ELEMENTS = 16
PAGE_ELEMENTS = 1024
# Data blocks of more than PAGE_ELEMENTS are paged, first in super block 13,
# which begins at element 131060: the paged dataset reaches its second page.
PAGED_FRAMES = 132200


def _block_starts(count):
    """First elements of the extensible array's data blocks and of the pages
    of paged data blocks, below count."""
    starts = []
    start, u = INDEX_BLOCK_ELEMENTS, 0
    while start < count:
        size = 2 ** ((u + 1) // 2) * DATA_BLOCK_MIN_ELEMENTS
        for _ in range(2 ** (u // 2)):
            starts.extend(range(start, start + size, PAGE_ELEMENTS) if size > PAGE_ELEMENTS else [start])
            start += size
        u += 1
    return [s for s in starts if s < count]

# H5D_chunk_index_t
INDEX_NAMES = {0: "btree1", 1: "single", 2: "implicit", 3: "fixed_array", 4: "extensible_array", 5: "btree2"}
_HDF5 = None


def _loaded_hdf5():
    """The path of the libhdf5 that h5py runs on, as mapped into this process."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            name = os.path.basename(path)
            if name.startswith("libhdf5") and ".so" in name and "_hl" not in name and "cpp" not in name:
                return path
    raise AssertionError("libhdf5 is not loaded")


def _chunk_index(dset):
    """The chunk index libhdf5 reports for a chunked dataset."""
    global _HDF5
    if _HDF5 is None:
        _HDF5 = ctypes.CDLL(_loaded_hdf5())
        _HDF5.H5Dget_chunk_index_type.argtypes = [ctypes.c_int64, ctypes.POINTER(ctypes.c_int)]
    kind = ctypes.c_int(-1)
    if _HDF5.H5Dget_chunk_index_type(dset.id.id, ctypes.byref(kind)) < 0:
        raise AssertionError(f"{dset.name}: no chunk index type")
    return INDEX_NAMES[kind.value]


def _values(rng, dtype, shape):
    """Small counts with the type's extremes sprinkled in; floats with signed
    zero, infinities and subnormals."""
    dtype = np.dtype(dtype)
    count = int(np.prod(shape, dtype=np.int64))
    if dtype.kind == "f":
        values = rng.normal(0, 100, count).astype(dtype)
        specials = [-0.0, np.inf, -np.inf, np.finfo(dtype).max, np.finfo(dtype).tiny / 4]
    else:
        values = rng.poisson(3.0, count).astype(dtype)
        info = np.iinfo(dtype)
        specials = [info.max, info.min, info.max - 1]
    for value in specials:
        if count:
            values[rng.integers(0, count)] = value
    return values.reshape(shape)


def _dcpl(chunks=None, early=False, layout=None, fill=None, dtype=None):
    plist = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    if chunks:
        plist.set_chunk(chunks)
    if layout is not None:
        plist.set_layout(layout)
    if early:
        plist.set_alloc_time(h5py.h5d.ALLOC_TIME_EARLY)
    if fill is not None:
        plist.set_fill_value(np.array(fill, dtype=dtype))
    return plist


def _ceil(a, b):
    return -(-a // b)


def _slab(shape, chunks, position):
    """The selection of the chunk at chunk coordinates `position`."""
    return tuple(slice(p * c, min((p + 1) * c, n)) for p, c, n in zip(position, chunks, shape))


def _chunk_positions(shape, chunks):
    return list(np.ndindex(*[_ceil(n, c) for n, c in zip(shape, chunks)]))


def _write_some_chunks(dset, data, every=3):
    """Writes every `every`-th chunk (the first and the last included); the
    others stay unallocated and read as fill values."""
    positions = _chunk_positions(dset.shape, dset.chunks)
    for i, position in enumerate(positions):
        if i % every == 0 or i == len(positions) - 1:
            where = _slab(dset.shape, dset.chunks, position)
            dset[where] = data[where]


# --- the files --------------------------------------------------------------

def _unlimited(f, rng):
    """Unlimited first dimension, one frame per chunk, frame counts around each
    block boundary; every third one deflated, a few LZ4 or bitshuffle."""
    for i, count in enumerate(BOUNDARY_COUNTS):
        dtype = TYPES[i % len(TYPES)]
        shape = (count, 3, 4) if count > 100 else (count, 5, 6)
        compression = [{}, DEFLATE, {}, LZ4, {}, BSHUF][i % 6]
        f.create_dataset(f"frames/n{count:04d}", data=_values(rng, dtype, shape), chunks=(1,) + shape[1:],
                         maxshape=(None,) + shape[1:], **compression)
    # Appended frame by frame, the way a detector writer extends a stack.
    grown = f.create_dataset("frames/appended", shape=(0, 4, 4), dtype="u2", chunks=(1, 4, 4),
                             maxshape=(None, 4, 4))
    data = _values(rng, "u2", (45, 4, 4))
    for i in range(45):
        grown.resize(i + 1, axis=0)
        grown[i] = data[i]
    # Sized beyond what is written: chunks past the end of the written frames
    # are unallocated, also inside allocated data blocks.
    sparse = f.create_dataset("frames/sparse", shape=(300, 3, 4), dtype="u4", chunks=(1, 3, 4),
                              maxshape=(None, 3, 4), fillvalue=0xDEADBEEF)
    values = _values(rng, "u4", (300, 3, 4))
    for i in (0, 3, 4, 19, 20, 60, 117, 250, 299):
        sparse[i] = values[i]


def _tiny_frames(f, rng):
    """10000 frames of 2 x 3 bytes: data blocks up to super block 8. In the
    latest format also a stack of one-pixel frames long enough for paged data
    blocks (as version-1 B-tree it would take tens of MB)."""
    f.create_dataset("frames", data=_values(rng, "u1", (10000, 2, 3)), chunks=(1, 2, 3), maxshape=(None, 2, 3))
    if f.libver[0] != "earliest":
        f.create_dataset("paged", data=_values(rng, "u1", (PAGED_FRAMES, 1, 1)), chunks=(1, 1, 1),
                         maxshape=(None, 1, 1))


def _single(f, rng):
    """One-frame datasets of fixed dimensions, each a single chunk."""
    for name, dtype, shape, compression in [
        ("raw_u2", "u2", (1, 16, 12), {}),
        ("raw_f4", "f4", (1, 7, 9), {}),
        ("deflate_u4", "u4", (1, 16, 12), DEFLATE),
        ("shuffle_deflate_i4", "i4", (1, 16, 12), SHUFFLE_DEFLATE),
        ("lz4_u2", "u2", (1, 16, 12), LZ4),
        ("bshuf_u4", "u4", (1, 16, 12), BSHUF),
        ("raw_be_u2", ">u2", (1, 8, 8), {}),
    ]:
        f.create_dataset(f"single/{name}", data=_values(rng, dtype, shape), chunks=shape, **compression)
    f.create_dataset("single/mask_2d", data=_values(rng, "u4", (24, 32)), chunks=(24, 32))
    f.create_dataset("single/line_1d", data=_values(rng, "i4", (50,)), chunks=(50,), **DEFLATE)
    # A single chunk never written reads as the fill value.
    f.create_dataset("single/unwritten", shape=(1, 8, 8), dtype="u2", chunks=(1, 8, 8), fillvalue=17)


def _early(f, rng):
    """Early allocation: every chunk allocated when the dataset is created (an
    implicit index for fixed dimensions without filters)."""
    for name, dtype, shape, chunks, written in [
        ("all_u2", "u2", (10, 8, 6), (1, 8, 6), "all"),
        ("some_u4", "u4", (12, 8, 6), (1, 8, 6), "some"),
        ("none_u1", "u1", (6, 5, 4), (1, 5, 4), "none"),
        ("split_f4", "f4", (5, 9, 10), (2, 4, 3), "some"),
        ("mask_2d", "u1", (100, 130), (64, 64), "all"),
        ("line_1d", "i4", (100,), (7,), "some"),
    ]:
        dcpl = _dcpl(chunks=chunks, early=True, fill=3, dtype=dtype)
        dset = f.create_dataset(f"early/{name}", shape=shape, dtype=dtype, dcpl=dcpl)
        data = _values(rng, dtype, shape)
        if written == "all":
            dset[...] = data
        elif written == "some":
            _write_some_chunks(dset, data)
    # Unlimited and early: the index holds every chunk from the start.
    dcpl = _dcpl(chunks=(1, 4, 4), early=True)
    space = h5py.h5s.create_simple((9, 4, 4), (h5py.h5s.UNLIMITED, 4, 4))
    dsid = h5py.h5d.create(f.require_group("early").id, b"unlimited_u2", h5py.h5t.py_create(np.dtype("u2")),
                           space, dcpl=dcpl)
    h5py.Dataset(dsid)[2:7] = _values(rng, "u2", (5, 4, 4))


# (name, dtype, shape, chunks, compression): chunks that do not span the later
# dimensions, several frames per chunk, partial edge chunks in some dimensions.
SPLIT = [
    ("row_pieces_1x1x3", "u2", (4, 5, 14), (1, 1, 3), {}),
    ("pixels_1x1x1", "u1", (3, 4, 5), (1, 1, 1), {}),
    ("half_rows", "u4", (6, 11, 14), (1, 6, 14), {}),
    ("third_cols", "i4", (6, 11, 14), (1, 11, 5), {}),
    ("four_frames", "u2", (10, 11, 14), (4, 11, 14), {}),
    ("blocks_2x4x6", "f4", (7, 8, 6), (2, 4, 6), {}),
    ("blocks_3x4x5", "u2", (10, 11, 14), (3, 4, 5), {}),
    ("half_rows_deflate", "u2", (6, 11, 14), (1, 6, 14), DEFLATE),
    ("third_cols_lz4", "u4", (6, 11, 14), (1, 11, 5), LZ4),
    ("four_frames_bshuf", "u2", (10, 11, 14), (4, 11, 14), BSHUF),
    ("blocks_shuffle_deflate", "i4", (7, 8, 6), (2, 4, 6), SHUFFLE_DEFLATE),
    ("big_endian_blocks", ">u2", (5, 9, 10), (2, 4, 3), {}),
]


def _split(f, rng, variant):
    """variant: "fixed" (fixed array, or implicit where allocated early),
    "unlimited" (first dimension: extensible array), "two_unlimited" (first
    two dimensions: version-2 B-tree)."""
    for name, dtype, shape, chunks, compression in SPLIT:
        maxshape = {"fixed": None, "unlimited": (None,) + shape[1:],
                    "two_unlimited": (None, None) + shape[2:]}[variant]
        f.create_dataset(f"{variant}/{name}", data=_values(rng, dtype, shape), chunks=chunks, maxshape=maxshape,
                         **compression)
    # Only some chunks written, with a fill value.
    dset = f.create_dataset(f"{variant}/some_chunks", shape=(7, 8, 6), dtype="i4", chunks=(2, 4, 6), fillvalue=-5,
                            maxshape={"fixed": None, "unlimited": (None, 8, 6),
                                      "two_unlimited": (None, None, 6)}[variant])
    _write_some_chunks(dset, _values(rng, "i4", (7, 8, 6)))
    if variant == "fixed":
        # More chunks than a fixed-array data block holds unpaged (1024).
        f.create_dataset("fixed/paged_1x1x1", data=_values(rng, "u1", (3, 20, 30)), chunks=(1, 1, 1))


def _stacks(f, rng):
    """Frame stacks without chunks: contiguous and compact."""
    for dtype in TYPES + [">u2"]:
        label = dtype.replace(">", "be_")
        f.create_dataset(f"contiguous/{label}", data=_values(rng, dtype, (6, 11, 14)))
        data = _values(rng, dtype, (5, 8, 10))
        f.create_dataset(f"compact/{label}", data=data, dcpl=_dcpl(layout=h5py.h5d.COMPACT))
    f.create_dataset("contiguous/scalar_f4", data=np.float32(2.5))
    f.create_dataset("compact/scalar_u2", data=np.uint16(513), dcpl=_dcpl(layout=h5py.h5d.COMPACT))
    f.create_dataset("contiguous/line_1d", data=_values(rng, "u4", (300,)))
    f.create_dataset("contiguous/mask_2d", data=_values(rng, "u1", (100, 130)))


def _shuffled(raw, itemsize):
    return np.frombuffer(raw, np.uint8).reshape(-1, itemsize).T.tobytes()


def _skipped_filters(f, rng):
    """Chunks written around their pipeline: a set bit i of the chunk's filter
    mask skips filter i (the filters are listed shuffle, then deflate)."""
    for variant, maxshape in [("fixed", None), ("unlimited", (None, 8, 6)), ("two_unlimited", (None, None, 6))]:
        data = _values(rng, "u2", (8, 8, 6))
        deflate = f.create_dataset(f"{variant}/deflate", shape=data.shape, dtype="u2", chunks=(1, 8, 6),
                                   maxshape=maxshape, **DEFLATE)
        shuffle = f.create_dataset(f"{variant}/shuffle_deflate", shape=data.shape, dtype="u4", chunks=(2, 8, 6),
                                   maxshape=maxshape, **SHUFFLE_DEFLATE)
        pipeline = shuffle.id.get_create_plist()
        if [pipeline.get_filter(i)[0] for i in range(2)] != [h5py.h5z.FILTER_SHUFFLE, h5py.h5z.FILTER_DEFLATE]:
            raise AssertionError("shuffle is not the first filter")
        for i in range(8):
            raw = np.ascontiguousarray(data[i]).tobytes()
            if i % 3 == 1:
                deflate.id.write_direct_chunk((i, 0, 0), raw, filter_mask=1)
            else:
                deflate[i] = data[i]
        wide = _values(rng, "u4", (8, 8, 6))
        for n in range(4):
            raw = np.ascontiguousarray(wide[2 * n:2 * n + 2]).tobytes()
            offset = (2 * n, 0, 0)
            if n == 0:
                shuffle[0:2] = wide[0:2]
            elif n == 1:
                shuffle.id.write_direct_chunk(offset, raw, filter_mask=0b11)
            elif n == 2:
                shuffle.id.write_direct_chunk(offset, zlib.compress(raw), filter_mask=0b01)
            else:
                shuffle.id.write_direct_chunk(offset, _shuffled(raw, 4), filter_mask=0b10)
    # A single chunk with its filter skipped.
    one = f.create_dataset("single/deflate_skipped", shape=(1, 8, 6), dtype="u2", chunks=(1, 8, 6), **DEFLATE)
    one.id.write_direct_chunk((0, 0, 0), _values(rng, "u2", (1, 8, 6)).tobytes(), filter_mask=1)


def _user_block(f, rng):
    f.create_dataset("frames/chunked", data=_values(rng, "u2", (5, 8, 6)), chunks=(1, 8, 6), maxshape=(None, 8, 6))
    f.create_dataset("frames/fixed", data=_values(rng, "u4", (5, 8, 6)), chunks=(1, 8, 6), **DEFLATE)
    f.create_dataset("frames/contiguous", data=_values(rng, "i4", (3, 8, 6)))
    f.create_dataset("frames/compact", data=_values(rng, "u1", (3, 8, 6)), dcpl=_dcpl(layout=h5py.h5d.COMPACT))


def _unwritten(f, rng):
    """Datasets never written read as their fill value (zero unless set); no
    storage is allocated for them (compact storage excepted, which is always
    allocated)."""
    for name, dtype, shape, options in [
        ("chunked_fixed", "u2", (6, 8, 6), dict(chunks=(1, 8, 6))),
        ("chunked_fill", "i4", (6, 8, 6), dict(chunks=(2, 4, 6), fillvalue=-7)),
        ("chunked_unlimited", "u4", (6, 8, 6), dict(chunks=(1, 8, 6), maxshape=(None, 8, 6), fillvalue=99)),
        ("chunked_two_unlimited", "f4", (6, 8, 6), dict(chunks=(1, 8, 6), maxshape=(None, None, 6),
                                                        fillvalue=1.5)),
        ("chunked_deflate", "u2", (6, 8, 6), dict(chunks=(1, 8, 6), fillvalue=4, **DEFLATE)),
        ("contiguous", "u2", (6, 8, 6), {}),
        ("contiguous_fill", "f4", (4, 5, 6), dict(fillvalue=-0.25)),
        ("contiguous_be_fill", ">u2", (4, 5, 6), dict(fillvalue=258)),
        ("mask_2d", "u1", (100, 130), dict(chunks=(64, 64), fillvalue=1)),
        ("line_1d", "i4", (40,), dict(chunks=(8,))),
    ]:
        f.create_dataset(f"unwritten/{name}", shape=shape, dtype=dtype, **options)
    f.create_dataset("unwritten/compact_fill", shape=(3, 4, 5), dtype="u4",
                     dcpl=_dcpl(layout=h5py.h5d.COMPACT, fill=0x01020304, dtype="u4"))


def _masks(f, rng):
    """2-D masks and 1-D arrays in every layout."""
    for dtype in ["u1", "u2", "u4", "i4"]:
        f.create_dataset(f"masks/fixed_{dtype}", data=_values(rng, dtype, (100, 130)), chunks=(64, 64))
    f.create_dataset("masks/deflate_u4", data=_values(rng, "u4", (100, 130)), chunks=(64, 64), **DEFLATE)
    f.create_dataset("masks/unlimited_rows", data=_values(rng, "u4", (100, 130)), chunks=(64, 64),
                     maxshape=(None, 130))
    f.create_dataset("masks/unlimited_both", data=_values(rng, "u2", (100, 130)), chunks=(64, 64),
                     maxshape=(None, None))
    f.create_dataset("masks/one_chunk", data=_values(rng, "u4", (100, 130)), chunks=(100, 130))
    f.create_dataset("masks/rows", data=_values(rng, "u1", (100, 130)), chunks=(1, 130))
    f.create_dataset("masks/big_endian", data=_values(rng, ">u2", (100, 130)), chunks=(64, 64))
    f.create_dataset("masks/contiguous", data=_values(rng, "i4", (100, 130)))
    some = f.create_dataset("masks/some_chunks", shape=(100, 130), dtype="u4", chunks=(64, 64), fillvalue=1)
    _write_some_chunks(some, _values(rng, "u4", (100, 130)), every=2)
    f.create_dataset("lines/fixed", data=_values(rng, "u2", (50,)), chunks=(7,))
    f.create_dataset("lines/unlimited", data=_values(rng, "f4", (2000,)), chunks=(10,), maxshape=(None,))
    f.create_dataset("lines/deflate", data=_values(rng, "i4", (500,)), chunks=(64,), maxshape=(None,), **DEFLATE)
    f.create_dataset("lines/contiguous", data=_values(rng, "u1", (77,)))
    f.create_dataset("lines/compact", data=_values(rng, "u4", (33,)), dcpl=_dcpl(layout=h5py.h5d.COMPACT))


# (file stem, writer, file options, chunk indexes the latest file must use).
def _filter_orders(f, rng):
    """Frames through the pipeline orders of filter_files, chunks of one
    frame and chunks that split frames."""
    for name, stages in filter_files.ORDERS.items():
        filter_files.create_ordered(f, f"orders/{name}", _values(rng, "u4", (5, 11, 14)), (1, 11, 14), stages)
        filter_files.create_ordered(f, f"orders/{name}_blocks", _values(rng, "i4", (5, 11, 14)), (2, 6, 5),
                                    stages)


FILES = [
    ("unlimited", _unlimited, {}, {"extensible_array"}),
    ("tiny_frames", _tiny_frames, {}, {"extensible_array"}),
    ("single", _single, {}, {"single"}),
    ("early", _early, {}, {"implicit", "extensible_array"}),
    ("split_fixed", lambda f, rng: _split(f, rng, "fixed"), {}, {"fixed_array"}),
    ("split_unlimited", lambda f, rng: _split(f, rng, "unlimited"), {}, {"extensible_array"}),
    ("split_two_unlimited", lambda f, rng: _split(f, rng, "two_unlimited"), {}, {"btree2"}),
    ("stacks", _stacks, {}, set()),
    ("skipped_filters", _skipped_filters, {}, {"fixed_array", "extensible_array", "btree2", "single"}),
    ("userblock512", _user_block, dict(userblock_size=512), {"extensible_array", "fixed_array"}),
    ("userblock1024", _user_block, dict(userblock_size=1024), {"extensible_array", "fixed_array"}),
    ("unwritten", _unwritten, {}, {"fixed_array", "extensible_array", "btree2"}),
    ("masks", _masks, {}, {"fixed_array", "extensible_array", "btree2", "single"}),
    ("filter_orders", _filter_orders, {}, {"fixed_array"}),
]


def _swmr(path, rng):
    """Written in SWMR mode: created, then extended frame by frame with a flush
    after each frame."""
    with h5py.File(path, "w", libver="latest") as f:
        plain = f.create_dataset("frames/raw", shape=(0, 8, 6), dtype="u2", chunks=(1, 8, 6), maxshape=(None, 8, 6))
        packed = f.create_dataset("frames/deflate", shape=(0, 8, 6), dtype="u4", chunks=(1, 8, 6),
                                  maxshape=(None, 8, 6), **DEFLATE)
        split = f.create_dataset("frames/half_rows", shape=(0, 11, 6), dtype="i4", chunks=(1, 6, 6),
                                 maxshape=(None, 11, 6))
        f.swmr_mode = True
        for dset, count in [(plain, 30), (packed, 25), (split, 22)]:
            data = _values(rng, dset.dtype, (count,) + dset.shape[1:])
            for i in range(count):
                dset.resize(i + 1, axis=0)
                dset[i] = data[i]
                dset.flush()


# --- expectations -----------------------------------------------------------

def _crc(array):
    return "%08x" % (zlib.crc32(np.ascontiguousarray(array).tobytes()) & 0xFFFFFFFF)


def _frame_picks(count):
    if count <= 64:
        return range(count)
    picks = {0, 1, count // 2, count - 2, count - 1}
    for boundary in _block_starts(count):
        picks.update((boundary - 1, boundary))
    return sorted(i for i in picks if 0 <= i < count)


def _layout_facts(dset):
    plist = dset.id.get_create_plist()
    layout = {h5py.h5d.CONTIGUOUS: "contiguous", h5py.h5d.COMPACT: "compact",
              h5py.h5d.CHUNKED: "chunked"}[plist.get_layout()]
    if layout != "chunked":
        return [layout, "-", "-", "-", "-"]
    filters = ",".join(str(plist.get_filter(i)[0]) for i in range(plist.get_nfilters())) or "-"
    return [layout, _chunk_index(dset), ",".join(map(str, dset.chunks)), filters, dset.id.get_num_chunks()]


def _record_file(relative, full, expected, frames, layouts):
    """One line per dataset to each table; returns the chunk indexes used."""
    indexes = set()
    with h5py.File(full, "r") as f:
        paths = []
        f.visititems(lambda name, obj: paths.append("/" + name) if isinstance(obj, h5py.Dataset) else None)
        for path in sorted(paths):
            dset = f[path]
            data = dset[...]
            expected.append([relative, path, "OK", ",".join(map(str, dset.shape)), data.dtype.str, _crc(data)])
            facts = _layout_facts(dset)
            layouts.append([relative, path] + facts)
            indexes.add(facts[1])
            if dset.ndim == 3:
                for i in _frame_picks(dset.shape[0]):
                    frames.append([relative, path, i, _crc(data[i])])
    return indexes - {"-"}


def _save(path, rows):
    with open(path, "w") as stream:
        for row in rows:
            stream.write("\t".join(str(field) for field in row) + "\n")


# --- series -----------------------------------------------------------------

# name: (series options over series_files.BASE, data-file layout). The layout's
# chunks: a function of (frames in the file, height, width), or None for
# contiguous frames.
SERIES = {
    "layout_unlimited_30": (dict(per_file=30, nimages=70, pixel="u2"),
                            dict(chunks=lambda n, h, w: (1, h, w), maxshape=True, compression=BSHUF)),
    "layout_unlimited_30_raw": (dict(per_file=30, nimages=40, pixel="u4", width=20, height=15),
                                dict(chunks=lambda n, h, w: (1, h, w), maxshape=True, compression={})),
    "layout_half_rows": (dict(height=25, nimages=12, per_file=5),
                         dict(chunks=lambda n, h, w: (1, _ceil(h, 2), w), compression=LZ4)),
    "layout_half_rows_old": (dict(style="old", height=25, nimages=12, per_file=5, pixel="u2"),
                             dict(chunks=lambda n, h, w: (1, _ceil(h, 2), w), compression={})),
    "layout_third_cols": (dict(height=25, nimages=12, per_file=5, pixel="u2"),
                          dict(chunks=lambda n, h, w: (1, h, _ceil(w, 3)), compression={})),
    "layout_four_per_chunk": (dict(nimages=22, per_file=10),
                              dict(chunks=lambda n, h, w: (min(4, n), h, w), compression=BSHUF)),
    "layout_four_per_chunk_old": (dict(style="old", nimages=22, per_file=10, pixel="u1"),
                                  dict(chunks=lambda n, h, w: (min(4, n), h, w), compression={})),
    "layout_contiguous": (dict(nimages=12, per_file=5, pixel="u2"), dict(chunks=None, compression={})),
    "layout_contiguous_old": (dict(style="old", nimages=12, per_file=5), dict(chunks=None, compression={})),
    "layout_one_frame": (dict(nimages=5, per_file=1), dict(chunks=lambda n, h, w: (1, h, w), compression=BSHUF)),
    "layout_one_frame_raw": (dict(nimages=4, per_file=1, pixel="u2"),
                             dict(chunks=lambda n, h, w: (1, h, w), compression={})),
}
# A series for each pipeline order of filter_files (fletcher32 before, after
# and between the other stages), one frame per chunk.
for _order, _stages in filter_files.ORDERS.items():
    SERIES[f"layout_{_order}"] = (dict(nimages=7, per_file=3, pixel="u4" if "shuffle" in _stages else "u2"),
                                  dict(chunks=lambda n, h, w: (1, h, w), order=_stages))


def _rewrite_data_file(path, libver, frames, start, layout):
    """The data file of series_files, its frames stored in the given layout."""
    count, height, width = frames.shape
    chunks = layout["chunks"](count, height, width) if layout["chunks"] else None
    maxshape = (None, height, width) if layout.get("maxshape") else None
    with h5py.File(path, "w", libver=libver) as f:
        if layout.get("order"):
            dset = filter_files.create_ordered(f.create_group("entry/data"), "data", frames, chunks,
                                               layout["order"])
        else:
            dset = f.create_group("entry/data").create_dataset(
                "data", data=frames, chunks=chunks, maxshape=maxshape, **layout["compression"])
        dset.attrs["image_nr_low"] = np.int32(start + 1)
        dset.attrs["image_nr_high"] = np.int32(start + count)
    with h5py.File(path, "r") as f:
        if not np.array_equal(f["entry/data/data"][...], frames):
            raise AssertionError(f"{path}: frames read back differ")


def _write_series(manifest, rng):
    for name, (options, layout) in SERIES.items():
        directory = manifest.path(f"{FOLDER}/series/{name}")
        os.makedirs(directory)
        master, data, o = series_files._write_series(directory, name, options, rng)
        libver = "latest" if o["style"] == "new" else "earliest"
        for number, frames in data.items():
            _rewrite_data_file(os.path.join(directory, f"{name}_data_{number:06d}.h5"), libver, frames,
                               (number - 1) * o["per_file"], layout)
        series_files._record(manifest, name, master, data, o)
        if layout.get("order"):
            _record_flips(manifest, name, master, data, os.path.join(directory, f"{name}_data_{1:06d}.h5"),
                          layout["order"])


def _record_flips(manifest, name, master, data, data_file, stages):
    """Where the first frame's chunk lies, and what libhdf5 makes of it with
    each of its bytes flipped (xor 0x10): the flips it reads, each with the
    frame as the plug-in then serves it (the reference frame, or, where the
    flip changes the data in a way neither the zlib stream's Adler-32 nor the
    fletcher32 checksum sees, the frame as changed). Every other flip it
    refuses."""
    with h5py.File(data_file, "r") as f:
        dset = f["entry/data/data"]
        info = dset.id.get_chunk_info(0)
        mask, stored = dset.id.read_direct_chunk(info.chunk_offset)
        frames, chunks = dset[...], dset.chunks
    # The plug-in filters' libraries are not safe on damaged streams (a
    # flipped byte can crash them): libhdf5 is asked only about pipelines of
    # its own filters.
    asked = not any(stage in filter_files.PLUGIN_STAGES for stage in stages)
    manifest.add("orderchunk", name, os.path.basename(data_file), 1, info.byte_offset, info.size,
                 "libhdf5" if asked else "-")
    if not asked:
        return
    with h5py.File(master, "r") as f:
        head = reference.header(f, {n: (d.shape[0], d.dtype.itemsize) for n, d in data.items() if n})
    with h5py.File(f"{name}-flips", "w", driver="core", backing_store=False) as f:
        dset = filter_files.create_ordered(f, "data", frames, chunks, stages)
        for at in range(len(stored)):
            flipped = bytearray(stored)
            flipped[at] ^= 0x10
            dset.id.write_direct_chunk(info.chunk_offset, bytes(flipped), mask)
            try:
                frame = dset[0]
            except OSError:
                continue
            if np.array_equal(frame, frames[0]):
                manifest.add("orderflipread", name, at, "same")
                continue
            changed = {n: d for n, d in data.items()}
            changed[1] = frames.copy()
            changed[1][0] = frame
            _, pixels, _ = reference.frame(head, 1, changed.get)
            manifest.add("orderflipread", name, at,
                         manifest.write_bin(f"bins/series/{name}.flip{at}.bin", pixels.tobytes()))


def write(manifest):
    rng = np.random.default_rng(120612)
    os.makedirs(manifest.path(FOLDER))
    expected, frames, layouts = [], [], []
    used = set()
    written = []
    for stem, writer, options, wanted in FILES:
        for libver in ("earliest", "latest"):
            relative = f"{FOLDER}/{stem}_{libver}.h5"
            with h5py.File(manifest.path(relative), "w", libver=libver, **options) as f:
                writer(f, rng)
            if "userblock_size" in options:
                # The user block is the application's: text in it must not matter.
                with open(manifest.path(relative), "r+b") as stream:
                    stream.write(b"user block of %d bytes\n" % options["userblock_size"])
            indexes = _record_file(relative, manifest.path(relative), expected, frames, layouts)
            wanted_here = wanted if libver == "latest" else ({"btree1"} if wanted else set())
            if indexes != wanted_here:
                raise AssertionError(f"{relative}: chunk indexes {sorted(indexes)}, meant {sorted(wanted_here)}")
            used |= indexes
            written.append(relative)
    relative = f"{FOLDER}/swmr_latest.h5"
    _swmr(manifest.path(relative), rng)
    used |= _record_file(relative, manifest.path(relative), expected, frames, layouts)
    written.append(relative)
    if used != set(INDEX_NAMES.values()):
        raise AssertionError(f"chunk indexes written: {sorted(used)}")
    _save(manifest.path(f"{FOLDER}/expected.tsv"), expected)
    _save(manifest.path(f"{FOLDER}/frames.tsv"), frames)
    _save(manifest.path(f"{FOLDER}/layouts.tsv"), layouts)
    _write_series(manifest, rng)
    return {"layout files": len(written), "layout datasets": len(expected), "layout frames": len(frames),
            "layout series": len(SERIES)}
