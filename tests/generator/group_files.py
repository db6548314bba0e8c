"""Groups of both storage styles under every superblock version, as writers
make them: link-message groups (compact and dense) under a version-0 and a
version-1 superblock (track_order), symbol-table groups under a version-2 superblock
(persistent free-space strategies), both styles mixed in one file (a
symbol-table group in a version-2 object header among them), and dense groups
and dense attributes whose names share a lookup3 hash.

Files under groups/, each checked for the superblock version and the group
storage it was meant to have (as libhdf5 reports it, H5Gget_info):
  groups/expected.tsv  FILE PATH OK SHAPE DTYPE CRC, as layouts/expected.tsv,
      for the dump tool's comparison with h5py.
  "resolve" facts for every link of these files (manifest.record_paths),
  "attribute" and "attrstorage" facts for dense attributes of colliding names,
  "grouprefused" FILE PATH TEXT for a link stored in a way not read.
Series (groups/series/) written each way, master and data files, recorded as
"groupseries" and "groupframe" facts by series_files' recorder; one of them
a detector-layout master whose data_NNNNNN links include a colliding pair,
without nimages."""
import ctypes
import os
import zlib

import h5py
import hdf5plugin
import numpy as np

import layout_files
import reference
import series_files
from lookup3 import lookup3
from manifest import PrefixedKinds, escape, record_paths

FOLDER = "groups"

_MASK = 0xFFFFFFFF


def _lookup3_short(names):
    """lookup3 of many names of one length of 1 to 12 bytes at once (numpy)."""
    length = len(names[0])
    if not 0 < length <= 12 or any(len(n) != length for n in names):
        raise ValueError("names of one length of 1 to 12 bytes")
    raw = np.zeros((len(names), 12), dtype=np.uint32)
    raw[:, :length] = np.frombuffer(b"".join(names), dtype=np.uint8).reshape(len(names), length)
    words = [raw[:, i] | (raw[:, i + 1] << 8) | (raw[:, i + 2] << 16) | (raw[:, i + 3] << 24) for i in (0, 4, 8)]
    seed = np.uint32((0xDEADBEEF + length) & _MASK)
    with np.errstate(over="ignore"):
        a, b, c = seed + words[0], seed + (words[1] if length > 4 else 0), seed + (words[2] if length > 8 else 0)
        a, b, c = a.astype(np.uint32), b.astype(np.uint32), c.astype(np.uint32)

        def rot(x, k):
            return (x << np.uint32(k)) | (x >> np.uint32(32 - k))
        c ^= b; c -= rot(b, 14)
        a ^= c; a -= rot(c, 11)
        b ^= a; b -= rot(a, 25)
        c ^= b; c -= rot(b, 16)
        a ^= c; a -= rot(c, 4)
        b ^= a; b -= rot(a, 14)
        c ^= b; c -= rot(b, 24)
    return c


def _check_lookup3():
    """Against the values the reader's own hash is tested with."""
    for text, initval, want in [(b"", 0, 0xDEADBEEF), (b"", 0xDEADBEEF, 0xBD5B7DDE),
                                (b"Four score and seven years ago", 0, 0x17770551),
                                (b"Four score and seven years ago", 1, 0xCD628161)]:
        if lookup3(text, initval) != want:
            raise AssertionError(f"lookup3({text!r}, {initval:#x}) = {lookup3(text, initval):#x}, not {want:#x}")
    names = [b"data_%06d" % i for i in (1, 2, 999999)]
    if [int(h) for h in _lookup3_short(names)] != [lookup3(n) for n in names]:
        raise AssertionError("the batch lookup3 differs from the plain one")


def colliding_pairs(pattern, count):
    """Pairs of names pattern % i (i below count) that share a lookup3 hash,
    ordered by the larger index of the pair: [(i, j), ...] with i < j."""
    names = [pattern % i for i in range(count)]
    hashes = _lookup3_short([n.encode() for n in names])
    order = np.argsort(hashes, kind="stable")
    sorted_hashes = hashes[order]
    same = np.nonzero(sorted_hashes[1:] == sorted_hashes[:-1])[0]
    pairs = sorted({tuple(sorted((int(order[k]), int(order[k + 1])))) for k in same}, key=lambda p: (p[1], p[0]))
    for i, j in pairs:
        if lookup3(names[i].encode()) != lookup3(names[j].encode()):
            raise AssertionError(f"{names[i]} and {names[j]} do not collide")
    return pairs


