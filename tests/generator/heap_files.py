"""Dense storage whose fractal heaps have limits that libhdf5 does not give
them itself: the largest managed object as large as the largest direct block
(65536 bytes), where libhdf5 gives 4096. libhdf5 sizes the length field of a
heap ID as the fewer of the bytes of an offset inside the largest direct block
(2) and of the bytes that encode the largest object's size (3), so the IDs it
wrote stay valid. No property list sets these limits, so the file is written
by libhdf5 and its heap headers patched, their checksums sealed again; h5py
reads the patched file back for the facts.

Facts: "attribute" FILE PATH NAME VALUE|missing, "attrstorage" FILE PATH 1,
"resolve" FILE PATH ADDRESS."""
import os
import struct

import h5py
import numpy as np

from lookup3 import lookup3

FOLDER = "heaps"
MAX_MANAGED = 10  # position of the largest managed object's size in the header
HEADER_END = 142  # the checksum follows the fixed fields of a heap without filters
LIMIT = 65536


def _patch_heaps(path):
    """Gives every fractal heap header of the file the largest managed object
    size LIMIT; returns how many it patched."""
    with open(path, "rb") as stream:
        data = bytearray(stream.read())
    count, at = 0, data.find(b"FRHP")
    while at >= 0:
        (filters,) = struct.unpack_from("<H", data, at + 7)
        if filters != 0:
            raise AssertionError(f"{path}: heap at {at} has filters")
        struct.pack_into("<I", data, at + MAX_MANAGED, LIMIT)
        struct.pack_into("<I", data, at + HEADER_END, lookup3(bytes(data[at:at + HEADER_END])))
        count += 1
        at = data.find(b"FRHP", at + 4)
    with open(path, "wb") as stream:
        stream.write(data)
    return count


def write(manifest):
    relative = f"{FOLDER}/heap_limits_latest.h5"
    path = manifest.path(relative)
    import os
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with h5py.File(path, "w", libver="latest") as f:
        group = f.create_group("g")
        for i in range(20):
            group.create_dataset(f"d{i:02d}", data=np.arange(i + 1, dtype="u1"))
        attributed = f.create_dataset("attributed", data=np.arange(4, dtype="u1"))
        for i in range(20):
            attributed.attrs[f"a{i:02d}"] = np.int32(1000 * i - 7)
    if _patch_heaps(path) != 2:
        raise AssertionError(f"{path}: expected a link heap and an attribute heap")
    with h5py.File(path, "r") as f:
        for i in range(20):
            name = f"/g/d{i:02d}"
            manifest.add("resolve", relative, name, h5py.h5o.get_info(f[name].id).addr)
        attrs = f["attributed"].attrs
        for i in range(20):
            name = f"a{i:02d}"
            manifest.add("attribute", relative, "/attributed", name, int(attrs[name]))
        manifest.add("attribute", relative, "/attributed", "a99", "missing")
        manifest.add("attrstorage", relative, "/attributed", 1)
    return {"heap limits": f"{relative}: 2 heaps with objects of up to {LIMIT} bytes"}
