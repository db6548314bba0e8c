"""Files for path resolution: groups of every storage kind and every link kind,
written once in the old style (superblock 0, symbol tables, version-1 headers)
and once in the new style (superblock 3, link messages, version-2 headers)."""
import os

import h5py
import numpy as np

import symbol_tables
from manifest import record_paths

TARGET = "paths_target.h5"
CHAIN = "paths_chain.h5"

# (group, members): compact (< 9 links in new style), dense, hundreds, thousands.
GROUP_SIZES = [("dense", 20), ("big", 600), ("huge", 3000)]


def _member_names(count):
    return [f"m_{i:05d}" for i in range(count)]


def _scalar(group, name, value, **options):
    return group.create_dataset(name, data=np.int32(value), **options)


def _write_target(manifest):
    """The file external links point into; itself reached by relative and absolute names."""
    with h5py.File(manifest.path(TARGET), "w", libver="latest") as f:
        t = f.create_group("t")
        _scalar(t, "data", 1)
        sub = t.create_group("sub")
        _scalar(sub, "x", 2)
    with h5py.File(manifest.path(CHAIN), "w", libver="latest") as f:
        f["hop"] = h5py.ExternalLink(TARGET, "/t/data")
        f["hop_group"] = h5py.ExternalLink(TARGET, "/t")
    record_paths(manifest, TARGET)
    record_paths(manifest, CHAIN, extra_external=[("/hop_group/sub/x", TARGET, "/t/sub/x")])


def _group_with_times(parent, name):
    gcpl = h5py.h5p.create(h5py.h5p.GROUP_CREATE)
    gcpl.set_obj_track_times(True)
    h5py.h5g.create(parent.id, name.encode(), gcpl=gcpl)
    return parent[name]


def _write_paths(manifest, relative, new_style):
    out = manifest.out
    libver = "latest" if new_style else "earliest"
    extra_resolve = []
    extra_external = []
    with h5py.File(manifest.path(relative), "w", libver=libver) as f:
        # A detector-like tree of small groups.
        detector = f.create_group("entry/instrument/detector")
        _scalar(detector, "x_pixel_size", 75)
        specific = detector.create_group("detectorSpecific")
        _scalar(specific, "nimages", 10)
        f.create_group("entry/data")

        small = f.create_group("small")
        _scalar(small, "data", 10)
        _scalar(small, "data_000001", 11)
        _scalar(small, "data_0000010", 12)
        sub = small.create_group("sub")
        _scalar(sub, "x", 13)

        for group_name, count in GROUP_SIZES:
            group = f.create_group(group_name)
            for i, name in enumerate(_member_names(count)):
                if i % 10 == 3:
                    group.create_group(name)
                else:
                    _scalar(group, name, i)

        names = f.create_group("names")
        for i, name in enumerate(["..", "...", ".a", "data", "data_000001", "data_00000", "Data"]):
            _scalar(names, name, 20 + i)

        links = f.create_group("links")
        links["alias_data"] = small["data"]
        links["alias_group"] = small["sub"]
        links["soft_abs"] = h5py.SoftLink("/small/data")
        links["soft_group"] = h5py.SoftLink("/small/sub")
        local = links.create_group("local")
        _scalar(local, "y", 30)
        links["soft_rel"] = h5py.SoftLink("local/y")
        links["soft_rel_group"] = h5py.SoftLink("local")
        links["soft_chain"] = h5py.SoftLink("/links/soft_abs")
        links["dangling"] = h5py.SoftLink("/small/not_there")
        extra_resolve += ["/links/soft_group/x", "/links/soft_rel_group/y", "small/data", "small//sub/x/"]

        # Object headers that outgrow their first chunk: attributes added later.
        grown = f.create_group("grown")
        _scalar(grown, "a", 40)
        grown_data = _scalar(grown, "b", 41)
        for i in range(6):
            grown.attrs[f"attribute_{i:02d}"] = np.arange(16, dtype=np.float64) + i
            grown_data.attrs[f"attribute_{i:02d}"] = np.arange(16, dtype=np.int64) * i
        _scalar(grown, "c", 42)

        timed = _group_with_times(f, "timed")
        _scalar(timed, "stamped", 50, track_times=True)

        if new_style:
            # Creation order tracked: a compact and a dense group.
            for group_name, count in [("ordered_small", 3), ("ordered_dense", 14)]:
                ordered = f.create_group(group_name, track_order=True)
                for i in range(count):
                    _scalar(ordered, f"z_{count - i:02d}", 60 + i)

        # External links last: they turn an old-style group into one with link
        # messages, leaving the parent's cached symbol table stale.
        ext = f.create_group("ext")
        _scalar(ext, "local", 70)
        ext["rel"] = h5py.ExternalLink(TARGET, "/t/data")
        ext["abs"] = h5py.ExternalLink(os.path.join(out, TARGET), "/t/data")
        ext["group"] = h5py.ExternalLink(TARGET, "/t")
        ext["chain"] = h5py.ExternalLink(CHAIN, "/hop")
        ext["relative_object"] = h5py.ExternalLink(TARGET, "t/sub")
        ext["no_file"] = h5py.ExternalLink("paths_absent.h5", "/t/data")
        extra_external += [
            ("/ext/group/data", TARGET, "/t/data"),
            ("/ext/group/sub/x", TARGET, "/t/sub/x"),
            ("/ext/relative_object/x", TARGET, "t/sub/x"),
            ("/ext/chain/deeper", CHAIN, "/hop/deeper"),
        ]
    missing = [
        "/small/not_there",
        "/small/dat",
        "/small/data_00000",
        "/not_there/data",
        "/small/not_there/x",
        "/small/data/x",
        "/big/m_00300x",
        "/huge/m_01234_",
        "/dense/m_00010a",
        "/ext/not_there",
    ]
    record_paths(manifest, relative, extra_resolve=extra_resolve,
                 extra_external=extra_external, missing=missing)
    if not new_style:
        levels = symbol_tables.check(manifest.path(relative))
        for group_name, count in GROUP_SIZES:
            if count >= 600 and levels["/" + group_name] < 1:
                raise AssertionError(f"{relative}:/{group_name}: symbol table B-tree has one level")
        return {group: level for group, level in levels.items() if level > 0}
    return None


def write(manifest):
    _write_target(manifest)
    old_levels = _write_paths(manifest, "paths_old.h5", new_style=False)
    _write_paths(manifest, "paths_new.h5", new_style=True)
    return {"paths_old.h5 groups with internal B-tree nodes": old_levels}
