"""Series in files whose superblocks give 2-, 4- or 8-byte offsets (addresses)
and lengths, written by libhdf5 through h5py's low-level interface: for each
pair of sizes and each libver bound, a detector-layout series and an NXmx
series over the same data files, both read through the bundle.

  sizes/OFFSETS_LENGTHS_LIBVER/   one folder per pair of sizes and libver:
    sizes_..._master.h5           detector layout: header values and a pixel
                                  mask in groups of the libver's style (old:
                                  symbol tables; new: link messages, the
                                  larger groups' links dense in a fractal
                                  heap), data_NNNNNN external links; the
                                  detectorSpecific group of 300 more links
                                  (a symbol table of two levels, a heap of
                                  indirect blocks; not with 2-byte lengths
                                  under the latest libver); a
                                  version-1 superblock where offsets and
                                  lengths differ in size under the earliest
                                  libver, else version 0 or 3
    sizes_..._data_NNNNNN.h5      three frames each, a layout per file: one
                                  frame per chunk (fixed array), unlimited
                                  frames (extensible array), two unlimited
                                  dimensions (version-2 B-tree), all frames
                                  in one chunk (single chunk), chunks
                                  allocated early (implicit), contiguous,
                                  compact; every chunked one indexed by a
                                  version-1 B-tree under the earliest libver,
                                  and of fixed dimensions where libhdf5
                                  cannot read back unlimited ones
                                  (_unlimited_read). Beside the frames the
                                  same layout with chunks or storage left
                                  unwritten, of a fill value. The first
                                  file's frames carry their image numbers
                                  among attributes enough to be stored
                                  densely, its messages shared in the
                                  shared-message heap. (No dense or shared
                                  storage with 2-byte lengths: _dense.)
    sizes_..._nxmx.h5             NXmx: /entry/definition a variable-length
                                  string (so is the detector's description
                                  in both masters), a chunked mask,
                                  /entry/data/data a virtual dataset of every
                                  data file's frames
  sizes/cache_image_O_L.h5        frames and a small dataset whose object
                                  headers lie in a metadata cache image alone
  sizes/expected.tsv              every data file's datasets, as
                                  layouts/expected.tsv (the dump comparison
                                  reads them; layouts/must_read.tsv lists them)

Manifest kinds: sizesseries, sizesframe (as "series" and "frame",
reference.py), "attribute" (every data file's image numbers) and
sizesrefused FILE OFFSETS LENGTHS: a file of 16-byte
offsets or lengths, which libhdf5 writes (and cannot read back), refused with
its sizes named.

Offsets of 2 bytes keep every file below 64 KiB and lengths of 2 bytes every
dataset, heap and header block below 64 KiB: the series are small."""
import ctypes
import os
import subprocess
import sys

import h5py
import numpy as np

import layout_files
import reference
import series_files
import shared_files
from manifest import PrefixedKinds

FOLDER = "sizes"
SIZES = [(2, 2), (4, 4), (2, 8), (4, 8), (8, 4), (8, 2)]
LIBVERS = {
    "earliest": (h5py.h5f.LIBVER_EARLIEST, h5py.h5f.LIBVER_LATEST),
    "latest": (h5py.h5f.LIBVER_LATEST, h5py.h5f.LIBVER_LATEST),
}
WIDTH, HEIGHT, PER_FILE = 5, 4, 3
# The detector's description, a variable-length string in both masters (the
# XDS.INP writer takes its first word).
DESCRIPTION = "Tessera pixel array"
PIXEL = "<u4"
DETECTOR = "entry/instrument/detector"
SPECIFIC = DETECTOR + "/detectorSpecific"

