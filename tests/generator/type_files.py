"""Files of stored forms that few writers use: superblocks of other sizes of
offsets and lengths, integers of reduced precision or at a bit offset, the
N-bit filter, null dataspaces. All written by libhdf5 through h5py's
low-level interface.

  types/expected.tsv    FILE PATH OK SHAPE DTYPE CRC, as layouts/expected.tsv
                        (the files of other sizes of offsets and lengths
                        among them, which must be read: size_files.py).
  typesseries, typesframe              series with frames, pixel masks and
                                       header values of such integers, as
                                       "series" and "frame" (reference.py).
  typesnull NAME MASTER STEP FLAG LINES  a series with a null dataspace where
                                       its mask or a data file's frames are:
                                       what the header (STEP 0) or frame STEP
                                       answers, its lines as in "frame".
A reduced unsigned integer's all ones of its precision marks an overloaded
pixel as the element's all ones does: its reference frames take it so."""
import os

import h5py
import hdf5plugin
import numpy as np

import layout_files
import series_files
from manifest import PrefixedKinds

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
            written.append(relative)
    return written


# --- integers of reduced precision, at a bit offset ---------------------------

BASES = {
    "u1": h5py.h5t.STD_U8LE, "i1": h5py.h5t.STD_I8LE,
    "<u2": h5py.h5t.STD_U16LE, ">u2": h5py.h5t.STD_U16BE, "<i2": h5py.h5t.STD_I16LE, ">i2": h5py.h5t.STD_I16BE,
    "<u4": h5py.h5t.STD_U32LE, ">u4": h5py.h5t.STD_U32BE, "<i4": h5py.h5t.STD_I32LE, ">i4": h5py.h5t.STD_I32BE,
    "<u8": h5py.h5t.STD_U64LE, ">u8": h5py.h5t.STD_U64BE, "<i8": h5py.h5t.STD_I64LE, ">i8": h5py.h5t.STD_I64BE,
}

# (element type, precision, offset, padding bits set to ones)
REDUCED = [
    ("<u2", 12, 0, False), ("<u2", 12, 2, True), (">u2", 12, 4, False), ("<i2", 10, 3, False),
    (">i2", 10, 6, True), ("u1", 3, 2, False), ("i1", 5, 1, True), ("<u4", 20, 5, False),
    ("<i4", 24, 8, True), (">u4", 31, 1, False), ("<u8", 33, 0, False), (">i8", 40, 7, True),
    ("<i8", 1, 63, False), ("<u2", 1, 15, False),
]


def reduced_type(element, precision, offset, ones=False):
    tid = BASES[element].copy()
    tid.set_precision(precision)
    tid.set_offset(offset)
    if ones:
        tid.set_pad(h5py.h5t.PAD_ONE, h5py.h5t.PAD_ONE)
    return tid


def reduced_values(rng, element, precision, shape):
    """Values of the precision, its extremes (all ones among them) sprinkled in,
    in the element's native type."""
    dtype = np.dtype(element).newbyteorder("=")
    if dtype.kind == "u":
        low, high = 0, 2 ** precision - 1
    else:
        low, high = -2 ** (precision - 1), 2 ** (precision - 1) - 1
    values = rng.integers(low, high, shape, endpoint=True, dtype=np.int64 if high < 2 ** 63 else np.uint64)
    flat = values.reshape(-1)
    extremes = [low, high, 0, min(1, high), high - 1 if high > low else high]
    count = min(len(extremes), flat.size)
    flat[:count] = extremes[:count]
    return values.astype(dtype)


def create_dataset(group, name, tid, data, chunks=None, filters=(), nbit=False, compact=False):
    """A dataset of type `tid`, `data` written through libhdf5's conversion."""
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    if chunks:
        dcpl.set_chunk(chunks)
        if nbit:
            # As H5Pset_nbit sets it: libhdf5 describes the type in the
            # client data when the dataset is made.
            dcpl.set_filter(h5py.h5z.FILTER_NBIT, h5py.h5z.FLAG_OPTIONAL, ())
        for filter_id, options in filters:
            dcpl.set_filter(filter_id, h5py.h5z.FLAG_OPTIONAL, tuple(options))
    elif compact:
        dcpl.set_layout(h5py.h5d.COMPACT)
    space = h5py.h5s.create_simple(data.shape)
    dsid = h5py.h5d.create(group.id, name.encode(), tid, space, dcpl=dcpl)
    dsid.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(data))
    return h5py.Dataset(dsid)


def create_attribute(obj, name, tid, value):
    space = h5py.h5s.create(h5py.h5s.SCALAR)
    attr = h5py.h5a.create(obj.id, name.encode(), tid, space)
    attr.write(np.ascontiguousarray(value))


def _type_name(element, precision, offset, ones):
    kind = np.dtype(element)
    order = "be" if kind.byteorder == ">" else "le"
    return f"{kind.kind}{kind.itemsize}{order if kind.itemsize > 1 else ''}_p{precision}_o{offset}" + (
        "_ones" if ones else "")


