"""Object header messages kept once for many objects, and header messages a
reader must understand, in files under shared/ (and in layouts/, for the
comparison of every dataset with h5py):

* committed datatypes: datasets and attributes whose datatype message
  points at the header of a named datatype, libver "earliest" and "latest";
* shared-message tables (superblock extension, one or several indexes, each
  a list or a version-2 B-tree by the table's phase change): datatype,
  dataspace, fill value, filter pipeline and attribute messages kept in the
  shared-message heap, with the default libver (superblock 2) and "latest"
  (superblock 3); a second object with the same messages refers to the heap;
* messages of an unknown type, patched over a null message, flagged "fail if
  unknown" (refused: libhdf5 refuses them) or "fail if unknown and written"
  (read: that concerns writers only), in version-1 and version-2 headers;
* undefined fill values (libhdf5 writes them through H5Pset_fill_value with
  no value; the size 0xFFFFFFFF of older writers is patched in);
* files whose object headers live only in a metadata cache image (read
  from the image).

Expectations, paths relative to the output directory:
  layouts/expected.tsv  lines appended for every file here that h5py reads.
  layouts/must_read.tsv FILE, one line per file whose datasets must all be read.
  manifest "refusedfile" FILE PATH WORDS: the dataset must be refused with a
      message holding WORDS.
  manifest "fillvalue" FILE PATH FILL: the dataset's fill value, "undefined",
      or the element's bytes in hex.
  manifest "sharedattribute" FILE PATH NAME VALUE: an integer attribute
      whose message (or its datatype or dataspace) is shared.
Series written with committed datatypes, shared messages or a metadata cache
image in their master and data files (shared/series/shared_*), and one whose
frames have no element size (shared/series/unsized_frames), are recorded by
series_files' recorder; every dataset of their files is in the tables too."""
import ctypes
import os
import struct

import h5py
import numpy as np

import layout_files
import series_files
from lookup3 import lookup3

FOLDER = "shared"

# Message type flags of a shared-message index: dataspace, datatype, fill
# value, filter pipeline, attribute.
SDSPACE, DTYPE, FILL, PLINE, ATTR = 1 << 1, 1 << 3, 1 << 5, 1 << 11, 1 << 12
ALL_TYPES = SDSPACE | DTYPE | FILL | PLINE | ATTR

_HDF5 = None


def _hdf5():
    global _HDF5
    if _HDF5 is None:
        _HDF5 = ctypes.CDLL(layout_files._loaded_hdf5())
        u = ctypes.c_uint
        _HDF5.H5Pset_shared_mesg_nindexes.argtypes = [ctypes.c_int64, u]
        _HDF5.H5Pset_shared_mesg_index.argtypes = [ctypes.c_int64, u, u, u]
        _HDF5.H5Pset_shared_mesg_phase_change.argtypes = [ctypes.c_int64, u, u]
        _HDF5.H5Pset_fill_value.argtypes = [ctypes.c_int64, ctypes.c_int64, ctypes.c_void_p]
        _HDF5.H5Pset_mdc_image_config.argtypes = [ctypes.c_int64, ctypes.c_void_p]
    return _HDF5


def _check(status, what):
    if status < 0:
        raise AssertionError(f"{what} failed")


class _CacheImageConfig(ctypes.Structure):
    _fields_ = [("version", ctypes.c_int), ("generate_image", ctypes.c_bool),
                ("save_resize_status", ctypes.c_bool), ("entry_ageout", ctypes.c_int)]


