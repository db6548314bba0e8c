"""Files for dataset description and reading: unchunked datasets of every
element size and both storage kinds, and stacks of frames chunked one frame per
chunk under each chunk index, plain, LZ4- or bitshuffle-compressed (also
written as precompressed chunks, the way detectors write them)."""
import os

import h5py
import hdf5plugin
import numpy as np

from manifest import join_list, record_paths

OLD = "datasets_old.h5"
NEW = "datasets_new.h5"
SCRATCH = "datasets_scratch.h5"

TYPES = ["u1", "i1", "u2", "i2", "u4", "i4", "u8", "i8", "f4", "f8"]
SHAPES = [(), (7,), (3, 5)]


def _values(rng, dtype, shape):
    dtype = np.dtype(dtype)
    count = int(np.prod(shape, dtype=np.int64))
    if dtype.kind == "f":
        values = rng.normal(0, 1000, count).astype(dtype)
        if count > 2:
            values[:3] = [np.finfo(dtype).max, np.finfo(dtype).tiny, -0.0]
    else:
        info = np.iinfo(dtype)
        values = rng.integers(info.min, info.max, count, dtype=dtype, endpoint=True)
        if count > 2:
            values[:3] = [info.min, info.max, 0]
    return values.reshape(shape)


def _frames(rng, dtype, shape):
    """Photon-count-like frames (small values, compressible) with a few extremes."""
    dtype = np.dtype(dtype)
    frames = rng.poisson(3.0, shape)
    if dtype.kind != "f":
        info = np.iinfo(dtype)
        frames = np.clip(frames, info.min, info.max)
        flat = frames.reshape(-1)
        flat[rng.integers(0, flat.size, 8)] = info.max
        if info.min < 0:
            flat[rng.integers(0, flat.size, 4)] = info.min
    return frames.astype(dtype)


def _filter_id(dset):
    plist = dset.id.get_create_plist()
    return plist.get_filter(0)[0] if plist.get_nfilters() == 1 else -1


def _type_facts(dset):
    tid = dset.id.get_type()
    type_class = tid.get_class()
    signed = 1
    if type_class == h5py.h5t.INTEGER:
        signed = 1 if tid.get_sign() == h5py.h5t.SGN_2 else 0
    return tid.get_size(), type_class, signed


def _bin_name(relative, path, suffix=""):
    stem = os.path.splitext(relative)[0]
    return f"bins/{stem}{path.replace('/', '.')}{suffix}.bin"


def describe(manifest, relative, path, link_file=None, link_path=None):
    """The dataset fact of relative:path, and the raw bytes of an unchunked one.
    With link_file, the fact is written for link_file:link_path, which reaches the
    same dataset through external links."""
    with h5py.File(manifest.path(relative), "r") as f:
        dset = f[path]
        size, type_class, signed = _type_facts(dset)
        chunks = dset.chunks
        data = "-"
        if chunks is None:
            data = _bin_name(relative, path)
            manifest.write_bin(data, dset[()].astype(dset.dtype.newbyteorder("<")).tobytes())
        # The maximum dimensions as libhdf5 reports them: the dimensions when
        # none are stored, H5S_UNLIMITED (2^64 - 1) for an unlimited one.
        maxdims = dset.id.get_space().get_simple_extent_dims(True)
        fact = [join_list(dset.shape), size, type_class, signed,
                join_list(chunks) if chunks else "-", _filter_id(dset), data, join_list(maxdims)]
    manifest.add("dataset", link_file or relative, link_path or path, *fact)
    return fact


def chunk_facts(manifest, relative, path, indexes, link_file=None, link_path=None):
    """Chunk facts for the frames at the given indexes, decoded by h5py."""
    with h5py.File(manifest.path(relative), "r") as f:
        dset = f[path]
        tail = [0] * (dset.ndim - 1)
        for i in indexes:
            data = _bin_name(relative, path, f".chunk{i}")
            manifest.write_bin(data, dset[i:i + dset.chunks[0]].astype(dset.dtype.newbyteorder("<")).tobytes())
            manifest.add("chunk", link_file or relative, link_path or path, join_list([i] + tail), data)


def _spread(count, *extra):
    """First, last and some chunks in between."""
    picks = {0, 1, count // 3, count // 2, (2 * count) // 3, count - 2, count - 1, *extra}
    return sorted(i for i in picks if 0 <= i < count)


def _write_plain(f, rng):
    """Unchunked datasets: contiguous and compact, scalars and arrays."""
    names = []
    plain = f.create_group("plain")
    for dtype in TYPES:
        for shape in SHAPES:
            label = "x".join(str(n) for n in shape) or "scalar"
            data = _values(rng, dtype, shape)
            name = f"contiguous_{dtype}_{label}"
            plain.create_dataset(name, data=data)
            names.append("/plain/" + name)
            name = f"compact_{dtype}_{label}"
            dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
            dcpl.set_layout(h5py.h5d.COMPACT)
            space = h5py.h5s.create_simple(shape) if shape else h5py.h5s.create(h5py.h5s.SCALAR)
            dsid = h5py.h5d.create(plain.id, name.encode(), h5py.h5t.py_create(np.dtype(dtype)), space, dcpl=dcpl)
            dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(data))
            names.append("/plain/" + name)
    return names