# Data files in order: (name, dataset creation, maxshape). The chunk index
# each gets from libhdf5 in a file of the latest libver.
LAYOUTS = [
    ("fixed_array", dict(chunks=(1, HEIGHT, WIDTH), compression="gzip"), None),
    ("extensible_array", dict(chunks=(1, HEIGHT, WIDTH), shuffle=True, compression="gzip"),
     (None, HEIGHT, WIDTH)),
    ("btree2", dict(chunks=(2, 2, WIDTH)), (None, None, WIDTH)),
    ("single", dict(chunks=(PER_FILE, HEIGHT, WIDTH), compression="gzip"), None),
    ("implicit", dict(chunks=(1, 2, WIDTH), early=True), None),
    ("contiguous", dict(), None),
    ("compact", dict(compact=True), None),
]
# Attributes of the first data file's frames besides the image numbers, and
# siblings of the pixel mask: with them a header of the latest libver keeps
# its attributes, a group its links, in a fractal heap. libhdf5 cannot read
# back (or crashes on) the dense storage it writes with 2-byte lengths: there
# attributes and links stay few enough to be kept in the header.
EXTRA_LINKS = 300


def _dense(sizes):
    return sizes[1] > 2


def _extra_attributes(sizes):
    return 10 if _dense(sizes) else 2


def _siblings(sizes):
    return 12 if _dense(sizes) else 2


def _mask(rng):
    """A pixel mask of the frames' shape: a module gap's column, a few
    pixels of other flags and bits."""
    mask = np.zeros((HEIGHT, WIDTH), dtype="<u4")
    mask[:, 2] = 1
    flat = mask.reshape(-1)
    for value, position in zip((2, 4, 0x10, 0x80000000, 0xFFFFFFFF),
                               rng.choice([i for i in range(flat.size) if i % WIDTH != 2], 5, replace=False)):
        flat[position] = value
    return mask


def _create(path, sizes, libver, shared=False, cache_image=False, superblock1=False):
    """A file of the sizes and libver; `shared` keeps its dataspace,
    datatype, fill value, filter pipeline and attribute messages in the
    shared-message heap, indexed by a list (earliest) or a B-tree (latest);
    `cache_image` its object headers in a metadata cache image alone;
    `superblock1` gives a file of the earliest libver a version-1 superblock
    (a chunk B-tree K other than 32)."""
    fcpl = h5py.h5p.create(h5py.h5p.FILE_CREATE)
    fcpl.set_sizes(*sizes)
    if superblock1 and libver == "earliest":
        istore_k = ctypes.CDLL(layout_files._loaded_hdf5()).H5Pset_istore_k
        shared_files._check(istore_k(ctypes.c_int64(fcpl.id), ctypes.c_uint(64)), "H5Pset_istore_k")
    if shared:
        hdf5 = shared_files._hdf5()
        shared_files._check(hdf5.H5Pset_shared_mesg_nindexes(fcpl.id, 1), "H5Pset_shared_mesg_nindexes")
        shared_files._check(hdf5.H5Pset_shared_mesg_index(fcpl.id, 0, shared_files.ALL_TYPES, 0),
                            "H5Pset_shared_mesg_index")
        if libver == "latest":
            shared_files._check(hdf5.H5Pset_shared_mesg_phase_change(fcpl.id, 0, 0),
                                "H5Pset_shared_mesg_phase_change")
    fapl = h5py.h5p.create(h5py.h5p.FILE_ACCESS)
    fapl.set_libver_bounds(*LIBVERS[libver])
    if cache_image:
        config = shared_files._CacheImageConfig(1, True, False, -1)
        shared_files._check(shared_files._hdf5().H5Pset_mdc_image_config(fapl.id, ctypes.byref(config)),
                            "H5Pset_mdc_image_config")
    return h5py.File(h5py.h5f.create(path.encode(), h5py.h5f.ACC_TRUNC, fcpl=fcpl, fapl=fapl))


def _frames_dataset(group, frames, options, maxshape, name="data", fill=None, write=True):
    """/entry/data/data of one data file (or a dataset beside it), through
    the low-level interface where h5py's high level has no word for the
    layout; `write` False leaves it to the caller."""
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    if fill is not None:
        dcpl.set_fill_value(np.array(fill, dtype=frames.dtype))
    if "chunks" in options:
        dcpl.set_chunk(options["chunks"])
        if options.get("shuffle"):
            dcpl.set_shuffle()
        if options.get("compression") == "gzip":
            dcpl.set_deflate(4)
        if options.get("early"):
            dcpl.set_alloc_time(h5py.h5d.ALLOC_TIME_EARLY)
    elif options.get("compact"):
        dcpl.set_layout(h5py.h5d.COMPACT)
    maxdims = tuple(h5py.h5s.UNLIMITED if m is None else m for m in maxshape) if maxshape else None
    space = h5py.h5s.create_simple(frames.shape, maxdims)
    tid = h5py.h5t.py_create(frames.dtype)
    dsid = h5py.h5d.create(group.id, name.encode(), tid, space, dcpl=dcpl)
    if write:
        dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(frames))
    return h5py.Dataset(dsid)


