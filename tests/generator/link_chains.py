"""Chains of external links from file to file: one of exactly as many links as
a path may follow (16), which resolves to the dataset at its end, and one of
a link more, which is refused as a cycle.

Facts: "linkchain" FILE PATH LINKS ADDRESS|refused (the address of the
dataset's object header in the file at the chain's end, as libhdf5 reports
it)."""
import os

import h5py
import numpy as np

FOLDER = "chains"
MOST = 16


def _write_chain(manifest, name, links):
    """chain files NAME_00 .. NAME_<links>: each links /next to the next one's
    /next, the last holds /next as a dataset."""
    os.makedirs(manifest.path(FOLDER), exist_ok=True)
    for i in range(links + 1):
        with h5py.File(manifest.path(f"{FOLDER}/{name}_{i:02d}.h5"), "w") as f:
            if i < links:
                f["next"] = h5py.ExternalLink(f"{name}_{i + 1:02d}.h5", "/next")
            else:
                f.create_dataset("next", data=np.arange(3, dtype="u1"))
    first = f"{FOLDER}/{name}_00.h5"
    if links <= MOST:
        with h5py.File(manifest.path(first), "r") as f:
            # libhdf5 follows the chain too (its own limit is higher).
            address = h5py.h5o.get_info(f["next"].id).addr
        with h5py.File(manifest.path(f"{FOLDER}/{name}_{links:02d}.h5"), "r") as f:
            if h5py.h5o.get_info(f["next"].id).addr != address:
                raise AssertionError(f"{first}: the chain does not end at its last file")
        manifest.add("linkchain", first, "/next", links, address)
    else:
        manifest.add("linkchain", first, "/next", links, "refused")


def write(manifest):
    manifest.columns("linkchain", "file", "path", "links", "address")
    _write_chain(manifest, "longest", MOST)
    _write_chain(manifest, "too_long", MOST + 1)
    return {"link chains": f"{FOLDER}/: chains of {MOST} and {MOST + 1} external links"}