def create_file(path, libver=None, indexes=None, btree=False, cache_image=False, track_order=False):
    """A new file through the low-level API: `indexes`, a list of message
    type flags, one shared-message index each (minimum size 0); `btree`
    makes every index a B-tree from its first message; `track_order` gives
    the root group link messages in creation order."""
    fcpl = h5py.h5p.create(h5py.h5p.FILE_CREATE)
    if track_order:
        fcpl.set_link_creation_order(h5py.h5p.CRT_ORDER_TRACKED | h5py.h5p.CRT_ORDER_INDEXED)
    if indexes:
        _check(_hdf5().H5Pset_shared_mesg_nindexes(fcpl.id, len(indexes)), "H5Pset_shared_mesg_nindexes")
        for number, flags in enumerate(indexes):
            _check(_hdf5().H5Pset_shared_mesg_index(fcpl.id, number, flags, 0), "H5Pset_shared_mesg_index")
        if btree:
            _check(_hdf5().H5Pset_shared_mesg_phase_change(fcpl.id, 0, 0), "H5Pset_shared_mesg_phase_change")
    fapl = h5py.h5p.create(h5py.h5p.FILE_ACCESS)
    if libver == "latest":
        fapl.set_libver_bounds(h5py.h5f.LIBVER_LATEST, h5py.h5f.LIBVER_LATEST)
    if cache_image:
        config = _CacheImageConfig(1, True, False, -1)
        _check(_hdf5().H5Pset_mdc_image_config(fapl.id, ctypes.byref(config)), "H5Pset_mdc_image_config")
    fid = h5py.h5f.create(path.encode(), h5py.h5f.ACC_TRUNC, fcpl=fcpl, fapl=fapl)
    return h5py.File(fid)


# --- header messages, found in the bytes ---------------------------------------

def header_messages(image, address):
    """(position of the message header, type, size, flags position) of every
    message in the first block of the object header at `address`, and for
    a version-2 header the (start, end) its checksum covers."""
    found = []
    if image[address:address + 4] == b"OHDR":
        flags = image[address + 5]
        at = address + 6 + (16 if flags & 0x20 else 0) + (4 if flags & 0x10 else 0)
        width = 1 << (flags & 3)
        size = int.from_bytes(image[at:at + width], "little")
        at += width
        end = at + size
        step = 4 + (2 if flags & 0x04 else 0)
        while end - at >= step:
            mtype, msize = image[at], int.from_bytes(image[at + 1:at + 3], "little")
            found.append((at, mtype, msize, at + 3))
            at += step + msize
        return found, (address, end)
    count = int.from_bytes(image[address + 2:address + 4], "little")
    at, end = address + 16, address + 16 + int.from_bytes(image[address + 8:address + 12], "little")
    while at < end and len(found) < count:
        mtype, msize = int.from_bytes(image[at:at + 2], "little"), int.from_bytes(image[at + 2:at + 4], "little")
        found.append((at, mtype, msize, at + 4))
        at += 8 + msize
    return found, None


def patch_message(path, address, old_type, new_type, flags=None, body=None):
    """Turns the first message of `old_type` in the header at `address` into
    one of `new_type` (with `flags`, and `body` written over the start of
    its body), the checksum of a version-2 header recomputed."""
    with open(path, "rb") as stream:
        image = bytearray(stream.read())
    messages, covered = header_messages(image, address)
    for at, mtype, msize, flags_at in messages:
        if mtype == old_type:
            break
    else:
        raise AssertionError(f"{path}: no message of type {old_type} in the header at {address}")
    body_at = flags_at + (1 if covered else 4)
    if covered:
        body_at += 2 if image[address + 5] & 0x04 else 0
        image[at] = new_type
    else:
        image[at:at + 2] = new_type.to_bytes(2, "little")
    if flags is not None:
        image[flags_at] = flags
    if body is not None:
        if len(body) > msize:
            raise AssertionError(f"{path}: {len(body)} bytes do not fit a message of {msize}")
        image[body_at:body_at + len(body)] = body
    if covered:
        start, end = covered
        image[end:end + 4] = lookup3(bytes(image[start:end])).to_bytes(4, "little")
    with open(path, "wb") as stream:
        stream.write(image)


def _address(obj):
    return h5py.h5o.get_info(obj.id).addr


def _record_files(manifest, relatives, must_read=True):
    """Appends every dataset of the files to the tables of layout_files (as
    h5py reads them and as libhdf5 stored them), and the files to
    layouts/must_read.tsv."""
    tables = {"expected": [], "frames": [], "layouts": []}
    for relative in relatives:
        layout_files._record_file(relative, manifest.path(relative), tables["expected"], tables["frames"],
                                  tables["layouts"])
    for table, rows in tables.items():
        with open(manifest.path(f"layouts/{table}.tsv"), "a") as stream:
            for row in rows:
                stream.write("\t".join(str(field) for field in row) + "\n")
    if must_read:
        with open(manifest.path("layouts/must_read.tsv"), "a") as stream:
            for relative in relatives:
                stream.write(relative + "\n")