def _reduced_files(manifest, rng):
    written = []
    deflate = [(h5py.h5z.FILTER_DEFLATE, (4,))]
    for libver in LIBVERS:
        relative = f"{FOLDER}/reduced_{libver}.h5"
        with _create(manifest.path(relative), libver) as f:
            for element, precision, offset, ones in REDUCED:
                tid = reduced_type(element, precision, offset, ones)
                group = f.require_group(_type_name(element, precision, offset, ones))
                frames = reduced_values(rng, element, precision, (3, 6, 5))
                chunked = create_dataset(group, "chunked", tid, frames, chunks=(1, 6, 5), filters=deflate)
                # Header values of the type: its extremes and one between.
                for i, value in enumerate(reduced_values(rng, element, precision, (3,))):
                    create_attribute(chunked, f"value{i}", tid, value)
                create_dataset(group, "edge_chunks", tid, frames, chunks=(2, 4, 4))
                create_dataset(group, "nbit", tid, frames, chunks=(2, 4, 4), nbit=True)
                create_dataset(group, "nbit_deflate", tid, frames, chunks=(1, 6, 5), nbit=True,
                               filters=deflate)
                create_dataset(group, "contiguous", tid, frames)
                create_dataset(group, "compact", tid, reduced_values(rng, element, precision, (4, 3)),
                               compact=True)
            # Types of every bit: the N-bit filter stores the chunk as it is.
            plain = f.require_group("full_precision")
            for element in ("<u2", ">i4", "<f4", ">f8"):
                values = rng.integers(-1000, 1000, (2, 5, 4)).astype(element)
                tid = BASES[element].copy() if element in BASES else h5py.h5t.py_create(np.dtype(element))
                create_dataset(plain, "nbit_" + element.replace("<", "le").replace(">", "be"), tid, values,
                               chunks=(1, 5, 4), nbit=True)
        with h5py.File(manifest.path(relative), "r") as f:
            for group in f:
                if "chunked" not in f[group]:
                    continue
                attrs = f[group]["chunked"].attrs
                for name in sorted(attrs):
                    manifest.add("attribute", relative, f"/{group}/chunked", name, int(attrs[name]))
        written.append(relative)
    return written


# --- series of reduced integers, through the bundle ------------------------------

SMALL = dict(width=20, height=14, nimages=6, per_file=4)
LZ4 = (32004, (0, 0))
BSHUF = (32008, (0, 0, 0, 0, 2))

# name: (series options, frames' type, filters, mask's type or None, nimages'
# type or None, image number attributes' type or None); types as in REDUCED.
SERIES = {
    "types_u2_p12_o2": (dict(SMALL), ("<u2", 12, 2, True), [LZ4], ("<u4", 20, 6, False), ("<i4", 12, 3, True),
                        ("<u4", 20, 1, False)),
    "types_i4be_p24_o4": (dict(SMALL, style="old"), (">i4", 24, 4, False), [], (">u2", 9, 3, True),
                          (">u8", 33, 5, False), None),
    "types_u4_p20_o0": (dict(SMALL), ("<u4", 20, 0, False), [BSHUF], None, None, ("<i2", 11, 2, True)),
    "types_u2_p11_o3_nbit": (dict(SMALL), ("<u2", 11, 3, False), "nbit", ("<u2", 5, 0, False), None, None),
    "types_i2be_p13_o1_nbit_lz4": (dict(SMALL, style="old"), (">i2", 13, 1, True), "nbit_lz4", None, None, None),
}
MASK = "entry/instrument/detector/detectorSpecific/pixel_mask"
NIMAGES = "entry/instrument/detector/detectorSpecific/nimages"


def _all_ones_widened(frames, element, precision):
    """The frames as the host gets them: an unsigned value of all ones of its
    precision marks the pixel as the element's all ones does."""
    dtype = np.dtype(element)
    if dtype.kind != "u":
        return frames
    widened = frames.copy()
    widened[frames == 2 ** precision - 1] = np.iinfo(dtype).max
    return widened


