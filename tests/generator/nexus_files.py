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
frames; libhdf5 computes its extent on opening."""
import os

import h5py
import numpy as np

import reference
import series_files
from manifest import escape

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
}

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
    manifest.add("series", name, relative, head.flag, *head.fields(), escape(head.stderr))
    for number in range(1, head.frame_count + 2):
        if number in missing:
            flag, pixels, stderr = -2, None, (missing_source_line(victim) + f"TAMRIX ERROR: CANNOT OPEN FRAME {number}\n")
        else:
            flag, pixels, stderr = reference.frame(head, number, lambda _: frames)
        data_bin = "-"
        if pixels is not None:
            data_bin = manifest.write_bin(f"bins/{FOLDER}/{name}.frame{number}.bin", pixels.tobytes())
        manifest.add("frame", name, number, flag, data_bin, escape(stderr))


def write(manifest):
    rng = np.random.default_rng(15015)
    os.makedirs(manifest.path(FOLDER))
    facts = []
    for name, o in VARIANTS.items():
        directory = manifest.path(f"{FOLDER}/{name}")
        os.makedirs(directory)
        if o.get("printf"):
            master, mask, written = _write_printf(directory, name, o, rng)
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
        _record_facts(facts, manifest, name, master, written, read_back,
                      lambda file_name: file_name == "." or os.path.exists(os.path.join(directory, file_name)))
        _record_series(manifest, name, master, mask, o, missing, victim if o.get("delete") else None)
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
        for row in facts:
            stream.write("\t".join(str(field) for field in row) + "\n")
    return {"nexus masters": len(VARIANTS), "vds facts": len(facts)}