# --- committed datatypes -------------------------------------------------------

def _committed(manifest, rng):
    written = []
    for libver in ("earliest", "latest"):
        relative = f"{FOLDER}/committed_{libver}.h5"
        with h5py.File(manifest.path(relative), "w", libver=libver) as f:
            f["types/pixel"] = np.dtype("<u2")
            f["types/big"] = np.dtype(">i4")
            f["types/real"] = np.dtype("<f4")
            data = f.create_group("data")
            chunked = data.create_dataset("chunked", data=rng.integers(0, 65535, (5, 8, 8), dtype="<u2"),
                                          dtype=f["types/pixel"], chunks=(1, 8, 8), compression="gzip")
            chunked.attrs.create("image_nr_low", np.uint16(11), dtype=f["types/pixel"])
            chunked.attrs.create("image_nr_high", np.int32(-15), dtype=f["types/big"])
            manifest.add("sharedattribute", relative, "/data/chunked", "image_nr_low", 11)
            manifest.add("sharedattribute", relative, "/data/chunked", "image_nr_high", -15)
            data.create_dataset("contiguous", data=rng.integers(0, 65535, (3, 4, 4), dtype="<u2"),
                                dtype=f["types/pixel"])
            data.create_dataset("big", data=rng.integers(-2 ** 31, 2 ** 31 - 1, (6, 5), dtype="<i4").astype(">i4"),
                                dtype=f["types/big"])
            real = data.create_dataset("real", shape=(4, 4), maxshape=(None, 4), chunks=(2, 4),
                                       dtype=f["types/real"], fillvalue=1.5)
            real[:2] = rng.random((2, 4), dtype="<f4")
            data.create_dataset("unwritten", shape=(2, 8, 8), chunks=(1, 8, 8), dtype=f["types/pixel"],
                                fillvalue=9)
        written.append(relative)
    _record_files(manifest, written)
    return written


# --- shared-message tables -----------------------------------------------------

# name: (libver, indexes, B-tree). Files of the default libver have a version-2
# superblock, "latest" ones version 3. Groups keep their links in link
# messages (creation order tracked) under either superblock; in the files of
# SYMBOL_TABLE_FILES, written the same way but with the default group
# storage, the groups of the default libver are symbol tables.
SOHM_FILES = {
    "sohm_list": (None, [ALL_TYPES], False),
    "sohm_btree": (None, [ALL_TYPES], True),
    "sohm_list_latest": ("latest", [ALL_TYPES], False),
    "sohm_btree_latest": ("latest", [ALL_TYPES], True),
    "sohm_per_type_latest": ("latest", [SDSPACE, DTYPE, FILL, PLINE, ATTR], False),
    "sohm_per_type_btree": (None, [DTYPE | SDSPACE, FILL | PLINE, ATTR], True),
}


SYMBOL_TABLE_FILES = {
    "sohm_list_symbol_tables": (None, [ALL_TYPES], False),
    "sohm_btree_symbol_tables": (None, [ALL_TYPES], True),
}


def _shared_contents(f, rng, track_order=True):
    """Objects with the same messages several times over: the later ones
    refer to the shared-message heap. Returns (path, name, value) of
    attributes whose messages are shared."""
    group = f.create_group("g", track_order=track_order)
    for i in range(3):
        d = group.create_dataset(f"d{i}", data=rng.integers(0, 65535, (4, 8, 8), dtype="<u2"), chunks=(2, 8, 8),
                                 compression="gzip", shuffle=True, fillvalue=7)
        d.attrs["image_nr_low"] = np.int32(5)
        d.attrs["image_nr_high"] = np.float64(8)
    for name in ("unwritten", "unwritten_too"):
        group.create_dataset(name, shape=(4, 8, 8), dtype="<u2", chunks=(2, 8, 8), compression="gzip",
                             shuffle=True, fillvalue=7)
    for name in ("big", "big_too"):
        group.create_dataset(name, data=rng.integers(-1000, 1000, (6, 5), dtype="<i8").astype(">i8"))
    for name in ("scalar", "scalar_too"):
        f.create_dataset(name, data=np.uint32(3))
    # Dense attribute storage: more attributes than a header keeps.
    for name in ("dense", "dense_too"):
        d = f.create_dataset(name, data=np.arange(12, dtype="<i2"))
        for k in range(12):
            d.attrs[f"a{k:02d}"] = np.int64(100 + k)
    return [("/g/d2", "image_nr_low", 5), ("/g/d2", "image_nr_high", 8), ("/dense_too", "a07", 107)]