def _reduced_series(manifest, rng):
    kinds = PrefixedKinds(manifest, "types")
    for name, (options, pixel, filters, mask, nimages, numbers) in SERIES.items():
        directory = manifest.path(f"{FOLDER}/{name}")
        os.makedirs(directory)
        master, data, o = series_files._write_series(directory, name, options, rng)
        libver = "latest" if o["style"] == "new" else "earliest"
        element, precision, offset, ones = pixel
        served = {}
        for number, frames in list(data.items()):
            path = os.path.join(directory, f"{name}_data_{number:06d}.h5")
            values = reduced_values(rng, element, precision, frames.shape)
            with h5py.File(path, "w", libver=libver) as f:
                group = f.require_group("entry/data")
                nbit = isinstance(filters, str)
                stages = [LZ4] if filters == "nbit_lz4" else [] if nbit else filters
                dset = create_dataset(group, "data", reduced_type(*pixel), values, chunks=(1,) + frames.shape[1:],
                                      filters=stages, nbit=nbit)
                if numbers:
                    start = (number - 1) * o["per_file"]
                    native = np.dtype(numbers[0]).newbyteorder("=")
                    create_attribute(dset, "image_nr_low", reduced_type(*numbers), np.array(start + 1, native))
                    create_attribute(dset, "image_nr_high", reduced_type(*numbers),
                                     np.array(start + frames.shape[0], native))
            with h5py.File(path, "r") as f:
                if not np.array_equal(f["entry/data/data"][...], values):
                    raise AssertionError(f"{path}: frames read back differ")
            served[number] = _all_ones_widened(values, element, precision)
        with h5py.File(master, "r+") as f:
            if mask:
                stored = f[MASK][()]
                del f[MASK]
                native = np.dtype(mask[0]).newbyteorder("=")
                group = f[os.path.dirname(MASK)]
                create_dataset(group, os.path.basename(MASK), reduced_type(*mask),
                               np.minimum(stored, 2 ** (mask[1] - 1) - 1).astype(native))
            if nimages:
                count = f[NIMAGES][()]
                del f[NIMAGES]
                native = np.dtype(nimages[0]).newbyteorder("=")
                create_dataset(f[os.path.dirname(NIMAGES)], os.path.basename(NIMAGES), reduced_type(*nimages),
                               np.array(count, native))
        series_files._record(kinds, name, master, served, o)
    return len(SERIES)


# --- null dataspaces -------------------------------------------------------------

def _null_files(manifest):
    """Datasets of null dataspaces, with the dump's line for each: no
    elements, no shape."""
    rows = []
    for libver in LIBVERS:
        relative = f"{FOLDER}/null_{libver}.h5"
        with _create(manifest.path(relative), libver) as f:
            for element in ("<u2", ">i4", "<f8", "u1"):
                name = "empty_" + element.replace("<", "le_").replace(">", "be_").replace("u1", "u1")
                f.create_dataset(name, data=h5py.Empty(element))
            f["beside/frames"] = np.arange(24, dtype="<u2").reshape(2, 3, 4)
        with h5py.File(manifest.path(relative), "r") as f:
            for name in sorted(f):
                if isinstance(f[name], h5py.Dataset):
                    if f[name].shape is not None:
                        raise AssertionError(f"{relative}:/{name} is not null")
                    rows.append([relative, "/" + name, "OK", "null", f[name].dtype.str, "00000000"])
            rows.append([relative, "/beside/frames", "OK", "2,3,4", "<u2",
                         layout_files._crc(f["beside/frames"][...])])
    return rows


def _null_series(manifest, rng):
    for name, where in (("types_null_mask", "mask"), ("types_null_frames", "frames")):
        directory = manifest.path(f"{FOLDER}/{name}")
        os.makedirs(directory)
        master, data, o = series_files._write_series(directory, name, dict(SMALL), rng)
        relative = os.path.relpath(master, manifest.out)
        if where == "mask":
            with h5py.File(master, "r+") as f:
                del f[MASK]
                f.create_dataset(MASK, data=h5py.Empty("<u4"))
            manifest.add("typesnull", name, relative, 0, -4,
                         "TAMRIX ERROR: CANNOT READ PIXEL MASK FROM {MASTER}\\n")
        else:
            second = os.path.join(directory, f"{name}_data_000002.h5")
            with h5py.File(second, "r+") as f:
                del f["entry/data/data"]
                f.create_dataset("entry/data/data", data=h5py.Empty("<u4"))
            manifest.add("typesnull", name, relative, 0, 0, "")
            manifest.add("typesnull", name, relative, 1, 0, "")
            manifest.add("typesnull", name, relative, 5, -2,
                         "TAMRIX ERROR: FRAME 5 IS IN A DATASET OF NO ELEMENTS (A NULL DATASPACE), NOT A STACK OF "
                         f"{o['width']} x {o['height']}-PIXEL FRAMES, IN /entry/data/data_000002\\n")


def write(manifest):
    rng = np.random.default_rng(270127)
    os.makedirs(manifest.path(FOLDER), exist_ok=True)
    expected, frames, layouts = [], [], []
    sized = _superblock_sizes(manifest, rng)
    for relative in sized:
        layout_files._record_file(relative, manifest.path(relative), expected, [], [])
    # Files read whole, frame by frame too, as the layouts' files are.
    must_read = _reduced_files(manifest, rng)
    for relative in must_read:
        layout_files._record_file(relative, manifest.path(relative), expected, frames, layouts)
    expected.extend(_null_files(manifest))
    layout_files._save(manifest.path(f"{FOLDER}/expected.tsv"), expected)
    _null_series(manifest, rng)
    for table, rows in (("frames", frames), ("layouts", layouts),
                        ("must_read", [[r] for r in sized + must_read])):
        with open(manifest.path(f"layouts/{table}.tsv"), "a") as stream:
            for row in rows:
                stream.write("\t".join(str(field) for field in row) + "\n")
    series = _reduced_series(manifest, rng)
    return {"type files": len(expected), "type series": series}