# --- what libhdf5 wrote ------------------------------------------------------

class _GroupInfo(ctypes.Structure):
    _fields_ = [("storage_type", ctypes.c_int), ("nlinks", ctypes.c_uint64), ("max_corder", ctypes.c_int64),
                ("mounted", ctypes.c_bool)]


_STORAGE = {0: "symbol_table", 1: "compact", 2: "dense"}
_HDF5 = None


def storage(group):
    """How libhdf5 stores the links of `group`: symbol_table, compact or dense."""
    global _HDF5
    if _HDF5 is None:
        _HDF5 = ctypes.CDLL(layout_files._loaded_hdf5())
        _HDF5.H5Gget_info.argtypes = [ctypes.c_int64, ctypes.POINTER(_GroupInfo)]
    info = _GroupInfo()
    if _HDF5.H5Gget_info(group.id.id, ctypes.byref(info)) < 0:
        raise AssertionError(f"{group.name}: no group info")
    return _STORAGE[info.storage_type]


def superblock_version(path):
    with open(path, "rb") as stream:
        return stream.read(9)[8]


def header_version(f, path):
    """The version of the object header of `path` in the open file `f`."""
    with open(f.filename, "rb") as stream:
        stream.seek(h5py.h5o.get_info(f[path].id).addr)
        return 2 if stream.read(4) == b"OHDR" else 1


def check_written(path, superblock, storages):
    """The file has the superblock version and the group storages meant
    ({group path: storage}); raises otherwise. A group named old_in_new_header
    must have a version-2 object header."""
    if superblock_version(path) != superblock:
        raise AssertionError(f"{path}: superblock version {superblock_version(path)}, meant {superblock}")
    with h5py.File(path, "r") as f:
        for group, meant in storages.items():
            if storage(f[group]) != meant:
                raise AssertionError(f"{path}:{group}: stored as {storage(f[group])}, meant {meant}")
            if group.endswith("old_in_new_header") and header_version(f, group) != 2:
                raise AssertionError(f"{path}:{group}: not in a version-2 object header")


# --- the ways of writing ------------------------------------------------------

# name: (way for series_files.written_as, superblock version, {group: storage}
# of the dump file written that way).
WAYS = {
    # Link-message groups under a version-0 superblock: every group tracks
    # creation order, as several writers of other formats have every group do.
    "v0_track_order": (dict(file=dict(track_order=True), track_order=True), 0,
                       {"/": "compact", "/g1": "compact", "/many": "dense"}),
    "v1_track_order": (dict(file=dict(), superblock1=True, track_order=True), 1,
                       {"/": "compact", "/g1": "compact", "/many": "dense"}),
    # Symbol-table groups under a version-2 superblock.
    "v2_page": (dict(file=dict(fs_strategy="page", fs_persist=True)), 2,
                {"/": "symbol_table", "/g1": "symbol_table", "/many": "symbol_table"}),
    "v2_fsm": (dict(file=dict(fs_strategy="fsm", fs_persist=True)), 2,
               {"/": "symbol_table", "/g1": "symbol_table", "/many": "symbol_table"}),
    # Both styles in one file: a track_order group in an old-style file, an
    # old-style group inside it, and the same under a version-2 superblock.
    "v0_mixed": (dict(file=dict(), data_group=dict(track_order=True)), 0,
                 {"/": "symbol_table", "/new": "dense", "/new/old": "symbol_table",
                  "/old_in_new_header": "symbol_table"}),
    "v2_mixed": (dict(file=dict(fs_strategy="page", fs_persist=True), data_group=dict(track_order=True)), 2,
                 {"/": "symbol_table", "/new": "dense", "/new/old": "symbol_table",
                  "/old_in_new_header": "symbol_table"}),
}


def _crc(data):
    return "%08x" % (zlib.crc32(np.ascontiguousarray(data).tobytes()) & 0xFFFFFFFF)