def _sohm(manifest, rng):
    written = []
    for stem, (libver, indexes, btree) in SOHM_FILES.items():
        relative = f"{FOLDER}/{stem}.h5"
        with create_file(manifest.path(relative), libver, indexes, btree, track_order=True) as f:
            for fact in _shared_contents(f, rng):
                manifest.add("sharedattribute", relative, *fact)
        written.append(relative)
    _record_files(manifest, written)
    others = []
    for stem, (libver, indexes, btree) in SYMBOL_TABLE_FILES.items():
        relative = f"{FOLDER}/{stem}.h5"
        with create_file(manifest.path(relative), libver, indexes, btree) as f:
            for fact in _shared_contents(f, rng, track_order=False):
                manifest.add("sharedattribute", relative, *fact)
        others.append(relative)
    _record_files(manifest, others)
    return written + others


# --- messages to be understood, undefined fill values, cache images ------------

UNKNOWN_TYPE = 200


def _unknown(manifest, rng):
    """A null message of a dataset's header patched into a message of an
    unknown type, flagged "fail if unknown" (refused), "fail if unknown
    when written" or not flagged (both read)."""
    readable = []
    for libver in ("earliest", "latest"):
        for stem, flags in (("unknown_fail", 0x80), ("unknown_fail_shareable", 0xC1), ("unknown_pass", None)):
            relative = f"{FOLDER}/{stem}_{libver}.h5"
            path = manifest.path(relative)
            with h5py.File(path, "w", libver=libver) as f:
                if flags is None:
                    patches = {f.create_dataset(name, data=rng.integers(0, 255, (3, 4, 5), dtype="u1")): value
                               for name, value in (("write_only", 0x08), ("unflagged", 0x10), ("was_unknown", 0x30))}
                else:
                    patches = {f.create_dataset("data", data=rng.integers(0, 255, (3, 4, 5), dtype="u1")): flags}
                    f.create_dataset("plain", data=np.arange(6, dtype="<u4"))
                addresses = {_address(d): value for d, value in patches.items()}
            for address, value in addresses.items():
                patch_message(path, address, 0, UNKNOWN_TYPE, flags=value)
            if flags is None:
                readable.append(relative)
            else:
                manifest.add("refusedfile", relative, "/data", f"type {UNKNOWN_TYPE}")
                manifest.add("refusedfile", relative, "/plain", "-")
    _record_files(manifest, readable)
    return readable


def _dataset_without_fill(group, name, shape, chunks, data=None):
    """An i4 dataset whose fill value is undefined (H5Pset_fill_value with
    no value)."""
    dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
    dcpl.set_chunk(chunks)
    _check(_hdf5().H5Pset_fill_value(dcpl.id, h5py.h5t.STD_I32LE.id, None), "H5Pset_fill_value")
    space = h5py.h5s.create_simple(shape)
    dset = h5py.h5d.create(group.id, name.encode(), h5py.h5t.STD_I32LE, space, dcpl=dcpl)
    if data is not None:
        dset.write(h5py.h5s.ALL, h5py.h5s.ALL, np.ascontiguousarray(data, dtype="<i4"))
    return group[name]


