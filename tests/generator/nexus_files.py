"""NXmx masters as beamline software writes them: /entry/data/data is a
virtual dataset (VDS) whose mappings put frame ranges of data files (or of
the master itself) one after the other, the pixel mask is
/entry/instrument/detector/pixel_mask, and most masters have no
detectorSpecific group (so no nimages: the frame count is the VDS's).

Variants (nexus/<name>/):
  nxmx_unequal         data files of 5, 3 and 4 frames, bitshuffle-LZ4
  nxmx_same_file       6 frames in the master itself (source file "."), 3 in a data file, LZ4
  nxmx_missing_source  3 data files of 4 frames, the second deleted after writing
  nxmx_printf          one unlimited mapping over nxmx_printf_data_%b.h5 (files 0, 1, 2 and 4:
                       the VDS ends at the first missing file, 3)
  nxmx_with_specific   2 data files of 4 frames and a detectorSpecific group with nimages
  nxmx_interleaved     even frames from one file (frames 1..3 of 4: a source hyperslab), odd
                       frames from another: strided virtual selections
  nxmx_irregular       irregular hyperslabs (unions of blocks, set with SELECT_OR): frames
                       0-1 and 4-6 from one file, 2-3 and 7 from another, frame 8 from the
                       top half of one frame and the bottom half of the next of a third
  nxmx_irregular_encoded  the same, its selections then written as lists of blocks of
                       hyperslab versions 2 and 3 (2- and 8-byte numbers) and a version-3
                       regular hyperslab (4-byte numbers), which libhdf5 1.10 does not write
  nxmx_points          frames 0-1 from one file (virtual selection then written as a version-3
                       regular hyperslab), frames 2-4 pixel by pixel from the frames of
                       another in a shuffled order: written as one single-pixel mapping per
                       pixel, then each frame's mappings written as one mapping over point
                       selections (versions 1 and 2, 2-, 4- and 8-byte numbers) on either side
  nxmx_frame_files     one frame per file, h5py's VirtualSource with a %b file name under an
                       unlimited layout (files 0..4)
  nxmx_frame_files_length4  the same, its virtual selection's version-2 length then 4 (the
                       rank's bytes only, as some libhdf5 versions wrote it)
  nxmx_frame_files_v3  the same over 4 files, its virtual selection then a version-3 regular
                       hyperslab of 2-byte numbers (the unlimited count 0xffff)

Facts:
  manifest kinds "series" and "frame", as series_files writes them (reference
      frames in bins/nexus/), by the rules of reference.py: the frames are
      frames in the master; those of the deleted file fail as a deleted data
      file's do (-2, the open's lines, "CANNOT OPEN FRAME n").
  nexus/vds_facts.tsv, one line per fact:
      mapping FILE PATH DIMS INDEX SRC_FILE SRC_DSET  SRC_KIND SRC_START SRC_STRIDE SRC_COUNT SRC_BLOCK
              VIRT_KIND VIRT_START VIRT_STRIDE VIRT_COUNT VIRT_BLOCK
          every mapping as h5py's virtual_sources() reports it. DIMS: the VDS's shape as h5py
          opens it; KIND: all, none or hyperslab (hyperslab fields "-" otherwise); H5S_UNLIMITED
          as 18446744073709551615.
      frame FILE PATH FRAME SRC_FILE SRC_DSET SRC_FRAME RAW
          where each frame (from 0) was written: source file name as the mapping gives it
          (%b expanded), dataset, frame index in it, and the frame's stored pixels as h5py
          reads them through the VDS (bins/nexus/raw/), "-" where the file is missing.
      empty FILE PATH DIMS
          a VDS without mappings (nexus/vds_no_mappings.h5).
The unlimited VDS of nxmx_printf stores the extent it was created with, 0
frames; libhdf5 computes its extent on opening.

The masters whose selections are written here byte by byte (vds_encodings)
are recorded from h5py's read of the file as libhdf5 wrote it, which selects
the same elements in the same order; they have no vds_facts lines. Every
master from nxmx_irregular on has its datasets in layouts/expected.tsv and
layouts.tsv, as h5py reads them (for the rewritten ones, before the
rewrite); a virtual dataset's layout there is "virtual"."""
import os
import zlib

import h5py
import numpy as np