def _copy_chunks_direct(f, scratch, name, data, compression):
    """Writes data as precompressed chunks: compressed by the filter into a
    scratch dataset, copied over with the chunks' bytes unchanged."""
    source = scratch.create_dataset(name, data=data, chunks=(1,) + data.shape[1:], **compression)
    target = f.create_dataset("/" + name, shape=data.shape, dtype=data.dtype, chunks=(1,) + data.shape[1:], **compression)
    for i in range(data.shape[0]):
        mask, chunk = source.id.read_direct_chunk((i, 0, 0))
        target.id.write_direct_chunk((i, 0, 0), chunk, mask)


# Frame stacks: (path, dtype, shape, compression, options). Options: "direct"
# (precompressed chunks), "maxshape", "written" (frames actually written).
LZ4 = dict(hdf5plugin.LZ4())
LZ4_SMALL_BLOCKS = dict(hdf5plugin.LZ4(nbytes=2048))
BSHUF = dict(hdf5plugin.Bitshuffle(cname="lz4"))
DEFLATE = dict(compression="gzip", compression_opts=4)
SHUFFLE_DEFLATE = dict(compression="gzip", shuffle=True)

COMMON_FRAMES = [
    ("/frames/lz4", "u4", (40, 16, 12), LZ4, {}),
    ("/frames/bshuf", "u2", (40, 16, 12), BSHUF, {}),
    ("/frames/lz4_u1", "u1", (10, 8, 8), LZ4, {}),
    ("/frames/bshuf_i4", "i4", (10, 8, 8), BSHUF, {}),
    ("/frames/lz4_blocks", "i4", (6, 64, 48), LZ4_SMALL_BLOCKS, {}),
    ("/frames/bshuf_blocks", "u4", (4, 64, 96), BSHUF, {}),
    ("/frames/lz4_direct", "u4", (12, 32, 24), LZ4, {"direct": True}),
    ("/frames/bshuf_direct", "u2", (12, 32, 24), BSHUF, {"direct": True}),
    ("/frames/bshuf_direct_u1", "u1", (6, 32, 24), BSHUF, {"direct": True}),
    ("/frames/deflate", "u2", (10, 8, 8), DEFLATE, {}),
    ("/frames/szip", "u2", (10, 8, 8), dict(compression="szip"), {"error": "filter 4 (szip) not supported"}),
    ("/frames/shuffle_deflate", "u2", (10, 8, 8), SHUFFLE_DEFLATE, {}),
    ("/frames/max_larger", "u2", (10, 8, 8), {}, {"maxshape": (30, 8, 12)}),
]
OLD_FRAMES = COMMON_FRAMES + [
    ("/frames/raw", "u2", (200, 6, 5), {}, {}),  # more than one B-tree node
    ("/frames/lz4_many", "u2", (150, 8, 8), LZ4, {}),
    ("/frames/partial", "u2", (100, 4, 4), {}, {"written": 50}),
]
NEW_FRAMES = COMMON_FRAMES + [
    ("/frames/fixed_raw", "u2", (30, 8, 8), {}, {}),
    ("/frames/fixed_paged", "u2", (1100, 4, 4), {}, {}),
    ("/frames/fixed_paged_bshuf", "u4", (1100, 4, 4), BSHUF, {}),
    ("/frames/extensible", "u4", (40, 16, 12), BSHUF, {"maxshape": (None, 16, 12)}),
    ("/frames/extensible_raw", "u2", (20, 8, 8), {}, {"maxshape": (None, 8, 8)}),
    ("/frames/extensible_lz4", "u2", (20, 8, 8), LZ4, {"maxshape": (None, 8, 8)}),
    ("/frames/btree2", "u2", (200, 8, 6), LZ4, {"maxshape": (None, None, 6)}),
    ("/frames/btree2_raw", "u4", (120, 4, 4), {}, {"maxshape": (None, None, 4)}),
    ("/frames/btree2_bshuf", "u2", (60, 8, 8), BSHUF, {"maxshape": (None, None, None)}),
]


def _write_frames(f, scratch, rng, table):
    for path, dtype, shape, compression, options in table:
        data = _frames(rng, dtype, shape)
        if options.get("direct"):
            _copy_chunks_direct(f, scratch, path.lstrip("/"), data, compression)
            continue
        maxshape = options.get("maxshape")
        written = options.get("written", shape[0])
        dset = f.create_dataset(path, shape=shape, dtype=dtype, chunks=(1,) + shape[1:],
                                maxshape=maxshape, **compression)
        dset[:written] = data[:written]