def _write_dump_file(path, way, rng):
    """Datasets at several depths, a group of many links, soft links; in a
    mixed way, a track_order group holding an old-style one."""
    with series_files.written_as(path, way) as f:
        f.create_dataset("x", data=rng.integers(0, 60000, 17).astype("<u2"))
        f.create_dataset("g1/g2/y", data=rng.integers(-9, 9, (6, 5)).astype("<i4"), chunks=(2, 5),
                         compression="gzip")
        many = f.create_group("many")
        for i in range(30):
            many.create_dataset(f"d{i:02d}", data=np.full(i % 4 + 1, i, dtype="u1"))
        f["g1/soft"] = h5py.SoftLink("/x")
        if "data_group" in way:
            new = f.create_group("new", **way["data_group"])
            for i in range(12):
                new.create_dataset(f"n{i:02d}", data=np.arange(i + 1, dtype="<f4"))
            old = new.create_group("old", track_order=False)
            old.create_dataset("z", data=rng.integers(0, 255, (3, 4, 5)).astype("u1"))
            # A symbol-table group in a version-2 object header: attribute
            # creation order tracked, link creation order not.
            gcpl = h5py.h5p.create(h5py.h5p.GROUP_CREATE)
            gcpl.set_attr_creation_order(h5py.h5p.CRT_ORDER_TRACKED)
            h5py.h5g.create(f.id, b"old_in_new_header", gcpl=gcpl)
            f["old_in_new_header"].create_dataset("w", data=np.arange(7, dtype="<i2"))


def _expected_rows(relative, full):
    rows = []
    with h5py.File(full, "r") as f:
        paths = []
        f.visititems(lambda name, obj: paths.append("/" + name) if isinstance(obj, h5py.Dataset) else None)
        for path in sorted(paths):
            data = f[path][...]
            rows.append([relative, path, "OK", ",".join(map(str, data.shape)), data.dtype.str, _crc(data)])
    return rows


# --- names that collide -------------------------------------------------------

def _name_index_depth(path):
    """Depth of the version-2 B-tree of link names (record type 5) of the
    file's one dense group."""
    with open(path, "rb") as stream:
        raw = stream.read()
    depths = []
    at = raw.find(b"BTHD")
    while at >= 0:
        if raw[at + 5] == 5:
            depths.append(int.from_bytes(raw[at + 12:at + 14], "little"))
        at = raw.find(b"BTHD", at + 1)
    if len(depths) != 1:
        raise AssertionError(f"{path}: {len(depths)} link name indexes")
    return depths[0]


def _write_collisions(manifest, expected):
    """A dense group of names that all come in colliding pairs (so that equal
    hashes meet at every node boundary of its name index), and a dataset whose
    dense attributes include colliding names."""
    pairs = colliding_pairs("c%06d", 1000000)
    names = sorted({"c%06d" % i for pair in pairs for i in pair})
    relative = f"{FOLDER}/collisions_latest.h5"
    full = manifest.path(relative)
    with h5py.File(full, "w", libver="latest") as f:
        group = f.create_group("colliding")
        for k, name in enumerate(names):
            group.create_dataset(name, data=np.int32(k))
        attributed = f.create_dataset("attributed", data=np.arange(4, dtype="u2"))
        for k, (i, j) in enumerate(pairs[:8]):
            attributed.attrs["c%06d" % i] = np.int32(1000 + 2 * k)
            attributed.attrs["c%06d" % j] = np.int32(1001 + 2 * k)
        # One of a pair alone: the other name's hash is there, its name not.
        attributed.attrs["c%06d" % pairs[8][1]] = np.int32(999)
    with h5py.File(full, "r") as f:
        if storage(f["colliding"]) != "dense":
            raise AssertionError(f"{relative}: the colliding names are not in dense storage")
        for name in f["attributed"].attrs:
            manifest.add("attribute", relative, "/attributed", name, int(f["attributed"].attrs[name]))
        manifest.add("attribute", relative, "/attributed", "c%06d" % pairs[8][0], "missing")
        manifest.add("attrstorage", relative, "/attributed", 1)
    if _name_index_depth(full) < 1:
        raise AssertionError(f"{relative}: the name index has a single leaf, no node boundary")
    expected.extend(_expected_rows(relative, full))
    record_paths(manifest, relative)
    return len(names)