def _fill(manifest, rng):
    readable = []
    for libver in ("earliest", "latest"):
        # Read whole: the fill value is never needed.
        relative = f"{FOLDER}/fill_undefined_written_{libver}.h5"
        with h5py.File(manifest.path(relative), "w", libver=libver) as f:
            _dataset_without_fill(f, "written", (4, 6), (2, 3), rng.integers(-99, 99, (4, 6)))
        manifest.add("fillvalue", relative, "/written", "undefined")
        readable.append(relative)
        # Storage never written: no fill value to read it as.
        relative = f"{FOLDER}/fill_undefined_{libver}.h5"
        path = manifest.path(relative)
        with h5py.File(path, "w", libver=libver) as f:
            _dataset_without_fill(f, "undefined", (4, 6), (2, 3))
            f.create_dataset("default", shape=(4, 6), chunks=(2, 3), dtype="<i4")
            f.create_dataset("user", shape=(4, 6), chunks=(2, 3), dtype="<i4", fillvalue=-2)
            f.create_dataset("size_undefined", shape=(4, 6), chunks=(2, 3), dtype="<i4")
            target = _address(f["size_undefined"])
        manifest.add("fillvalue", relative, "/undefined", "undefined")
        manifest.add("fillvalue", relative, "/default", "00000000")
        manifest.add("fillvalue", relative, "/user", "feffffff")
        # As older writers stored "no fill value": the size 0xFFFFFFFF in a
        # fill value message of version 1.
        if libver == "earliest":
            patch_message(path, target, 5, 5, body=b"\x01\x02\x02\x01\xff\xff\xff\xff")
            manifest.add("fillvalue", relative, "/size_undefined", "undefined")
    _record_files(manifest, readable)
    return readable


def _check_cache_image(path):
    with open(path, "rb") as stream:
        if b"MDCI" not in stream.read():
            raise AssertionError(f"{path}: no metadata cache image written")


def _cache_image(manifest, rng):
    """Object headers only in the metadata cache image (libhdf5 writes one
    with libver "latest"), chunked, contiguous and in a group."""
    relative = f"{FOLDER}/cache_image_latest.h5"
    with create_file(manifest.path(relative), "latest", cache_image=True) as f:
        f.create_dataset("data", data=rng.integers(0, 255, (3, 4, 5), dtype="u1"))
        f.create_dataset("g/chunked", data=rng.integers(0, 65535, (6, 8, 8), dtype="<u2"), chunks=(1, 8, 8),
                         compression="gzip")
        f["g"].attrs["image_nr_low"] = np.int32(3)
    _check_cache_image(manifest.path(relative))
    _record_files(manifest, [relative])
    return [relative]


# --- series ---------------------------------------------------------------------

# name: (options over series_files.BASE, libver of the rewritten files,
# shared-message indexes, B-tree indexes, committed datatypes[, metadata cache
# image]).
SERIES = {
    "shared_committed_old": (dict(style="old", per_file=4, nimages=10), "earliest", None, False, True),
    "shared_committed_new": (dict(per_file=4, nimages=10, pixel="u2"), "latest", None, False, True),
    "shared_sohm_list": (dict(per_file=4, nimages=10), None, [ALL_TYPES], False, False),
    "shared_sohm_btree_latest": (dict(per_file=4, nimages=10, pixel="u2"), "latest", [ALL_TYPES], True, False),
    "shared_sohm_per_type_latest": (dict(per_file=4, nimages=10, mask="u2"), "latest",
                                    [SDSPACE, DTYPE, FILL, PLINE, ATTR], False, False),
    "shared_sohm_per_type_btree": (dict(per_file=4, nimages=10, pixel="u2", mask="i4"), None,
                                   [DTYPE | SDSPACE, FILL | PLINE, ATTR], True, False),
    "shared_sohm_committed_latest": (dict(per_file=4, nimages=10), "latest", [ALL_TYPES], False, True),
    "shared_cache_image_latest": (dict(per_file=4, nimages=10, pixel="u2"), "latest", None, False, False, True),
}