import layout_files
import reference
import series_files
import vds_encodings

FOLDER = "nexus"
DETECTOR = "entry/instrument/detector"
WIDTH, HEIGHT = 32, 24
DATA_PATH = "/entry/data/data"
UNLIMITED = h5py.h5s.UNLIMITED

# name: pixel type, compression of the frames, parts ("file" or "master", frames), options.
VARIANTS = {
    "nxmx_unequal": dict(pixel="u4", compression=series_files.BSHUF, parts=[("file", 5), ("file", 3), ("file", 4)],
                         libver="earliest"),
    "nxmx_same_file": dict(pixel="u2", compression=series_files.LZ4, parts=[("master", 6), ("file", 3)]),
    "nxmx_missing_source": dict(pixel="u4", compression={}, parts=[("file", 4), ("file", 4), ("file", 4)],
                                delete=2),
    "nxmx_printf": dict(pixel="u4", compression=series_files.BSHUF, printf=dict(per_file=4, files=(0, 1, 2, 4))),
    "nxmx_with_specific": dict(pixel="u2", compression=series_files.BSHUF, parts=[("file", 4), ("file", 4)],
                               specific=True),
    "nxmx_interleaved": dict(pixel="u4", compression={}, interleaved=True),
    "nxmx_irregular": dict(pixel="u2", compression=series_files.LZ4, irregular=True),
    "nxmx_irregular_encoded": dict(pixel="u2", compression={}, irregular=True,
                                   encodings=[("all", "v3-2"), ("all", "v2"), ("v3-8", "v3-4")]),
    "nxmx_points": dict(pixel="u4", compression=series_files.BSHUF, points=True),
    "nxmx_frame_files": dict(pixel="u4", compression={}, frame_files=5),
    "nxmx_frame_files_length4": dict(pixel="u2", compression=series_files.LZ4, frame_files=5,
                                     encodings=[("all", "v2-length4")]),
    "nxmx_frame_files_v3": dict(pixel="u4", compression=series_files.BSHUF, frame_files=4,
                                encodings=[("all", "v3-2")]),
}
# The columns of each kind of nexus/vds_facts.tsv line, by which the tests
# read them.
VDS_FACT_COLUMNS = {
    "mapping": ("file", "path", "shape", "index", "source_file", "source_dataset",
                "source_kind", "source_start", "source_stride", "source_count", "source_block",
                "virtual_kind", "virtual_start", "virtual_stride", "virtual_count", "virtual_block"),
    "frame": ("file", "path", "frame", "source_file", "source_dataset", "source_frame", "raw"),
    "empty": ("file", "path", "shape"),
}

# The variants without vds_facts lines (their mappings are not one frame from
# one source frame), which layouts/expected.tsv lists instead.
LISTED = [name for name in VARIANTS if list(VARIANTS).index(name) >= list(VARIANTS).index("nxmx_irregular")]

PIXEL_SIZE = np.float32(7.5e-05)
# What the open of a source file that is not there says, before the frame's
# own line: the file as the mapping names it.
def missing_source_line(file_name):
    return f"TAMRIX ERROR: DATA FILE {file_name}: No such file or directory\n"


def _group(parent, name, nx_class):
    group = parent.require_group(name)
    group.attrs["NX_class"] = np.bytes_(nx_class)
    return group


def _data_file(path, frames, compression):
    """A data file: the frames in /entry/data/data, one frame per chunk."""
    with h5py.File(path, "w") as f:
        f.create_dataset(DATA_PATH, data=frames, chunks=(1,) + frames.shape[1:], **compression)


def _master_groups(f, mask, specific_frames):
    entry = _group(f, "entry", "NXentry")
    entry.create_dataset("definition", data=np.bytes_("NXmx"))
    _group(entry, "data", "NXdata")
    instrument = _group(entry, "instrument", "NXinstrument")
    detector = _group(instrument, "detector", "NXdetector")
    for name, dtype, value in series_files.DETECTOR_DATASETS:
        detector.create_dataset(name, data=np.array(value, dtype=dtype))
    detector.create_dataset("x_pixel_size", data=PIXEL_SIZE)
    detector.create_dataset("y_pixel_size", data=PIXEL_SIZE)
    detector.create_dataset("pixel_mask", data=mask)
    if specific_frames is not None:
        specific = detector.create_group("detectorSpecific")
        specific.create_dataset("nimages", data=np.uint64(specific_frames))
        specific.create_dataset("ntrigger", data=np.uint64(1))
    return entry


