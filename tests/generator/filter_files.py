"""Chunks of every filter the reader decodes, as libhdf5 and the filter
libraries store them: datasets written through h5py with each filter or
pipeline, and next to each chunk its stored bytes (read_direct_chunk) and the
bytes it decodes to (h5py's read of the same chunk).

The zstd filter and bitshuffle's zstd mode have no writer among Debian's HDF5
filter plug-ins: their chunks are compressed with the zstd library (python's
zstandard module), bit-transposed by the bitshuffle library, and written with
write_direct_chunk into datasets that carry the filter; the bytes they decode
to are the data compressed.

Manifest lines:
  filterchunk  file  path  chunk offset  filter mask  stored .bin  decoded .bin  filters
    where filters is "id:cd,cd,...;id:..." in pipeline order (first applied first)
  filterrefused  file  path  filters  expected message"""
import struct

import h5py
import hdf5plugin
import numpy as np

from manifest import join_list

FILE = "filters.h5"

BITSHUFFLE_ZSTD = 3


def _counts(rng, dtype, shape, mean=3.0):
    """Photon-count-like values (compressible), clipped to the type."""
    dtype = np.dtype(dtype)
    values = rng.poisson(mean, shape)
    info = np.iinfo(dtype)
    return np.clip(values, info.min, info.max).astype(dtype)


def _noise(rng, dtype, shape):
    dtype = np.dtype(dtype)
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, shape, dtype=dtype.newbyteorder("="), endpoint=True).astype(dtype)


def _pipeline(dset):
    plist = dset.id.get_create_plist()
    stages = []
    for i in range(plist.get_nfilters()):
        filter_id, _flags, client_data, _name = plist.get_filter(i)
        stages.append(f"{filter_id}:{join_list(client_data)}")
    return ";".join(stages)


def _chunk_slices(offset, chunks, shape):
    return tuple(slice(o, min(o + c, s)) for o, c, s in zip(offset, chunks, shape))


def _record(manifest, f, name, decoded=None):
    """A filterchunk line for every chunk of /name. decoded, when given, is
    the dataset's data to take the decoded bytes from (for chunks h5py cannot
    decode here); otherwise h5py reads them."""
    dset = f[name]
    pipeline = _pipeline(dset)
    for index in range(dset.id.get_num_chunks()):
        info = dset.id.get_chunk_info(index)
        mask, stored = dset.id.read_direct_chunk(info.chunk_offset)
        region = _chunk_slices(info.chunk_offset, dset.chunks, dset.shape)
        values = (decoded if decoded is not None else dset)[region]
        if values.shape != dset.chunks:
            raise AssertionError(f"{name}: edge chunks would need their fill; use whole chunks")
        stem = f"bins/filters/{name}.{index}"
        stored_bin = manifest.write_bin(stem + ".stored.bin", stored)
        decoded_bin = manifest.write_bin(stem + ".decoded.bin", np.ascontiguousarray(values).tobytes())
        manifest.add("filterchunk", FILE, "/" + name, join_list(info.chunk_offset), mask,
                     stored_bin, decoded_bin, pipeline)