def _write_huge_link(manifest):
    """A dense group one of whose links is longer than the largest object its
    heap manages (stored as a huge object, which is not read): that link is
    refused by name, the others resolve. Facts: "resolve" and "grouprefused"
    FILE PATH TEXT."""
    relative = f"{FOLDER}/huge_link_latest.h5"
    with h5py.File(manifest.path(relative), "w", libver="latest") as f:
        group = f.create_group("g")
        for i in range(12):
            group.create_dataset(f"d{i:02d}", data=np.arange(i + 1, dtype="u1"))
        group["long"] = h5py.SoftLink("/" + "x" * 70000)
        group["short"] = h5py.SoftLink("/g/d01")
    with h5py.File(manifest.path(relative), "r") as f:
        if storage(f["g"]) != "dense":
            raise AssertionError(f"{relative}: /g is not dense")
        for path in ("/g/short", "/g/d05"):
            manifest.add("resolve", relative, path, h5py.h5o.get_info(f[path].id).addr)
    manifest.add("grouprefused", relative, "/g/long", "link stored as a huge heap object (heap ID type 1)")


def _write_dump_files(manifest, rng):
    expected = []
    for name, (way, superblock, storages) in WAYS.items():
        relative = f"{FOLDER}/{name}.h5"
        _write_dump_file(manifest.path(relative), way, rng)
        check_written(manifest.path(relative), superblock, storages)
        expected.extend(_expected_rows(relative, manifest.path(relative)))
        record_paths(manifest, relative, extra_resolve=["/g1/soft"])
    colliding = _write_collisions(manifest, expected)
    _write_huge_link(manifest)
    with open(manifest.path(f"{FOLDER}/expected.tsv"), "w") as stream:
        for row in expected:
            stream.write("\t".join(str(field) for field in row) + "\n")
    return colliding


# --- series -------------------------------------------------------------------

def _series_way(name):
    return WAYS[name][0]


# name: changes to series_files.BASE. Ten data files of two frames: the data
# group of a track_order master holds its links densely.
SERIES_BASE = dict(per_file=2, nimages=20, pixel="u2", compression=dict(hdf5plugin.LZ4()))
SERIES = {
    "groups_v0_track_order": dict(master_file=_series_way("v0_track_order"), data_file=_series_way("v0_track_order")),
    "groups_v1_track_order": dict(master_file=_series_way("v1_track_order"), data_file=_series_way("v1_track_order")),
    "groups_v2_page": dict(master_file=_series_way("v2_page"), data_file=_series_way("v2_page")),
    "groups_v2_fsm": dict(master_file=_series_way("v2_fsm"), data_file=_series_way("v2_fsm"), pixel="u4",
                          compression=series_files.BSHUF),
    "groups_v0_mixed": dict(master_file=_series_way("v0_mixed"), data_file=_series_way("v0_mixed")),
    "groups_v2_mixed": dict(master_file=_series_way("v2_mixed"), data_file=_series_way("v2_mixed")),
    # External links from one style into the other.
    "groups_symbol_table_master_link_data": dict(master_file=_series_way("v2_page"),
                                                 data_file=_series_way("v0_track_order")),
    "groups_link_master_symbol_table_data": dict(master_file=_series_way("v0_track_order"),
                                                 data_file=_series_way("v2_fsm")),
    "groups_latest_master_symbol_table_data": dict(style="new", data_file=_series_way("v2_page")),
}

# {series: (superblock of the master, {master group: storage}, superblock of
# the data files, {data file group: storage})}. An old-style group that holds
# external links is turned into dense link storage by libhdf5: /entry/data of
# every master is a dense group.
SPECIFIC = "/entry/instrument/detector/detectorSpecific"
OLD_MASTER = {"/entry": "symbol_table", SPECIFIC: "symbol_table", "/entry/data": "dense"}
NEW_MASTER = {"/entry": "compact", SPECIFIC: "dense", "/entry/data": "dense"}
OLD_DATA = {"/entry": "symbol_table", "/entry/data": "symbol_table"}
NEW_DATA = {"/entry": "compact", "/entry/data": "compact"}
MIXED_DATA = {"/entry": "symbol_table", "/entry/data": "compact"}
SERIES_WRITTEN = {
    "groups_v0_track_order": (0, NEW_MASTER, 0, NEW_DATA),
    "groups_v1_track_order": (1, NEW_MASTER, 1, NEW_DATA),
    "groups_v2_page": (2, OLD_MASTER, 2, OLD_DATA),
    "groups_v2_fsm": (2, OLD_MASTER, 2, OLD_DATA),
    "groups_v0_mixed": (0, OLD_MASTER, 0, MIXED_DATA),
    "groups_v2_mixed": (2, OLD_MASTER, 2, MIXED_DATA),
    "groups_symbol_table_master_link_data": (2, OLD_MASTER, 0, NEW_DATA),
    "groups_link_master_symbol_table_data": (0, NEW_MASTER, 2, OLD_DATA),
    "groups_latest_master_symbol_table_data": (3, NEW_MASTER, 2, OLD_DATA),
}