def _write_parts(directory, name, o, rng):
    """Writes the data files and the master of a variant whose VDS puts its
    parts one after the other. Returns the master path and the list of
    (source file, dataset, frame index, frames array) per VDS frame."""
    master = os.path.join(directory, f"{name}_master.h5")
    parts = []
    for number, (where, count) in enumerate(o["parts"], start=1):
        frames = series_files._pixels(rng, o["pixel"], count, HEIGHT, WIDTH)
        if where == "file":
            file_name = f"{name}_data_{number:06d}.h5"
            _data_file(os.path.join(directory, file_name), frames, o["compression"])
            parts.append((file_name, DATA_PATH, frames))
        else:
            parts.append((".", f"/entry/data/frames_{number:06d}", frames))
    total = sum(frames.shape[0] for _, _, frames in parts)
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    layout = h5py.VirtualLayout(shape=(total, HEIGHT, WIDTH), dtype=o["pixel"])
    written = []
    with h5py.File(master, "w", libver=o.get("libver", "latest")) as f:
        entry = _master_groups(f, mask, total if o.get("specific") else None)
        start = 0
        for file_name, dataset, frames in parts:
            if file_name == ".":
                entry["data"].create_dataset(dataset.rsplit("/", 1)[1], data=frames,
                                             chunks=(1, HEIGHT, WIDTH), **o["compression"])
                source = h5py.VirtualSource(f[dataset])
            else:
                source = h5py.VirtualSource(file_name, dataset, shape=frames.shape)
            layout[start:start + frames.shape[0]] = source
            for k in range(frames.shape[0]):
                written.append((file_name, dataset, k, frames[k]))
            start += frames.shape[0]
        entry["data"].create_virtual_dataset("data", layout, fillvalue=0)
    return master, mask, written


def _write_interleaved(directory, name, o, rng):
    """Even VDS frames 0, 2, 4 from frames 1..3 of file A; odd ones from
    frames 0..2 of file B."""
    master = os.path.join(directory, f"{name}_master.h5")
    a = series_files._pixels(rng, o["pixel"], 4, HEIGHT, WIDTH)
    b = series_files._pixels(rng, o["pixel"], 3, HEIGHT, WIDTH)
    a_name, b_name = f"{name}_data_a.h5", f"{name}_data_b.h5"
    _data_file(os.path.join(directory, a_name), a, o["compression"])
    _data_file(os.path.join(directory, b_name), b, o["compression"])
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    layout = h5py.VirtualLayout(shape=(6, HEIGHT, WIDTH), dtype=o["pixel"])
    layout[0:6:2] = h5py.VirtualSource(a_name, DATA_PATH, shape=a.shape)[1:4]
    layout[1:6:2] = h5py.VirtualSource(b_name, DATA_PATH, shape=b.shape)
    with h5py.File(master, "w", libver="latest") as f:
        _master_groups(f, mask, None)["data"].create_virtual_dataset("data", layout, fillvalue=0)
    written = []
    for k in range(3):
        written.append((a_name, DATA_PATH, k + 1, a[k + 1]))
        written.append((b_name, DATA_PATH, k, b[k]))
    return master, mask, written


def _write_printf(directory, name, o, rng):
    """One mapping, unlimited along the frames, block i of per_file frames
    from nxmx_printf_data_<i>.h5; set with the low-level call, as h5py's
    VirtualLayout writes no unlimited selection."""
    master = os.path.join(directory, f"{name}_master.h5")
    per_file = o["printf"]["per_file"]
    files = {}
    for i in o["printf"]["files"]:
        frames = series_files._pixels(rng, o["pixel"], per_file, HEIGHT, WIDTH)
        _data_file(os.path.join(directory, f"{name}_data_{i}.h5"), frames, o["compression"])
        files[i] = frames
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    with h5py.File(master, "w", libver="latest") as f:
        entry = _master_groups(f, mask, None)
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        vspace = h5py.h5s.create_simple((0, HEIGHT, WIDTH), (UNLIMITED, HEIGHT, WIDTH))
        vspace.select_hyperslab((0, 0, 0), (UNLIMITED, 1, 1), stride=(per_file, 1, 1),
                                block=(per_file, HEIGHT, WIDTH))
        source = h5py.h5s.create_simple((per_file, HEIGHT, WIDTH))
        dcpl.set_virtual(vspace, f"{name}_data_%b.h5".encode(), DATA_PATH.encode(), source)
        h5py.h5d.create(entry["data"].id, b"data", h5py.h5t.py_create(np.dtype(o["pixel"])), vspace, dcpl=dcpl)
    written = []
    i = 0
    while i in files:  # the VDS ends at the first missing file
        for k in range(per_file):
            written.append((f"{name}_data_{i}.h5", DATA_PATH, k, files[i][k]))
        i += 1
    return master, mask, written