def _index_block_elements(path):
    """Elements an extensible array keeps in its index block, read from the
    array headers (signature EAHD) in the file; all arrays must agree."""
    with open(path, "rb") as stream:
        data = stream.read()
    counts = set()
    start = data.find(b"EAHD")
    while start >= 0:
        counts.add(data[start + 8])
        start = data.find(b"EAHD", start + 1)
    if len(counts) != 1:
        raise AssertionError(f"{path}: extensible array index block sizes {counts}")
    return counts.pop()


def _record_frames(manifest, relative, table):
    for path, dtype, shape, compression, options in table:
        describe(manifest, relative, path)
        count = options.get("written", shape[0])
        if "error" in options:
            for i in (0, count - 1):
                manifest.add("chunkerror", relative, path, join_list([i, 0, 0]), "runtime", options["error"])
            continue
        extra = (63, 64, 65, 127, 128) if relative == OLD else (1023, 1024, 1025)
        chunk_facts(manifest, relative, path, _spread(count, *extra))
        if count < shape[0]:  # only the version-1 B-tree file has unwritten chunks
            missing = join_list([count + 20, 0, 0])
            manifest.add("chunkerror", relative, path, missing, "out_of_range",
                         f"chunk at {missing} not allocated")


LINKS = [
    # (link name, file as the link stores it, object path, file, path that holds the dataset)
    ("rel", NEW, "/frames/lz4", NEW, "/frames/lz4"),
    ("abs", None, "/frames/bshuf", OLD, "/frames/bshuf"),
    ("chain", "datasets_hop.h5", "/hop", NEW, "/frames/btree2"),
    ("sub_chain", "sub/datasets_hop_sub.h5", "/hop", NEW, "/frames/fixed_paged"),
    ("plain_group", OLD, "/plain", OLD, "/plain/contiguous_u2_3x5"),
]


def _write_links(manifest, relative, libver):
    absent = []
    with h5py.File(manifest.path(relative), "w", libver=libver) as f:
        for name, link_file, object_path, _, _ in LINKS:
            f[name] = h5py.ExternalLink(link_file or manifest.path(OLD), object_path)
        f["no_file"] = h5py.ExternalLink("datasets_absent.h5", "/frames/lz4")
        f["no_object"] = h5py.ExternalLink(NEW, "/frames/absent")
        f["chain_no_file"] = h5py.ExternalLink("datasets_hop.h5", "/hop_absent")
        absent += ["/no_file", "/no_object", "/chain_no_file", "/plain_group/absent"]
    record_paths(manifest, relative, extra_external=[
        ("/plain_group/contiguous_u2_3x5", OLD, "/plain/contiguous_u2_3x5")])
    for name, _, _, target, target_path in LINKS:
        link_path = "/" + name + ("/contiguous_u2_3x5" if name == "plain_group" else "")
        fact = describe(manifest, target, target_path, relative, link_path)
        if fact[4] != "-":
            chunk_facts(manifest, target, target_path, [0, 5], relative, link_path)
    for path in absent:
        manifest.add("nodataset", relative, path)


def write(manifest):
    rng = np.random.default_rng(20240611)
    scratch_path = manifest.path(SCRATCH)
    with h5py.File(scratch_path, "w") as scratch:
        for relative, libver, table in [(OLD, "earliest", OLD_FRAMES), (NEW, "latest", NEW_FRAMES)]:
            with h5py.File(manifest.path(relative), "w", libver=libver) as f:
                plain = _write_plain(f, rng)
                _write_frames(f, scratch.require_group(relative), rng, table)
            for path in plain:
                describe(manifest, relative, path)
    os.remove(scratch_path)
    index_block = _index_block_elements(manifest.path(NEW))
    _record_frames(manifest, OLD, OLD_FRAMES)
    _record_frames(manifest, NEW, NEW_FRAMES)

    with h5py.File(manifest.path("datasets_hop.h5"), "w", libver="latest") as f:
        f["hop"] = h5py.ExternalLink(NEW, "/frames/btree2")
        f["hop_absent"] = h5py.ExternalLink("datasets_absent.h5", "/x")
    os.makedirs(manifest.path("sub"))
    with h5py.File(manifest.path("sub/datasets_hop_sub.h5"), "w", libver="latest") as f:
        f["hop"] = h5py.ExternalLink("../" + NEW, "/frames/fixed_paged")
    record_paths(manifest, "datasets_hop.h5")
    record_paths(manifest, "sub/datasets_hop_sub.h5")
    _write_links(manifest, "datasets_links.h5", "latest")
    _write_links(manifest, "datasets_links_old.h5", "earliest")
    return {"extensible array index block elements": index_block}