def _builtin(f, rng):
    """Filters libhdf5 and h5py write themselves; name -> (data, options)."""
    frames_u2 = _counts(rng, "u2", (2, 64, 48))
    fill_i4 = np.array([5, 6, 7, -1, 8, 9, -1, 10] * 8, dtype="i4").reshape(2, 32)
    widths = np.arange(256, dtype="u1").reshape(2, 128)
    signed = (_counts(rng, "i8", (2, 100), 50.0) - 10**12).astype("i8")
    table = {
        # deflate
        "gzip_u2": (frames_u2, dict(compression="gzip", compression_opts=4)),
        "gzip_noise_u1": (_noise(rng, "u1", (3, 1000)), dict(compression="gzip", compression_opts=1)),
        # shuffle, alone: every kernel of the byte un-transpose
        "shuffle_u1": (_counts(rng, "u1", (2, 100)), dict(shuffle=True)),
        "shuffle_u2": (frames_u2, dict(shuffle=True)),
        "shuffle_i4": (_noise(rng, "i4", (2, 1003)), dict(shuffle=True)),
        "shuffle_u8": (_noise(rng, "u8", (2, 77)), dict(shuffle=True)),
        "shuffle_s3": (np.array([b"abc", b"de", b"fgh", b"ij"] * 25, dtype="S3").reshape(4, 25),
                       dict(shuffle=True)),
        "shuffle_c16": ((rng.normal(size=(2, 40)) + 1j).astype("c16"), dict(shuffle=True)),
        # pipelines
        "shuffle_gzip_u2": (frames_u2, dict(shuffle=True, compression="gzip")),
        "shuffle_gzip_fletcher_u4": (_counts(rng, "u4", (2, 64, 48)),
                                     dict(shuffle=True, compression="gzip", fletcher32=True)),
        # fletcher32: an odd byte count, more than 360 words, 8-byte elements
        "fletcher_u1_odd": (_counts(rng, "u1", (3, 7)), dict(fletcher32=True)),
        "fletcher_u2": (_noise(rng, "u2", (2, 4096)), dict(fletcher32=True)),
        "fletcher_f8": (rng.normal(size=(2, 50)), dict(fletcher32=True)),
        # scale-offset for integers
        "scaleoffset_u2": (frames_u2 + np.uint16(1000), dict(scaleoffset=0)),
        "scaleoffset_i4_fill": (fill_i4, dict(scaleoffset=0, fillvalue=-1)),
        "scaleoffset_i4_all_fill": (np.full((2, 16), -1, dtype="i4"), dict(scaleoffset=0, fillvalue=-1)),
        "scaleoffset_u1_equal": (np.full((2, 16), 7, dtype="u1"), dict(scaleoffset=0)),
        "scaleoffset_u1_full": (widths, dict(scaleoffset=0)),
        "scaleoffset_i8": (signed, dict(scaleoffset=0)),
        "scaleoffset_be_i2": (_counts(rng, ">i2", (2, 50), 200.0) - np.int16(100), dict(scaleoffset=0)),
        "scaleoffset_be_u2_full": (_noise(rng, ">u2", (2, 64)), dict(scaleoffset=0)),
        "scaleoffset_u4_bits5": (_counts(rng, "u4", (2, 64), 8.0), dict(scaleoffset=5)),
        "scaleoffset_shuffle_gzip_u2": (frames_u2, dict(scaleoffset=0, shuffle=True, compression="gzip")),
        # LZF, and a chunk it could not shrink, stored as it is with its mask bit set
        "lzf_u2": (frames_u2, dict(compression="lzf")),
        "lzf_noise_u1": (_noise(rng, "u1", (2, 500)), dict(compression="lzf")),
        "shuffle_lzf_i4": (_counts(rng, "i4", (2, 1000)), dict(shuffle=True, compression="lzf")),
        # bitshuffle through the Debian plug-in: uncompressed, LZ4, and zstd
        # requested from a build without zstd (which stores it uncompressed)
        "bitshuffle_u2": (frames_u2, dict(**hdf5plugin.Bitshuffle(nelems=0, lz4=False))),
        "bitshuffle_blocks_u4": (_counts(rng, "u4", (2, 1003)), dict(**hdf5plugin.Bitshuffle(nelems=256, lz4=False))),
        "bitshuffle_lz4_u2": (frames_u2, dict(**hdf5plugin.Bitshuffle(nelems=0, lz4=True))),
        "bitshuffle_lz4_blocks_u4": (_counts(rng, "u4", (2, 1003)), dict(**hdf5plugin.Bitshuffle(nelems=256, lz4=True))),
        "bitshuffle_plain_zstd_u2": (frames_u2, dict(**hdf5plugin.Bitshuffle(nelems=0, cname="zstd"))),
    }
    for name, (data, options) in table.items():
        chunks = (1,) + data.shape[1:]
        f.create_dataset(name, data=data, chunks=chunks, **options)
    return list(table)