def _select_blocks(space, boxes):
    """The union of boxes (start, count) in `space`."""
    for k, (start, count) in enumerate(boxes):
        space.select_hyperslab(start, count, op=h5py.h5s.SELECT_SET if k == 0 else h5py.h5s.SELECT_OR)
    return space


def _write_irregular(directory, name, o, rng):
    """Frames 0-1 and 4-6 from the 5 frames of file a, 2-3 and 7 from the 3 of
    file b, frame 8 from rows 0-11 of frame 0 and rows 12-23 of frame 1 of
    file c; the virtual selections of a and b and the source selection of c
    are unions of blocks."""
    master = os.path.join(directory, f"{name}_master.h5")
    shape = (9, HEIGHT, WIDTH)
    sources = {}
    for key, count in (("a", 5), ("b", 3), ("c", 2)):
        sources[key] = series_files._pixels(rng, o["pixel"], count, HEIGHT, WIDTH)
        _data_file(os.path.join(directory, f"{name}_data_{key}.h5"), sources[key], o["compression"])
    half = HEIGHT // 2
    mappings = [
        ("a", [((0, 0, 0), (2, HEIGHT, WIDTH)), ((4, 0, 0), (3, HEIGHT, WIDTH))], None),
        ("b", [((2, 0, 0), (2, HEIGHT, WIDTH)), ((7, 0, 0), (1, HEIGHT, WIDTH))], None),
        ("c", [((8, 0, 0), (1, HEIGHT, WIDTH))], [((0, 0, 0), (1, half, WIDTH)), ((1, half, 0), (1, HEIGHT - half, WIDTH))]),
    ]
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    with h5py.File(master, "w", libver="latest") as f:
        entry = _master_groups(f, mask, None)
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        for key, virtual, source in mappings:
            vspace = _select_blocks(h5py.h5s.create_simple(shape), virtual)
            sspace = h5py.h5s.create_simple(sources[key].shape)
            if source:
                _select_blocks(sspace, source)
            dcpl.set_virtual(vspace, f"{name}_data_{key}.h5".encode(), DATA_PATH.encode(), sspace)
        h5py.h5d.create(entry["data"].id, b"data", h5py.h5t.py_create(np.dtype(o["pixel"])),
                        h5py.h5s.create_simple(shape), dcpl=dcpl)
    frame8 = np.concatenate([sources["c"][0][:half], sources["c"][1][half:]])
    order = [("a", 0), ("a", 1), ("b", 0), ("b", 1), ("a", 2), ("a", 3), ("a", 4), ("b", 2)]
    written = [(f"{name}_data_{key}.h5", DATA_PATH, k, sources[key][k]) for key, k in order]
    written.append((f"{name}_data_c.h5", DATA_PATH, 0, frame8))
    return master, mask, written


# Frames 2, 3 and 4 of nxmx_points, each pixel by pixel from frames 0, 1 and
# 2 of its second file: the encodings of the virtual and of the source
# selection of the one mapping that replaces each frame's single-pixel
# mappings. A virtual "box" is the frame as one block; its points are listed
# in row-major order.
POINT_FRAMES = [("p2-2", "v1"), ("box", "p2-8"), ("v1", "p2-4")]


