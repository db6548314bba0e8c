#!/usr/bin/env bash
# Seeds the fuzz corpora from the test-data generator's files.
#
#   fuzz/make_corpus.sh CORPUS_DIR [GENERATED_DIR]
#
# Writes CORPUS_DIR/fuzz_dataset (every generated file under 200 KB, and the
# same files followed by the dataset paths the manifest lists in them) and
# CORPUS_DIR/fuzz_plugin (each generated series: its master file followed by
# its first data files, under the names the master file's links use). The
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
mkdir -p "$corpus/fuzz_dataset" "$corpus/fuzz_plugin"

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
with open(os.path.join(generated, "manifest.tsv")) as manifest:
    for line in manifest:
        fields = line.rstrip("\n").split("\t")
        if len(fields) < 3 or fields[1] not in small:
            continue
        if fields[0] in ("dataset", "chunk", "chunkerror", "nodataset", "missing"):
            if fields[2] not in datasets[fields[1]]:
                datasets[fields[1]].append(fields[2])
        elif fields[0] == "resolve" and fields[2] not in resolved[fields[1]]:
            resolved[fields[1]].append(fields[2])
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
with open(os.path.join(generated, "manifest.tsv")) as manifest:
    for line in manifest:
        fields = line.rstrip("\n").split("\t")
        if fields[0] in ("dataset", "chunk", "chunkerror") and len(fields) > 2:
            if fields[1] not in small and fields[2] not in listed[fields[1]]:
                listed[fields[1]].append(fields[2])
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

# Each series: the master file, then its first data files by name.
series_root = os.path.join(generated, "series")
for series in sorted(os.listdir(series_root)):
    folder = os.path.join(series_root, series)
    names = sorted(os.listdir(folder))
    masters = [n for n in names if n.endswith("_master.h5")]
    if len(masters) != 1:
        continue
    with open(os.path.join(folder, masters[0]), "rb") as f:
        seed = f.read()
    for name in [n for n in names if n != masters[0] and n.endswith(".h5")][:MAX_DATA_FILES]:
        with open(os.path.join(folder, name), "rb") as f:
            seed += FILE_MARKER + name.encode() + b"\n" + f.read()
    save("fuzz_plugin", series, seed)

for target in ("fuzz_dataset", "fuzz_plugin"):
    count = len(os.listdir(os.path.join(corpus, target)))
    print(f"{target}: {count} seeds in {os.path.join(corpus, target)}")
PYTHON