def _unlimited_read(sizes, libver):
    """Whether libhdf5 reads back what it writes of unlimited dimensions at
    these sizes: it stores an unlimited dimension as all ones of the
    lengths' size, and in a file of the latest libver refuses to open its
    own extensible array or version-2 B-tree of lengths other than 8 bytes
    ("didn't find unlimited dimension"). There such data files are written
    of fixed dimensions."""
    return sizes[1] == 8 or libver == "earliest"


def _write_data_files(directory, name, sizes, libver, frames):
    """The data files; returns {number: frames} and the chunk indexes used."""
    data, indexes = {}, set()
    for number, (layout, options, maxshape) in enumerate(LAYOUTS, start=1):
        if not _unlimited_read(sizes, libver):
            maxshape = None
        part = frames[(number - 1) * PER_FILE:number * PER_FILE]
        path = os.path.join(directory, f"{name}_data_{number:06d}.h5")
        with _create(path, sizes, libver, shared=number == 1 and _dense(sizes)) as f:
            dset = _frames_dataset(f.create_group("entry/data"), part, options, maxshape)
            first = (number - 1) * PER_FILE + 1
            dset.attrs["image_nr_low"] = np.int32(first)
            dset.attrs["image_nr_high"] = np.int32(first + PER_FILE - 1)
            if number == 1:
                for i in range(_extra_attributes(sizes)):
                    dset.attrs[f"note_{i:02d}"] = np.float64(i) / 4
            if dset.chunks:
                indexes.add(layout_files._chunk_index(dset))
            # Beside the frames, the same layout with chunks left unwritten
            # (every other one; a single chunk, contiguous data: all): their
            # entries hold the undefined address of the file's size, and
            # they read as the fill value.
            sparse = _frames_dataset(f["entry/data"], part, options, maxshape, "sparse", fill=7, write=False)
            if layout not in ("single", "contiguous", "compact"):
                layout_files._write_some_chunks(sparse, part, every=2)
        with h5py.File(path, "r") as f:
            if not np.array_equal(f["entry/data/data"][...], part):
                raise AssertionError(f"{path}: frames read back differ")
        data[number] = part
    return data, indexes


def _write_master(path, sizes, libver, rng, data):
    # Superblock version 1 where offsets and lengths differ in size.
    with _create(path, sizes, libver, superblock1=sizes[0] != sizes[1]) as f:
        detector = f.create_group(DETECTOR)
        for dataset_name, dtype, value in series_files.DETECTOR_DATASETS[:None if _dense(sizes) else 2]:
            detector.create_dataset(dataset_name, data=np.array(value, dtype=dtype))
        detector.create_dataset("x_pixel_size", data=np.float32(7.5e-05))
        detector.create_dataset("y_pixel_size", data=np.float64(1.5e-04))
        detector.create_dataset("description", data=DESCRIPTION, dtype=h5py.string_dtype())
        specific = detector.create_group("detectorSpecific")
        if libver == "earliest" or _dense(sizes):
            # Links enough for a symbol table of B-tree nodes over B-tree
            # nodes, or a fractal heap of indirect blocks, among which the
            # header's names are looked up.
            for i in range(EXTRA_LINKS):
                specific[f"link_{i:03d}"] = h5py.SoftLink("/entry/instrument/detector")
        for i, sibling in enumerate(series_files.SPECIFIC_SIBLINGS[:_siblings(sizes)]):
            specific.create_dataset(sibling, data=np.uint32(i))
        specific.create_dataset("pixel_mask", data=_mask(rng))
        specific.create_dataset("nimages", data=np.uint32(len(data) * PER_FILE))
        specific.create_dataset("ntrigger", data=np.uint64(1))
        entry_data = f["entry"].create_group("data")
        for number in data:
            entry_data[f"data_{number:06d}"] = h5py.ExternalLink(
                f"{os.path.basename(path).replace('_master.h5', '')}_data_{number:06d}.h5", "/entry/data/data")