# Pipelines in the orders writers set them (first applied first): fletcher32
# before the compressor (h5repack's order), first of all, and last (h5py's
# order, with and without shuffle; with the LZ4 plug-in filter as h5py
# writes fletcher32=True with it), and before and after bitshuffle-LZ4.
# Name -> stages.
ORDERS = {
    "order_shuffle_fletcher_gzip": ("shuffle", "fletcher32", "deflate"),
    "order_fletcher_shuffle_gzip": ("fletcher32", "shuffle", "deflate"),
    "order_fletcher_gzip": ("fletcher32", "deflate"),
    "order_gzip_fletcher": ("deflate", "fletcher32"),
    "order_shuffle_gzip_fletcher": ("shuffle", "deflate", "fletcher32"),
    "order_lz4_fletcher": ("lz4", "fletcher32"),
    "order_fletcher_bitshuffle": ("fletcher32", "bitshuffle"),
    "order_bitshuffle_fletcher": ("bitshuffle", "fletcher32"),
}
PLUGIN_STAGES = {"lz4": hdf5plugin.LZ4(), "bitshuffle": hdf5plugin.Bitshuffle(cname="lz4")}
ORDER_IDS = {"shuffle": h5py.h5z.FILTER_SHUFFLE, "fletcher32": h5py.h5z.FILTER_FLETCHER32,
             "deflate": h5py.h5z.FILTER_DEFLATE,
             **{stage: options["compression"] for stage, options in PLUGIN_STAGES.items()}}


def ordered_dcpl(chunks, stages, level=4):
    """A dataset creation list whose pipeline has `stages` in this order."""
    plist = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    plist.set_chunk(chunks)
    for stage in stages:
        if stage == "shuffle":
            plist.set_shuffle()
        elif stage == "fletcher32":
            plist.set_fletcher32()
        elif stage == "deflate":
            plist.set_deflate(level)
        else:
            options = PLUGIN_STAGES[stage]
            plist.set_filter(options["compression"], h5py.h5z.FLAG_OPTIONAL, options["compression_opts"])
    got = tuple(plist.get_filter(i)[0] for i in range(plist.get_nfilters()))
    if got != tuple(ORDER_IDS[stage] for stage in stages):
        raise AssertionError(f"pipeline {got} set for {stages}")
    return plist


def create_ordered(group, name, data, chunks, stages):
    """Dataset `name` (a path below `group`) of `data` through the pipeline
    `stages`, in that order."""
    parent, _, leaf = name.rpartition("/")
    holder = group.require_group(parent) if parent else group
    space = h5py.h5s.create_simple(data.shape)
    tid = h5py.h5t.py_create(data.dtype)
    dset = h5py.h5d.create(holder.id, leaf.encode(), tid, space, dcpl=ordered_dcpl(chunks, stages))
    dset.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(data))
    if not np.array_equal(holder[leaf][...], data):
        raise AssertionError(f"{name}: data read back differ")
    return holder[leaf]


def _orders(f, rng):
    """The pipelines of ORDERS over photon counts and over noise (whose
    deflate stream is longer than the data); names written."""
    names = []
    for name, stages in ORDERS.items():
        for suffix, data in (("u2", _counts(rng, "u2", (2, 24, 32))), ("noise_u4", _noise(rng, "u4", (2, 100)))):
            create_ordered(f, f"{name}_{suffix}", data, (1,) + data.shape[1:], stages)
            names.append(f"{name}_{suffix}")
    return names