def _write_points(directory, name, o, rng):
    """Frames 0-1 from file a; frame 2 + k pixel p from pixel perm_k[p] of
    frame k of file b, one single-pixel mapping each (rewritten later into
    point selections, see POINT_FRAMES)."""
    master = os.path.join(directory, f"{name}_master.h5")
    a = series_files._pixels(rng, o["pixel"], 2, HEIGHT, WIDTH)
    b = series_files._pixels(rng, o["pixel"], 3, HEIGHT, WIDTH)
    a_name, b_name = f"{name}_data_a.h5", f"{name}_data_b.h5"
    _data_file(os.path.join(directory, a_name), a, o["compression"])
    _data_file(os.path.join(directory, b_name), b, o["compression"])
    shape = (5, HEIGHT, WIDTH)
    pixels = HEIGHT * WIDTH
    perms = [rng.permutation(pixels) for _ in POINT_FRAMES]
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    with h5py.File(master, "w", libver="latest") as f:
        entry = _master_groups(f, mask, None)
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        vspace = h5py.h5s.create_simple(shape)
        vspace.select_hyperslab((0, 0, 0), (2, HEIGHT, WIDTH))
        dcpl.set_virtual(vspace, a_name.encode(), DATA_PATH.encode(), h5py.h5s.create_simple(a.shape))
        for k, perm in enumerate(perms):
            for p in range(pixels):
                vspace = h5py.h5s.create_simple(shape)
                vspace.select_hyperslab((2 + k, p // WIDTH, p % WIDTH), (1, 1, 1))
                sspace = h5py.h5s.create_simple(b.shape)
                sspace.select_hyperslab((k, int(perm[p]) // WIDTH, int(perm[p]) % WIDTH), (1, 1, 1))
                dcpl.set_virtual(vspace, b_name.encode(), DATA_PATH.encode(), sspace)
        h5py.h5d.create(entry["data"].id, b"data", h5py.h5t.py_create(np.dtype(o["pixel"])),
                        h5py.h5s.create_simple(shape), dcpl=dcpl)
    written = [(a_name, DATA_PATH, k, a[k]) for k in range(2)]
    for k, perm in enumerate(perms):
        written.append((b_name, DATA_PATH, k, b[k].reshape(-1)[perm].reshape(HEIGHT, WIDTH)))
    return master, mask, written, perms


def _rewrite_points(master, name, perms, rng):
    """Each frame's single-pixel mappings as one mapping over points, in the
    encodings of POINT_FRAMES, the first pixel of every one listed in a
    shuffled order (listed in row-major order where the virtual side is the
    frame as a box); frames 0-1 with their virtual selection in hyperslab
    version 3."""
    mappings = vds_encodings.read_mappings(master)
    file_a, dataset_a, source_a, virtual_a = mappings[0]
    rewritten = [(file_a, dataset_a, vds_encodings.encode_selection(source_a, "v1"),
                  vds_encodings.encode_selection(vds_encodings.as_regular(virtual_a[1]), "v3-8"))]
    b_name = f"{name}_data_b.h5"
    for k, ((virtual_encoding, source_encoding), perm) in enumerate(zip(POINT_FRAMES, perms)):
        order = np.arange(HEIGHT * WIDTH) if virtual_encoding == "box" else rng.permutation(HEIGHT * WIDTH)
        virtual = [(2 + k, int(p) // WIDTH, int(p) % WIDTH) for p in order]
        source = [(k, int(perm[p]) // WIDTH, int(perm[p]) % WIDTH) for p in order]
        if virtual_encoding == "box":
            virtual_bytes = vds_encodings.encode_selection(
                ("blocks", [(2 + k, 0, 0, 2 + k, HEIGHT - 1, WIDTH - 1)]), "v1")
        else:
            virtual_bytes = vds_encodings.encode_selection(("points", virtual), virtual_encoding)
        rewritten.append((b_name, DATA_PATH, vds_encodings.encode_selection(("points", source), source_encoding),
                          virtual_bytes))
    vds_encodings.write_mappings(master, rewritten)


def _rewrite_encodings(master, encodings):
    """Every mapping's (source, virtual) selections in the encodings given."""
    rewritten = []
    for (file_name, dataset, source, virtual), (source_encoding, virtual_encoding) in zip(
            vds_encodings.read_mappings(master), encodings):
        if virtual[0] == "blocks" and len(virtual[1]) == 1 and virtual_encoding.startswith("v3"):
            virtual = vds_encodings.as_regular(virtual[1])
        rewritten.append((file_name, dataset, vds_encodings.encode_selection(source, source_encoding),
                          vds_encodings.encode_selection(virtual, virtual_encoding)))
    vds_encodings.write_mappings(master, rewritten)


def _write_frame_files(directory, name, o, rng):
    """One frame per file, name_frame_<i>.h5, under h5py's unlimited layout
    with a %b source file name."""
    master = os.path.join(directory, f"{name}_master.h5")
    written = []
    for i in range(o["frame_files"]):
        frame = series_files._pixels(rng, o["pixel"], 1, HEIGHT, WIDTH)
        file_name = f"{name}_frame_{i}.h5"
        _data_file(os.path.join(directory, file_name), frame, o["compression"])
        written.append((file_name, DATA_PATH, 0, frame[0]))
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    source = h5py.VirtualSource(f"{name}_frame_%b.h5", DATA_PATH, shape=(1, HEIGHT, WIDTH))
    layout = h5py.VirtualLayout(shape=(1, HEIGHT, WIDTH), maxshape=(None, HEIGHT, WIDTH), dtype=o["pixel"])
    layout[0:UNLIMITED, :, :] = source
    with h5py.File(master, "w", libver="latest") as f:
        _master_groups(f, mask, None)["data"].create_virtual_dataset("data", layout, fillvalue=0)
    return master, mask, written


def _expected_lines(manifest, master, rows, layouts):
    """layouts/expected.tsv and layouts.tsv lines of every dataset of the
    master, as h5py reads it."""
    relative = os.path.relpath(master, manifest.out)
    with h5py.File(master, "r") as f:
        paths = []
        f.visititems(lambda name, obj: paths.append("/" + name) if isinstance(obj, h5py.Dataset) else None)
        for path in sorted(paths):
            data = f[path][...]
            rows.append([relative, path, "OK", ",".join(map(str, data.shape)), data.dtype.str,
                         "%08x" % zlib.crc32(np.ascontiguousarray(data).tobytes())])
            virtual = f[path].is_virtual
            layouts.append([relative, path] + (["virtual", "-", "-", "-", "-"] if virtual
                                               else layout_files._layout_facts(f[path])))


def _selection_fields(space):
    kind = space.get_select_type()
    if kind == h5py.h5s.SEL_ALL:
        return ["all", "-", "-", "-", "-"]
    if kind == h5py.h5s.SEL_NONE:
        return ["none", "-", "-", "-", "-"]
    if kind != h5py.h5s.SEL_HYPERSLABS or not space.is_regular_hyperslab():
        raise AssertionError(f"selection of type {kind} written")
    return ["hyperslab"] + [",".join(str(int(v)) for v in values) for values in space.get_regular_hyperslab()]


def _record_facts(facts, manifest, name, master, written, read_back, present):
    relative_master = os.path.relpath(master, manifest.out)
    with h5py.File(master, "r") as f:
        dset = f["entry/data/data"]
        dims = ",".join(str(d) for d in dset.shape)
        for index, vds_map in enumerate(dset.virtual_sources()):
            facts.append(["mapping", relative_master, DATA_PATH, dims, index, vds_map.file_name, vds_map.dset_name]
                         + _selection_fields(vds_map.src_space) + _selection_fields(vds_map.vspace))
    for frame, (file_name, dataset, k, _) in enumerate(written):
        raw = "-"
        if present(file_name):
            raw = manifest.write_bin(f"bins/{FOLDER}/raw/{name}.frame{frame}.bin", read_back[frame].tobytes())
        facts.append(["frame", relative_master, DATA_PATH, frame, file_name, dataset, k, raw])


def _record_series(manifest, name, master, mask, o, missing, victim=None):
    """The series and frame facts, from what h5py reads back, by the rules of
    reference.py: frames served from /entry/data/data as frames in the master;
    the frames of a deleted file refused as a deleted data file's are."""
    relative = os.path.relpath(master, manifest.out)
    with h5py.File(master, "r") as f:
        frames = f["entry/data/data"][...]
        mask_read = f[DETECTOR + "/pixel_mask"][...]
        head = reference.header(f, {})
    if not np.array_equal(mask_read, mask) or head.flag != 0 or head.frame_count != frames.shape[0]:
        raise AssertionError(f"{master}: mask, header or frame count read back differ")
    def outcome(number):
        if number in missing:
            return -2, None, missing_source_line(victim) + f"TAMRIX ERROR: CANNOT OPEN FRAME {number}\n"
        return reference.frame(head, number, lambda _: frames)

    reference.add_series(manifest, name, relative, head, outcome, FOLDER)


def write(manifest):
    rng = np.random.default_rng(15015)
    os.makedirs(manifest.path(FOLDER))
    facts = []
    dump_rows, layout_rows = [], []
    for name, o in VARIANTS.items():
        directory = manifest.path(f"{FOLDER}/{name}")
        os.makedirs(directory)
        perms = None
        if o.get("printf"):
            master, mask, written = _write_printf(directory, name, o, rng)
        elif o.get("irregular"):
            master, mask, written = _write_irregular(directory, name, o, rng)
        elif o.get("points"):
            master, mask, written, perms = _write_points(directory, name, o, rng)
        elif o.get("frame_files"):
            master, mask, written = _write_frame_files(directory, name, o, rng)
        elif o.get("interleaved"):
            master, mask, written = _write_interleaved(directory, name, o, rng)
        else:
            master, mask, written = _write_parts(directory, name, o, rng)
        missing = set()
        if o.get("delete"):
            victim = f"{name}_data_{o['delete']:06d}.h5"
            os.remove(os.path.join(directory, victim))
            missing = {number for number, (file_name, _, _, _) in enumerate(written, start=1) if file_name == victim}
        # What was written is what h5py reads back through the VDS; a deleted
        # file's frames read as the fill value.
        with h5py.File(master, "r") as f:
            read_back = f["entry/data/data"][...]
        if read_back.shape[0] != len(written):
            raise AssertionError(f"{master}: {read_back.shape[0]} frames, {len(written)} written")
        for number, (_, _, _, frame) in enumerate(written, start=1):
            expected = np.zeros_like(frame) if number in missing else frame
            if not np.array_equal(read_back[number - 1], expected):
                raise AssertionError(f"{master}: frame {number} reads back differently")
        if name in LISTED:
            _expected_lines(manifest, master, dump_rows, layout_rows)
        else:
            _record_facts(facts, manifest, name, master, written, read_back,
                          lambda file_name: file_name == "." or os.path.exists(os.path.join(directory, file_name)))
        _record_series(manifest, name, master, mask, o, missing, victim if o.get("delete") else None)
        # Selections rewritten in encodings libhdf5 1.10 does not write: the
        # same elements in the same order.
        if perms is not None:
            _rewrite_points(master, name, perms, rng)
        elif o.get("encodings"):
            _rewrite_encodings(master, o["encodings"])
    # A VDS without mappings stores no heap object: the undefined address.
    empty = f"{FOLDER}/vds_no_mappings.h5"
    with h5py.File(manifest.path(empty), "w") as f:
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        dcpl.set_layout(h5py.h5d.VIRTUAL)
        h5py.h5d.create(f.id, b"data", h5py.h5t.STD_U16LE, h5py.h5s.create_simple((3, HEIGHT, WIDTH)), dcpl=dcpl)
    with h5py.File(manifest.path(empty), "r") as f:
        if not f["data"].is_virtual or f["data"].virtual_sources():
            raise AssertionError(f"{empty}: not a VDS without mappings")
        facts.append(["empty", empty, "/data", ",".join(str(d) for d in f["data"].shape)])
    with open(manifest.path(f"{FOLDER}/vds_facts.tsv"), "w") as stream:
        for kind, names in VDS_FACT_COLUMNS.items():
            stream.write("\t".join(["#columns", kind] + list(names)) + "\n")
        for row in facts:
            if len(row) != 1 + len(VDS_FACT_COLUMNS[row[0]]):
                raise ValueError(f"a {row[0]} fact has {len(row) - 1} fields, its columns are "
                                 f"{VDS_FACT_COLUMNS[row[0]]}")
            stream.write("\t".join(str(field) for field in row) + "\n")
    for table, rows in (("expected", dump_rows), ("layouts", layout_rows)):
        with open(manifest.path(f"layouts/{table}.tsv"), "a") as stream:
            for row in rows:
                stream.write("\t".join(str(field) for field in row) + "\n")
    return {"nexus masters": len(VARIANTS), "vds facts": len(facts)}
