#!/usr/bin/env bash
# Seeds the fuzz corpora from the test-data generator's files.
#
#   fuzz/make_corpus.sh CORPUS_DIR [GENERATED_DIR]
#
# Writes CORPUS_DIR/fuzz_dataset (every generated file under 200 KB, and the
# same files followed by the dataset paths the manifest lists in them),
# CORPUS_DIR/fuzz_plugin (each generated series: its master file followed by
# its first data files, under the names the master file's links use) and
# CORPUS_DIR/fuzz_filters (the stored chunks of every filter the generator
# writes, and the input of each inner stage of its pipelines, behind the
# control bytes that pick the filter's decoder in fuzz/fuzz_filters.cpp). The
# generator writes into GENERATED_DIR (default: a temporary directory that is
# removed afterwards). Existing seeds in CORPUS_DIR are kept.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 CORPUS_DIR [GENERATED_DIR]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")" && pwd)"
corpus="$1"
python="${H5TOXDS_PYTHON:-/usr/bin/python3}"

if [ $# -eq 2 ]; then
  generated="$2"
else
  generated="$(mktemp -d "${TMPDIR:-/tmp}/h5toxds-corpus-XXXXXX")"
  trap 'rm -rf "$generated"' EXIT
fi

"$python" "$here/../tests/generator/h5gen.py" --out "$generated" > /dev/null
mkdir -p "$corpus/fuzz_dataset" "$corpus/fuzz_plugin" "$corpus/fuzz_filters"

"$python" - "$generated" "$corpus" <<'PYTHON'
import collections
import hashlib
import os
import sys

generated, corpus = sys.argv[1], sys.argv[2]
MAX_FILE = 200 * 1024
PATHS_PER_SEED = 6
RESOLVE_SEEDS_PER_FILE = 4
MAX_DATA_FILES = 3
PATHS_MARKER = b"\n#H5FZ-PATHS#\n"
FILE_MARKER = b"\n#H5FZ-FILE#\n"


def save(target, stem, data):
    digest = hashlib.sha1(data).hexdigest()[:12]
    with open(os.path.join(corpus, target, f"{stem}-{digest}"), "wb") as out:
        out.write(data)


def manifest_lines():
    """Each line of the manifest as (kind, {column: value}), by the names its
    "#columns" lines give; kinds without named columns are skipped."""
    named = {}
    with open(os.path.join(generated, "manifest.tsv")) as manifest:
        for line in manifest:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "#columns":
                named[fields[1]] = fields[2:]
            elif fields[0] in named:
                yield fields[0], dict(zip(named[fields[0]], fields[1:]))


def read(relative):
    with open(os.path.join(generated, relative), "rb") as f:
        return f.read()


def stem_of(relative):
    return relative.replace(os.sep, "_").replace(".h5", "")


# Every small file as it stands.
small = []
for root, _, files in os.walk(generated):
    for name in sorted(files):
        if not name.endswith(".h5"):
            continue
        full = os.path.join(root, name)
        if os.path.getsize(full) < MAX_FILE:
            relative = os.path.relpath(full, generated)
            small.append(relative)
            save("fuzz_dataset", stem_of(relative), read(relative))
small = set(small)

# The same files with the dataset paths the manifest names in them, a few
# paths per seed, so that each kind of layout and index is reached.
datasets = collections.defaultdict(list)
resolved = collections.defaultdict(list)
for kind, line in manifest_lines():
    if "path" not in line or line.get("file") not in small:
        continue
    file, path = line["file"], line["path"]
    if kind in ("dataset", "chunk", "chunkerror", "nodataset", "missing"):
        if path not in datasets[file]:
            datasets[file].append(path)
    elif kind == "resolve" and path not in resolved[file]:
        resolved[file].append(path)
for relative, paths in resolved.items():
    step = max(1, len(paths) // (PATHS_PER_SEED * RESOLVE_SEEDS_PER_FILE))
    datasets[relative].extend(p for p in paths[::step] if p not in datasets[relative])
for relative, paths in datasets.items():
    data = read(relative)
    if len(data) >= MAX_FILE:
        continue
    for start in range(0, len(paths), PATHS_PER_SEED):
        listed = "\n".join(paths[start:start + PATHS_PER_SEED]).encode()
        save("fuzz_dataset", f"{stem_of(relative)}-paths{start}", data + PATHS_MARKER + listed)

# Files too large to seed as a whole: each dataset they list copied alone
# into a file of the same format version (the copy keeps the layout, the
# chunk index and the stored chunks), when that file is small.
import h5py  # noqa: E402
import hdf5plugin  # noqa: E402,F401

listed = collections.defaultdict(list)
for kind, line in manifest_lines():
    if kind in ("dataset", "chunk", "chunkerror"):
        if line["file"] not in small and line["path"] not in listed[line["file"]]:
            listed[line["file"]].append(line["path"])
split_dir = os.path.join(generated, "fuzz-split")
os.makedirs(split_dir, exist_ok=True)
for relative, paths in sorted(listed.items()):
    with open(os.path.join(generated, relative), "rb") as f:
        superblock_version = f.read(9)[8]
    libver = "earliest" if superblock_version == 0 else "latest"
    with h5py.File(os.path.join(generated, relative), "r") as source:
        for index, path in enumerate(paths):
            if not isinstance(source.get(path, getlink=True), h5py.HardLink):
                continue
            if not isinstance(source[path], h5py.Dataset):
                continue
            piece = os.path.join(split_dir, f"{stem_of(relative)}-{index}.h5")
            with h5py.File(piece, "w", libver=libver) as target:
                parent = path.rsplit("/", 1)[0] or "/"
                source.copy(source[path], target.require_group(parent), name=path.rsplit("/", 1)[1])
            with open(piece, "rb") as f:
                data = f.read()
            if len(data) < MAX_FILE:
                save("fuzz_dataset", f"{stem_of(relative)}-{path.strip('/').replace('/', '_')}",
                     data + PATHS_MARKER + path.encode())

# Each series: the master file, then its first data files by name; the
# series of every size of offsets and lengths have two masters each (the
# detector layout's and an NXmx one) over the same data files.
def save_series(stem, folder, masters):
    names = sorted(os.listdir(folder))
    data_files = [n for n in names if n not in masters and n.endswith(".h5")][:MAX_DATA_FILES]
    for master in masters:
        with open(os.path.join(folder, master), "rb") as f:
            seed = f.read()
        for name in data_files:
            with open(os.path.join(folder, name), "rb") as f:
                seed += FILE_MARKER + name.encode() + b"\n" + f.read()
        save("fuzz_plugin", f"{stem}-{master[:-3]}" if len(masters) > 1 else stem, seed)


series_root = os.path.join(generated, "series")
for series in sorted(os.listdir(series_root)):
    folder = os.path.join(series_root, series)
    masters = [n for n in sorted(os.listdir(folder)) if n.endswith("_master.h5")]
    if len(masters) == 1:
        save_series(series, folder, masters)
sizes_root = os.path.join(generated, "sizes")
for sizes in sorted(os.listdir(sizes_root)) if os.path.isdir(sizes_root) else []:
    folder = os.path.join(sizes_root, sizes)
    if os.path.isdir(folder):
        masters = [n for n in sorted(os.listdir(folder)) if n.endswith(("_master.h5", "_nxmx.h5"))]
        save_series("sizes_" + sizes, folder, masters)

# Chunks of every filter, each behind the control bytes of fuzz_filters: the
# filter picked (byte 0), the element size less one (low half of byte 1) and
# the capacity (bytes 2 and 3, big-endian), which is the chunk's decoded size
# where the filter allows; scale-offset takes its element count (16 times
# byte 2), element size, byte order and fill flag from the control bytes, and
# bitshuffle its block size (8 times the low 7 bits of byte 3).
import zlib  # noqa: E402

import numpy as np  # noqa: E402

FILTER_PICKS = {1: 0, 2: 1, 3: 2, 6: 3, 32000: 4, 32015: 5, 32004: 10}
BITSHUFFLE_PICKS = {0: 6, 1: 7, 2: 8, 3: 9}  # by compression value
MAX_CAPACITY = 0xFFFF
MAX_ELEMENT_SIZE = 16
SEED_CHUNKS_PER_DATASET = 2


def control(filter_id, client, decoded_size):
    """The four control bytes, or None where they cannot describe the chunk."""
    if filter_id == 6:
        count, size, order, fill = client[2], client[4], client[6], client[7]
        if count % 16 != 0 or count // 16 > 0xFF or size not in (1, 2, 4, 8):
            return None
        return bytes([FILTER_PICKS[6], (order << 7) | (fill << 6) | size.bit_length() - 1, count // 16, 0])
    if filter_id == 32008:
        element, block = client[2], client[3] if len(client) > 3 else 0
        mode = client[4] if len(client) > 4 else 0
        if block % 8 != 0 or block // 8 > 0x7F or mode not in BITSHUFFLE_PICKS:
            return None
        capacity = block // 8
        while capacity < decoded_size:
            capacity += 0x80
        pick = BITSHUFFLE_PICKS[mode]
    else:
        element = client[0] if filter_id == 2 else 1
        capacity = decoded_size
        pick = FILTER_PICKS.get(filter_id)
    if pick is None or capacity > MAX_CAPACITY or not 1 <= element <= MAX_ELEMENT_SIZE:
        return None
    return bytes([pick, element - 1, capacity >> 8, capacity & 0xFF])


def undone(filter_id, client, data):
    """What a stage of the pipeline was given, where python can undo it."""
    if filter_id == 1:
        return zlib.decompress(data)
    if filter_id == 3:
        return data[:-4]
    if filter_id == 2:
        # Byte planes back to elements; the bytes past the last whole element
        # stay as they are.
        size = client[0]
        whole = len(data) // size * size
        planes = np.frombuffer(data[:whole], np.uint8).reshape(size, whole // size)
        return planes.T.tobytes() + data[whole:]
    return None


def save_stages(stem, pipeline, mask, stored, decoded_size):
    """A seed for each stage of the pipeline (id, client data) that the
    chunk's filter mask does not skip, from the last stage in, as far as the
    inputs of the inner stages can be recovered."""
    data = stored
    for k in range(len(pipeline) - 1, -1, -1):
        if mask >> k & 1:
            continue
        filter_id, client = pipeline[k]
        inner = undone(filter_id, client, data) if k > 0 else None
        size = decoded_size if k == 0 else (len(inner) if inner is not None else None)
        prefix = control(filter_id, client, size) if size is not None else None
        if prefix is not None:
            save("fuzz_filters", f"{stem}-stage{k}", prefix + data)
        if inner is None:
            return
        data = inner


for kind, line in manifest_lines():
    if kind != "filterchunk":
        continue
    stages = []
    for stage in line["pipeline"].split(";"):
        filter_id, client = stage.split(":")
        stages.append((int(filter_id), [] if client == "-" else [int(v) for v in client.split(",")]))
    decoded_size = os.path.getsize(os.path.join(generated, line["decoded"]))
    save_stages(f"{line['path'].strip('/')}-{line['offset'].replace(',', '_')}", stages,
                int(line["mask"]), read(line["stored"]), decoded_size)

# The LZ4 filter's chunks and bitshuffle's of more element sizes, from the
# frame stacks of the dataset files.
filtered = set()
for kind, line in manifest_lines():
    if kind == "dataset" and line.get("filter") in ("32004", "32008"):
        filtered.add((line["file"], line["path"]))
for relative, path in sorted(filtered):
    with h5py.File(os.path.join(generated, relative), "r") as f:
        dset = f[path]
        plist = dset.id.get_create_plist()
        stages = [plist.get_filter(i)[::2] for i in range(plist.get_nfilters())]
        stages = [(filter_id, list(client)) for filter_id, client in stages]
        chunk_size = int(np.prod(dset.chunks)) * dset.dtype.itemsize
        count = dset.id.get_num_chunks()
        for index in sorted({0, count - 1})[:SEED_CHUNKS_PER_DATASET]:
            info = dset.id.get_chunk_info(index)
            mask, stored = dset.id.read_direct_chunk(info.chunk_offset)
            save_stages(f"{stem_of(relative)}-{path.strip('/').replace('/', '_')}-{index}", stages, mask,
                        stored, chunk_size)

for target in ("fuzz_dataset", "fuzz_plugin", "fuzz_filters"):
    count = len(os.listdir(os.path.join(corpus, target)))
    print(f"{target}: {count} seeds in {os.path.join(corpus, target)}")
PYTHON