def _write_styled_series(manifest, kinds, rng):
    for name, options in SERIES.items():
        directory = manifest.path(f"{FOLDER}/series/{name}")
        os.makedirs(directory)
        master, data, o = series_files._write_series(directory, name, dict(SERIES_BASE, **options), rng)
        master_superblock, master_storages, data_superblock, data_storages = SERIES_WRITTEN[name]
        check_written(master, master_superblock, master_storages)
        for number in data:
            check_written(os.path.join(directory, f"{name}_data_{number:06d}.h5"), data_superblock, data_storages)
        series_files._record(kinds, name, master, data, o)


def _write_colliding_series(manifest, kinds, rng):
    """A detector-layout master without nimages whose links data_000001 to
    data_N run through the first pair of data_NNNNNN names that share a hash
    (their lookups fail when only the first record of a hash is tried): the
    frames are counted in the data datasets, so every link up to N must be
    found. Links outside the pair and the first data files lead to one filler
    dataset of one frame in the master, kept small."""
    low, high = colliding_pairs("data_%06d", 200000)[0]
    name = "groups_colliding_links"
    directory = manifest.path(f"{FOLDER}/series/{name}")
    os.makedirs(directory)
    options = dict(per_file=1, nimages=None, pixel="u2", width=16, height=8, compression=dict(hdf5plugin.LZ4()))
    master, data, o = series_files._write_series(directory, name, options, rng)
    height, width = o["height"], o["width"]
    filler = series_files._pixels(rng, "u2", 1, height, width)
    pair = {}
    for number in (low, high):
        pair[number] = series_files._pixels(rng, "u2", 1, height, width)
        file_name = f"{name}_data_{number:06d}.h5"
        series_files._write_data_file(os.path.join(directory, file_name), dict(file=dict(libver="latest")),
                                      pair[number], o["compression"], 1, first=number)
    with h5py.File(master, "r+") as f:
        filler_id = f["entry"].create_dataset("filler", data=filler, chunks=(1, height, width), **o["compression"]).id
        group = f["entry/data"]
        for number in range(len(data) + 1, high + 1):
            if number in pair:
                group[f"data_{number:06d}"] = h5py.ExternalLink(f"{name}_data_{number:06d}.h5", "/entry/data/data")
            else:
                h5py.h5o.link(filler_id, group.id, b"data_%06d" % number)
    with h5py.File(master, "r") as f:
        if storage(f["entry/data"]) != "dense" or not np.array_equal(f[f"entry/data/data_{high:06d}"][...], pair[high]):
            raise AssertionError(f"{master}: not written as meant")
    first_files = len(data)

    def frames_of(number):
        if number in data:
            return data[number]
        if number in pair:
            return pair[number]
        return filler if first_files < number <= high else None

    relative = os.path.relpath(master, manifest.out)
    with h5py.File(master, "r") as f:
        head = reference.header(f, {n: (1, 2) for n in range(1, high + 1)})
    if head.flag != 0 or head.frame_count != high:
        raise AssertionError(f"{master}: reference header {head.flag}, {head.frame_count} frames")
    kinds.add("series", name, relative, head.flag, *head.fields(), escape(head.stderr))
    for number in sorted({1, first_files, first_files + 1, low - 1, low, low + 1, high - 1, high, high + 1}):
        flag, pixels, stderr = reference.frame(head, number, frames_of)
        data_bin = "-"
        if pixels is not None:
            data_bin = kinds.write_bin(f"bins/groups/{name}.frame{number}.bin", pixels.tobytes())
        kinds.add("frame", name, number, flag, data_bin, escape(stderr))
    return low, high


def write(manifest):
    _check_lookup3()
    rng = np.random.default_rng(200103)
    os.makedirs(manifest.path(FOLDER))
    colliding = _write_dump_files(manifest, rng)
    kinds = PrefixedKinds(manifest, "group")
    _write_styled_series(manifest, kinds, rng)
    low, high = _write_colliding_series(manifest, kinds, rng)
    return {"group style files": len(WAYS) + 2, "colliding link names": colliding,
            "group style series": len(SERIES) + 1,
            "colliding data links": f"data_{low:06d} and data_{high:06d}"}