def _write_nxmx(path, sizes, libver, rng, data_name, data):
    total = len(data) * PER_FILE
    layout = h5py.VirtualLayout(shape=(total, HEIGHT, WIDTH), dtype=PIXEL)
    for number in data:
        source = h5py.VirtualSource(f"{data_name}_data_{number:06d}.h5", "/entry/data/data",
                                    shape=(PER_FILE, HEIGHT, WIDTH))
        layout[(number - 1) * PER_FILE:number * PER_FILE] = source
    with _create(path, sizes, libver) as f:
        entry = f.create_group("entry")
        entry.attrs["NX_class"] = np.bytes_("NXentry")
        # A variable-length string: its bytes lie in a global heap.
        entry.create_dataset("definition", data="NXmx", dtype=h5py.string_dtype())
        detector = f.create_group(DETECTOR)
        detector.create_dataset("description", data=DESCRIPTION, dtype=h5py.string_dtype())
        detector.create_dataset("x_pixel_size", data=np.float64(1.72e-4))
        detector.create_dataset("y_pixel_size", data=np.float32(7.5e-05))
        detector.create_dataset("pixel_mask", data=_mask(rng),
                                chunks=(2, WIDTH), compression="gzip")
        entry.create_group("data").create_virtual_dataset("data", layout, fillvalue=0)
    return path


def _record_nxmx(kinds, name, master):
    relative = os.path.relpath(master, kinds.out)
    with h5py.File(master, "r") as f:
        if f["entry/definition"][()] != b"NXmx":
            raise AssertionError(f"{master}: the definition reads back differently")
        frames = f["entry/data/data"][...]
        head = reference.header(f, {})
    if head.flag != 0 or head.frame_count != frames.shape[0]:
        raise AssertionError(f"{master}: header or frame count read back differ")
    reference.add_series(kinds, name, relative, head,
                         lambda number: reference.frame(head, number, lambda _: frames), FOLDER)


def _holds(path, signatures):
    with open(path, "rb") as stream:
        content = stream.read()
    for signature in signatures:
        if signature not in content:
            raise AssertionError(f"{path} holds no {signature.decode()} structure")