def _bitshuffle_zstd(zstandard, data, block_elements, level):
    """One chunk in bitshuffle's zstd framing: blocks bit-transposed by the
    bitshuffle library, each compressed to one zstd frame."""
    import bitshuffle

    flat = np.ascontiguousarray(data).reshape(-1)
    count, size = flat.size, flat.dtype.itemsize
    if block_elements == 0:
        block_elements = max(128, (8192 // size) // 8 * 8)
    compressor = zstandard.ZstdCompressor(level=level)
    out = [struct.pack(">QI", count * size, block_elements * size)]
    start = 0
    while count - start >= 8:
        length = min(block_elements, (count - start) // 8 * 8)
        block = bitshuffle.bitshuffle(flat[start:start + length], block_size=length)
        frame = compressor.compress(block.tobytes())
        out.append(struct.pack(">I", len(frame)) + frame)
        start += length
    out.append(flat[start:].tobytes())
    return b"".join(out)


def _direct(f, rng):
    """Chunks of filters that no installed plug-in writes, written directly;
    name -> the data they decode to. Without python's zstandard module there
    are none."""
    try:
        import zstandard
    except ImportError:
        return {}
    frames_u2 = _counts(rng, "u2", (2, 64, 48))
    written = {}

    def create(name, data, **options):
        dset = f.create_dataset(name, shape=data.shape, dtype=data.dtype, chunks=(1,) + data.shape[1:],
                                allow_unknown_filter=True, **options)
        written[name] = data
        return dset

    for name, data in [("zstd_u2", frames_u2), ("zstd_noise_u1", _noise(rng, "u1", (2, 300)))]:
        dset = create(name, data, compression=32015, compression_opts=(3,))
        for i in range(data.shape[0]):
            dset.id.write_direct_chunk((i,) + (0,) * (data.ndim - 1),
                                       zstandard.ZstdCompressor(level=3).compress(data[i].tobytes()))
    bitshuffle_cases = [
        ("bitshuffle_zstd_u2", frames_u2, 0),
        ("bitshuffle_zstd_blocks_u4", _counts(rng, "u4", (2, 1003)), 256),
    ]
    for name, data, block_elements in bitshuffle_cases:
        dset = create(name, data, **hdf5plugin.Bitshuffle(nelems=block_elements, cname="zstd"))
        client_data = dset.id.get_create_plist().get_filter(0)[2]
        if client_data[4] != BITSHUFFLE_ZSTD:
            raise AssertionError(f"{name}: client data {client_data} asks for no zstd")
        for i in range(data.shape[0]):
            dset.id.write_direct_chunk((i,) + (0,) * (data.ndim - 1),
                                       _bitshuffle_zstd(zstandard, data[i], block_elements, client_data[5]))
    return written


def _refused(manifest, f):
    """Valid pipelines the reader does not decode, each with the message that
    names the filter."""
    table = [
        ("scaleoffset_f4", np.linspace(0, 1, 64, dtype="f4").reshape(2, 32), dict(scaleoffset=2),
         "filter 6 (scaleoffset) with floating-point values not supported"),
    ]
    for name, data, options, message in table:
        f.create_dataset(name, data=data, chunks=(1,) + data.shape[1:], **options)
        manifest.add("filterrefused", FILE, "/" + name, _pipeline(f[name]), message)
    # N-bit over a compound type, through the low-level calls (over integers
    # it is read: type_files.py).
    member = h5py.h5t.STD_U16LE.copy()
    member.set_precision(12)
    tid = h5py.h5t.create(h5py.h5t.COMPOUND, 6)
    tid.insert(b"a", 0, member)
    tid.insert(b"b", 2, h5py.h5t.STD_I32LE)
    plist = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    plist.set_chunk((32,))
    plist.set_filter(h5py.h5z.FILTER_NBIT, 0, ())
    space = h5py.h5s.create_simple((64,))
    h5py.h5d.create(f.id, b"nbit_compound", tid, space, dcpl=plist)
    f["nbit_compound"][...] = np.zeros(64, dtype=[("a", "<u2"), ("b", "<i4")])
    manifest.add("filterrefused", FILE, "/nbit_compound", _pipeline(f["nbit_compound"]),
                 "filter 5 (nbit) over a compound type not supported")


def write(manifest):
    rng = np.random.default_rng(20240613)
    with h5py.File(manifest.path(FILE), "w") as f:
        builtin = _builtin(f, rng)
        builtin += _orders(f, rng)
        direct = _direct(f, rng)
        _refused(manifest, f)
    with h5py.File(manifest.path(FILE), "r") as f:
        for name in builtin:
            _record(manifest, f, name)
        for name, data in direct.items():
            _record(manifest, f, name, decoded=data)
    return {"filter chunks written directly": "zstd" if direct else "none (no zstandard module)"}