class _Copier:
    """Copies a file's groups, datasets (with their creation properties,
    filters included), attributes and external links into a new file. With
    `committed`, every datatype is a named datatype of the new file.
    `twins`: {dataset name: twin name}, a dataset of the same messages and
    attributes written just before it, so that the dataset's own messages
    are the second of their kind (and shared)."""

    def __init__(self, target, committed, twins, track_order):
        self.target, self.committed, self.twins, self.types = target, committed, twins, {}
        self.track_order = track_order

    def _type(self, dtype):
        if not self.committed:
            return None
        key = np.dtype(dtype).str
        if key not in self.types:
            name = f"types/t{len(self.types)}"
            self.target[name] = np.dtype(dtype)
            self.types[key] = self.target[name]
        return self.types[key]

    def _dataset(self, source, group, name):
        committed = self._type(source.dtype)
        tid = committed.id if committed is not None else source.id.get_type()
        dset = h5py.h5d.create(group.id, name.encode(), tid, source.id.get_space(),
                               dcpl=source.id.get_create_plist())
        data = np.ascontiguousarray(source[()])
        if data.size:
            dset.write(h5py.h5s.ALL, h5py.h5s.ALL, data)
        for key, value in source.attrs.items():
            value = np.asarray(value)
            group[name].attrs.create(key, value, dtype=self._type(value.dtype) or value.dtype)

    def copy(self, source, target):
        for name in source:
            link = source.get(name, getlink=True)
            if isinstance(link, h5py.ExternalLink):
                target[name] = h5py.ExternalLink(link.filename, link.path)
                continue
            obj = source[name]
            if isinstance(obj, h5py.Group):
                self.copy(obj, target.create_group(name, track_order=self.track_order))
                continue
            if obj.name in self.twins:
                self._dataset(obj, target, self.twins[obj.name])
            self._dataset(obj, target, name)


def _rewrite(path, libver, indexes, btree, committed, twins, cache_image=False):
    original = path + ".plain"
    os.rename(path, original)
    # Groups of link messages under superblock 2 (the reader walks
    # symbol-table groups only under superblocks 0 and 1).
    track_order = libver != "earliest"
    with h5py.File(original, "r") as source, \
            create_file(path, libver, indexes, btree, cache_image, track_order) as target:
        _Copier(target, committed, twins, track_order).copy(source, target)
    os.remove(original)
    if cache_image:
        _check_cache_image(path)


def _series(manifest, rng):
    mask = series_files.reference.SPECIFIC + "/pixel_mask"
    for name, (options, libver, indexes, btree, committed, *image) in SERIES.items():
        directory = manifest.path(f"{FOLDER}/series/{name}")
        os.makedirs(directory)
        master, data, o = series_files._write_series(directory, name, options, rng)
        # Without a shared-message table nothing is shared twice over.
        twins = {mask: "flatfield", "/entry/data/data": "background"} if indexes else {}
        _rewrite(master, libver, indexes, btree, committed, twins, bool(image))
        for number in data:
            _rewrite(os.path.join(directory, f"{name}_data_{number:06d}.h5"), libver, indexes, btree, committed,
                     twins, bool(image))
        series_files._record(manifest, name, master, data, o)
        # Every dataset of the series' files as h5py reads it, too.
        _record_files(manifest, sorted(os.path.relpath(os.path.join(directory, f), manifest.out)
                                       for f in os.listdir(directory)))
    # Frames whose element size no message gives (the first data file's
    # datatype message made a null message): refused in the header, never
    # told as pixels of 0 bytes.
    name = "unsized_frames"
    directory = manifest.path(f"{FOLDER}/series/{name}")
    os.makedirs(directory)
    master, data, o = series_files._write_series(directory, name, dict(per_file=4, nimages=10), rng)
    first = os.path.join(directory, f"{name}_data_000001.h5")
    with h5py.File(first, "r") as f:
        address = _address(f["entry/data/data"])
    patch_message(first, address, 3, 0)
    o["header_refused"] = (-4, "TAMRIX ERROR: NO ELEMENT SIZE OF /entry/data/data_000001 FROM {MASTER}\n")
    series_files._record(manifest, name, master, data, o)
    return list(SERIES) + [name]


def write(manifest):
    rng = np.random.default_rng(2002)
    os.makedirs(manifest.path(FOLDER))
    files = _committed(manifest, rng) + _sohm(manifest, rng) + _unknown(manifest, rng) + _fill(manifest, rng)
    files += _cache_image(manifest, rng)
    series = _series(manifest, rng)
    return {"shared-message files": len(files), "shared-message series": ", ".join(series)}