def _series(manifest, rng):
    kinds = PrefixedKinds(manifest, FOLDER)
    expected, data_files = [], []
    for sizes in SIZES:
        for libver in LIBVERS:
            tag = f"{sizes[0]}_{sizes[1]}_{libver}"
            directory = manifest.path(f"{FOLDER}/{tag}")
            os.makedirs(directory)
            name = f"sizes_{tag}"
            frames = series_files._pixels(rng, PIXEL, len(LAYOUTS) * PER_FILE, HEIGHT, WIDTH)
            data, indexes = _write_data_files(directory, name, sizes, libver, frames)
            want = {"btree1"} if libver == "earliest" else {"fixed_array", "single", "implicit"}
            if libver == "latest" and _unlimited_read(sizes, libver):
                want |= {"extensible_array", "btree2"}
            if indexes != want:
                raise AssertionError(f"{name}: chunk indexes {sorted(indexes)}, not {sorted(want)}")
            master = os.path.join(directory, f"{name}_master.h5")
            _write_master(master, sizes, libver, rng, data)
            # The structures each file is meant to hold, by their signatures.
            _holds(master, [b"SNOD"] if libver == "earliest" else [b"FRHP", b"FHIB", b"BTHD"] if _dense(sizes) else [])
            with open(master, "rb") as stream:
                if libver == "earliest" and stream.read().count(b"TREE") < 3:
                    raise AssertionError(f"{master}: no symbol table of more than one level")
            with open(master, "rb") as stream:
                version = stream.read(9)[8]
            if version != {"earliest": 1 if sizes[0] != sizes[1] else 0, "latest": 3}[libver]:
                raise AssertionError(f"{master}: superblock version {version}")
            _holds(os.path.join(directory, f"{name}_data_000001.h5"),
                   [b"SMTB", b"FRHP"] if _dense(sizes) else [])
            o = dict(series_files.BASE, style="new" if libver == "latest" else "old", width=WIDTH,
                     height=HEIGHT, per_file=PER_FILE, nimages=len(data) * PER_FILE)
            series_files._record(kinds, name, master, data, o)
            nxmx = _write_nxmx(os.path.join(directory, f"{name}_nxmx.h5"), sizes, libver, rng, name, data)
            _holds(nxmx, [b"GCOL"])
            _record_nxmx(kinds, f"{name}_nxmx", nxmx)
            for number in data:
                relative = f"{FOLDER}/{tag}/{name}_data_{number:06d}.h5"
                layout_files._record_file(relative, manifest.path(relative), expected, [], [])
                data_files.append(relative)
                # The image numbers as h5py reads them (the first file's
                # among its dense attributes), and a name it has not.
                with h5py.File(manifest.path(relative), "r") as f:
                    attrs = f["entry/data/data"].attrs
                    for attribute in ("image_nr_low", "image_nr_high"):
                        manifest.add("attribute", relative, "/entry/data/data", attribute, int(attrs[attribute]))
                manifest.add("attribute", relative, "/entry/data/data", "note_99", "missing")
    for sizes in SIZES:
        relative = f"{FOLDER}/cache_image_{sizes[0]}_{sizes[1]}.h5"
        with _create(manifest.path(relative), sizes, "latest", cache_image=True) as f:
            frames = series_files._pixels(rng, PIXEL, PER_FILE, HEIGHT, WIDTH)
            _frames_dataset(f.create_group("entry/data"), frames, LAYOUTS[0][1], None)
            f["entry/flat"] = np.arange(6, dtype="<u2")
        layout_files._record_file(relative, manifest.path(relative), expected, [], [])
        _holds(manifest.path(relative), [b"MDCI"])
        data_files.append(relative)
    layout_files._save(manifest.path(f"{FOLDER}/expected.tsv"), expected)
    with open(manifest.path("layouts/must_read.tsv"), "a") as stream:
        for relative in data_files:
            stream.write(relative + "\n")
    return len(SIZES) * len(LIBVERS)


# Files of 16-byte offsets or lengths, each written in a process of its own:
# the library that writes them cannot read them back, and aborts writing
# some other pairs of sizes (16-byte offsets with shorter lengths).
WIDE = [(16, 16, "earliest"), (16, 16, "latest"), (8, 16, "earliest")]
WIDE_WRITER = """
import sys, h5py, numpy as np
fcpl = h5py.h5p.create(h5py.h5p.FILE_CREATE)
fcpl.set_sizes(int(sys.argv[2]), int(sys.argv[3]))
fapl = h5py.h5p.create(h5py.h5p.FILE_ACCESS)
low = h5py.h5f.LIBVER_LATEST if sys.argv[4] == "latest" else h5py.h5f.LIBVER_EARLIEST
fapl.set_libver_bounds(low, h5py.h5f.LIBVER_LATEST)
fid = h5py.h5f.create(sys.argv[1].encode(), h5py.h5f.ACC_TRUNC, fcpl=fcpl, fapl=fapl)
with h5py.File(fid) as f:
    f.create_dataset("data/frames", data=np.arange(60, dtype="<u2").reshape(3, 4, 5), chunks=(1, 4, 5))
"""


def _wide(manifest):
    for offsets, lengths, libver in WIDE:
        relative = f"{FOLDER}/wide_{offsets}_{lengths}_{libver}.h5"
        subprocess.run([sys.executable, "-c", WIDE_WRITER, manifest.path(relative), str(offsets), str(lengths),
                        libver], check=True)
        with open(manifest.path(relative), "rb") as stream:
            head = stream.read(16)
        stored = (head[9], head[10]) if head[8] >= 2 else (head[13], head[14])
        if stored != (offsets, lengths):
            raise AssertionError(f"{relative}: sizes {stored} in its superblock")
        manifest.add("sizesrefused", relative, offsets, lengths)


def write(manifest):
    rng = np.random.default_rng(240824)
    os.makedirs(manifest.path(FOLDER))
    series = _series(manifest, rng)
    _wide(manifest)
    return {"superblock size series": series, "superblock sizes refused": len(WIDE)}
