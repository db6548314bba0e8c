#!/usr/bin/env python3
"""Writes the HDF5 files that the tests read, with libhdf5 through h5py, and a
manifest of the facts the tests check them against.

--out DIR     the test data: DIR is emptied and rewritten, DIR/manifest.tsv lists the facts.
--sample DIR  a small simulated rotation series as a detector writes it; prints the master file's path."""
import argparse
import os
import shutil
import sys
import time

sys.dont_write_bytecode = True  # keep the source directory clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import hdf5plugin  # noqa: E402,F401  (registers the LZ4 and bitshuffle filters)

import attribute_files  # noqa: E402
import chunk_facts  # noqa: E402
import dataset_files  # noqa: E402
import filter_files  # noqa: E402
import gap_files  # noqa: E402
import inp_files  # noqa: E402
import group_files  # noqa: E402
import heap_files  # noqa: E402
import layout_files  # noqa: E402
import link_chains  # noqa: E402
import mask_storage_series  # noqa: E402
import masked_block_series  # noqa: E402
import nexus_files  # noqa: E402
import nxmx_geometry  # noqa: E402
import reader_files  # noqa: E402
import sample_series  # noqa: E402
import series_files  # noqa: E402
import shared_files  # noqa: E402
import size_files  # noqa: E402
import type_files  # noqa: E402
import typed_series  # noqa: E402
import vds_reads  # noqa: E402
from manifest import Manifest  # noqa: E402


MARKER = ".written-by-h5gen"


def fresh_dir(path):
    """Empties and returns the directory; only a directory this script wrote
    (it holds the marker file or a manifest) or an empty one is emptied."""
    path = os.path.abspath(path)
    if os.path.isdir(path) and os.listdir(path):
        if not any(os.path.exists(os.path.join(path, name)) for name in (MARKER, "manifest.tsv")):
            sys.exit(f"{path} holds files this generator did not write; not emptying it")
        shutil.rmtree(path)
    os.makedirs(path, exist_ok=True)
    open(os.path.join(path, MARKER), "w").close()
    return path


def write_test_data(out):
    started = time.monotonic()
    manifest = Manifest(fresh_dir(out))
    notes = {}
    notes.update(reader_files.write(manifest))
    notes.update(dataset_files.write(manifest))
    notes.update(series_files.write(manifest))
    notes.update(layout_files.write(manifest))
    notes.update(shared_files.write(manifest))
    notes.update(filter_files.write(manifest))
    notes.update(attribute_files.write(manifest))
    notes.update(chunk_facts.write(manifest))
    notes.update(typed_series.write(manifest))
    notes.update(nexus_files.write(manifest))
    notes.update(gap_files.write(manifest))
    notes.update(inp_files.write(manifest))
    notes.update(nxmx_geometry.write(manifest))
    notes.update(group_files.write(manifest))
    notes.update(vds_reads.write(manifest))
    notes.update(heap_files.write(manifest))
    notes.update(link_chains.write(manifest))
    notes.update(type_files.write(manifest))
    notes.update(size_files.write(manifest))
    notes.update(masked_block_series.write(manifest))
    notes.update(mask_storage_series.write(manifest))
    manifest.save()
    for key, value in notes.items():
        print(f"{key}: {value}")
    counts = ", ".join(f"{kind} {count}" for kind, count in sorted(manifest.counts().items()))
    print(f"manifest: {counts}")
    print(f"written in {time.monotonic() - started:.1f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    target = parser.add_mutually_exclusive_group(required=True)
    target.add_argument("--out", help="directory for the test data and manifest.tsv")
    target.add_argument("--sample", help="directory for one sample series")
    args = parser.parse_args()
    if args.out:
        write_test_data(args.out)
    else:
        print(sample_series.write(fresh_dir(args.sample)))


if __name__ == "__main__":
    main()
