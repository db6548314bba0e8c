"""Series with a data dataset that cannot be read, masters reached through
symbolic links, names that are not safe to print, an empty first data
dataset and NXmx masters without a pixel mask (gaps/<name>/).

Rows of the table (TABLE): the data files' lengths, whether they carry image
numbers, and what breaks:
  missing N          data file N deleted after writing
  cycle N            data_00000N leads into a cycle of external links
  soft_loop N        data_00000N is a soft link that leads to itself
  escape N           data_00000N links to a file whose name holds escape
                     sequences, a byte that is not UTF-8 and a newline (not there)
  long_name N        data_00000N links to a file of a 9,000-character name
  long_path N        data_00000N links to a 9,000-character object path in its
                     data file, which is not there
  empty_first        data_000001 holds no frames
  nxmx_no_mask       an NXmx master (definition "NXmx", a detectorSpecific group
                     with nimages only) with no pixel mask, frames in a VDS
  nxmx_plain_no_mask an NXmx master without detectorSpecific and without mask
  detector_no_mask   a detector-layout master (no definition) without its mask
  symlink_master     the master opened through a symbolic link in another folder
  symlink_folder     the master opened through a symbolic link to its folder
(the symbolic-link rows once for each master kind: detector layout and NXmx).

Facts: "gapseries" NAME MASTER FLAG WIDTH HEIGHT BPP XPS YPS FRAMES STDERR and
"gapframe" NAME NUMBER FLAG BIN STDERR, as series_files writes "series" and
"frame" (MASTER: the name the host is given; {MASTER} in STDERR); the
expected pixels come from what h5py reads back from the data files that are
there, converted by reference.py."""
import os

import h5py
import numpy as np

import reference
import series_files
from manifest import escape

FOLDER = "gaps"
WIDTH, HEIGHT = 20, 12
DETECTOR = "entry/instrument/detector"
PIXEL_SIZE = np.float32(7.5e-05)
# Stored as bytes: 0x9b and 0xff are no UTF-8.
ESCAPE_NAME = b"gap_\x1b]0;title\x07\x1b[2J\x9b\xff\nname_data.h5"
LONG_NAME = "n" * 9000 + ".h5"
LONG_PATH = "/" + "p" * 9000

# name: (master kind, frames per data file, image numbers, what breaks, options).
TABLE = {
    "gap_numbered_middle": ("detector", [4, 4, 4, 4], True, ("missing", 2), {}),
    "gap_plain_middle": ("detector", [4, 4, 4, 4], False, ("missing", 2), {}),
    "gap_plain_one_of_five": ("detector", [4, 4, 4, 4, 2], False, ("missing", 3), {}),
    "gap_numbered_uneven": ("detector", [4, 3, 4, 4], True, ("missing", 3), {}),
    "gap_plain_uneven": ("detector", [4, 3, 4, 4], False, ("missing", 3), {}),
    "gap_plain_short_last": ("detector", [4, 4, 4, 2], False, ("missing", 3), {}),
    "gap_cycle": ("detector", [4, 4, 4], False, ("cycle", 2), {}),
    "gap_soft_loop": ("detector", [4, 4, 4], False, ("soft_loop", 2), {}),
    "gap_escape_names": ("detector", [4, 4, 4, 4], False, ("escape", 2), {}),
    "gap_long_name": ("detector", [4, 4, 4], True, ("long_name", 2), {}),
    "gap_long_path": ("detector", [4, 4, 4], True, ("long_path", 2), {}),
    "gap_empty_first": ("detector", [0, 4], False, ("empty_first", 1), {}),
    "gap_detector_no_mask": ("detector", [4, 4], False, ("detector_no_mask", 0), {}),
    "gap_nxmx_no_mask": ("nxmx", [4, 3], False, ("nxmx_no_mask", 0), dict(specific=True, vlen=True)),
    "gap_nxmx_plain_no_mask": ("nxmx", [5], False, ("nxmx_no_mask", 0), {}),
    "gap_symlink_master": ("detector", [4, 4], True, ("symlink_master", 0), {}),
    "gap_symlink_folder": ("detector", [4, 4], True, ("symlink_folder", 0), {}),
    "gap_nxmx_symlink_master": ("nxmx", [4, 3], False, ("symlink_master", 0), {}),
    "gap_nxmx_symlink_folder": ("nxmx", [4, 3], False, ("symlink_folder", 0), {}),
}


def _data_file(path, frames, first, numbered):
    with h5py.File(path, "w") as f:
        maxshape = (None,) + frames.shape[1:]
        dset = f.create_group("entry/data").create_dataset(
            "data", data=frames, chunks=(1,) + frames.shape[1:], maxshape=maxshape, **series_files.BSHUF)
        if numbered:
            dset.attrs["image_nr_low"] = np.int32(first)
            dset.attrs["image_nr_high"] = np.int32(first + frames.shape[0] - 1)


def _detector_group(f, mask, nimages, specific=True, definition=None, vlen=False):
    entry = f.require_group("entry")
    if definition is not None:
        if vlen:
            entry["definition"] = definition  # a variable-length string
        else:
            entry.create_dataset("definition", data=np.bytes_(definition))
    detector = f.require_group(DETECTOR)
    detector.create_dataset("x_pixel_size", data=PIXEL_SIZE)
    detector.create_dataset("y_pixel_size", data=PIXEL_SIZE)
    if specific:
        group = detector.create_group("detectorSpecific")
        group.create_dataset("nimages", data=np.uint64(nimages))
        if mask is not None:
            group.create_dataset("pixel_mask", data=mask)
            group.create_dataset("ntrigger", data=np.uint64(1))
    elif mask is not None:
        detector.create_dataset("pixel_mask", data=mask)
    return entry


def _write(directory, name, kind, lengths, numbered, breaks, options, rng):
    """Writes the row's files; returns the master's path and {dataset number:
    (file name as linked, frames)} of every data dataset written."""
    what, number = breaks
    frames = series_files._pixels(rng, "u2", sum(lengths), HEIGHT, WIDTH)
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    if what in ("nxmx_no_mask", "detector_no_mask"):
        mask = None
    parts, start = {}, 0
    for n, count in enumerate(lengths, start=1):
        file_name = f"{name}_data_{n:06d}.h5"
        _data_file(os.path.join(directory, file_name), frames[start:start + count], start + 1, numbered)
        parts[n] = (file_name, frames[start:start + count])
        start += count
    master = os.path.join(directory, f"{name}_master.h5")
    with h5py.File(master, "w") as f:
        if kind == "nxmx":
            entry = _detector_group(f, mask, sum(lengths), specific=options.get("specific", False),
                                    definition="NXmx", vlen=options.get("vlen", False))
            layout = h5py.VirtualLayout(shape=(sum(lengths), HEIGHT, WIDTH), dtype="u2")
            at = 0
            for n, (file_name, part) in parts.items():
                layout[at:at + part.shape[0]] = h5py.VirtualSource(file_name, "/entry/data/data", shape=part.shape)
                at += part.shape[0]
            entry.require_group("data").create_virtual_dataset("data", layout, fillvalue=0)
        else:
            _detector_group(f, mask, sum(lengths))
            data = f.require_group("entry/data")
            for n, (file_name, _) in parts.items():
                if n == number and what == "cycle":
                    data[f"data_{n:06d}"] = h5py.ExternalLink(f"{name}_loop_a.h5", "/entry/data/data")
                elif n == number and what == "soft_loop":
                    data[f"data_{n:06d}"] = h5py.SoftLink(f"/entry/data/data_{n:06d}")
                elif n == number and what == "escape":
                    data[f"data_{n:06d}"] = h5py.ExternalLink(ESCAPE_NAME, "/entry/data/data")
                elif n == number and what == "long_name":
                    data[f"data_{n:06d}"] = h5py.ExternalLink(LONG_NAME, "/entry/data/data")
                elif n == number and what == "long_path":
                    data[f"data_{n:06d}"] = h5py.ExternalLink(file_name, LONG_PATH)
                else:
                    data[f"data_{n:06d}"] = h5py.ExternalLink(file_name, "/entry/data/data")
    if what == "cycle":
        # a -> b -> a: libhdf5 refuses it too.
        with h5py.File(os.path.join(directory, f"{name}_loop_a.h5"), "w") as f:
            f.require_group("entry/data")["data"] = h5py.ExternalLink(f"{name}_loop_b.h5", "/x")
        with h5py.File(os.path.join(directory, f"{name}_loop_b.h5"), "w") as f:
            f["x"] = h5py.ExternalLink(f"{name}_loop_a.h5", "/entry/data/data")
    if what == "missing":
        os.remove(os.path.join(directory, parts[number][0]))
    return master, parts


def _line_of(what, number, name, parts):
    """The line a frame of the broken data dataset gets before CANNOT OPEN FRAME."""
    if what == "missing":
        return reference.missing_data_file(parts[number][0])
    if what == "cycle":
        return (f"TAMRIX ERROR: DATA FILE {name}_loop_a.h5: external links lead on through more than 16 files "
                "(a cycle of links)\n")
    if what == "soft_loop":
        return (f"exception during path resolve: /entry/data/data_{number:06d}: soft-link cycle or chain too long: "
                "more than 40 soft links followed\n")
    if what == "escape":
        printed = "gap_\\x1B]0;title\\x07\\x1B[2J\\x9B\\xFF\\x0Aname_data.h5"
        return f"TAMRIX ERROR: DATA FILE {printed}: No such file or directory\n"
    if what == "long_name":
        return f"TAMRIX ERROR: DATA FILE {'n' * 200}\u2026: File name too long\n"
    if what == "long_path":
        return (f"TAMRIX ERROR: DATA FILE {parts[number][0]}: no dataset /{'p' * 199}\u2026 in it "
                f"(could not find {'p' * 200}\u2026)\n")
    raise AssertionError(what)


def _placements(lengths, numbered, broken, total):
    """{frame: (dataset number, index) or None (refused, with the reason
    'unplaced')} by the rules: numbers place each dataset; without them, a gap
    is bridged where the datasets on both sides hold data_000001's length (the
    one after it fewer only as the last, ending at the frame count)."""
    places, position = {}, 1
    length = lengths[0]
    for n, count in enumerate(lengths, start=1):
        for index in range(count):
            places[position + index] = (n, index)
        position += count
    if broken is None or numbered:
        return places, None
    before = lengths[broken - 2] if broken >= 2 else None
    after = lengths[broken] if broken < len(lengths) else None
    last = broken == len(lengths) - 1
    start_after = sum(lengths[:broken - 1]) + length + 1
    equal = before == length and after is not None and (
        after == length or (after < length and last and start_after + after - 1 == total))
    equal = equal and lengths[broken - 1] == length and sum(lengths) == total
    if equal:
        return places, None
    gap_start = sum(lengths[:broken - 1]) + 1
    for frame in places:
        if frame >= gap_start:
            places[frame] = None
    return places, gap_start


def _record(manifest, name, kind, master, opened, parts, lengths, numbered, breaks):
    what, number = breaks
    relative = os.path.relpath(opened, manifest.out)
    data_lengths = {n: (part.shape[0], part.dtype.itemsize) for n, (_, part) in parts.items()
                    if not (n == number and what in ("missing", "cycle", "soft_loop", "escape", "long_name", "long_path"))}
    if kind == "nxmx":
        data_lengths = {}  # its frames are in /entry/data/data
    with h5py.File(master, "r") as f:
        head = reference.header(f, data_lengths)
    manifest.add("gapseries", name, relative, head.flag, *head.fields(), escape(head.stderr))
    if head.flag != 0:
        return
    total = head.frame_count
    broken = number if what in ("missing", "cycle", "soft_loop", "escape", "long_name", "long_path") else None
    places, gap_start = _placements(lengths, numbered, broken, total)
    for frame in range(1, total + 2):
        cannot = f"TAMRIX ERROR: CANNOT OPEN FRAME {frame}\n"
        place = places.get(frame)
        if frame in places and place is None:
            unplaced = (f"TAMRIX ERROR: frame {frame} cannot be placed: /entry/data/data_{broken:06d} cannot be read "
                        f"({_reason(what, number, name, parts)}) and the data datasets around it hold unequal "
                        "numbers of frames\n")
            manifest.add("gapframe", name, frame, -2, "-", escape(unplaced + cannot))
            continue
        if place is None:  # past the series
            manifest.add("gapframe", name, frame, -2, "-", "-")
            continue
        n, index = place
        if n == broken:
            manifest.add("gapframe", name, frame, -2, "-", escape(_line_of(what, n, name, parts) + cannot))
            continue
        pixels = reference.convert_frame(parts[n][1][index], head.mapped_mask)
        data_bin = manifest.write_bin(f"bins/{FOLDER}/{name}.frame{frame}.bin", pixels.tobytes())
        manifest.add("gapframe", name, frame, 0, data_bin, "")


def _reason(what, number, name, parts):
    """The message of the broken dataset's quiet open, as a placement refusal quotes it."""
    line = _line_of(what, number, name, parts)
    return line[len("TAMRIX ERROR: "):-1]


def _check_h5py(master, parts, broken):
    """h5py reads every intact data dataset through the master as written."""
    with h5py.File(master, "r") as f:
        for n, (_, part) in parts.items():
            if n == broken:
                continue
            path = "/entry/data/data" if "data" in f["entry/data"] and "data_000001" not in f["entry/data"] else None
            if path is None:
                if not np.array_equal(f[f"/entry/data/data_{n:06d}"][...], part):
                    raise AssertionError(f"{master}: data_{n:06d} reads back differently")
        if "data" in f["entry/data"] and "data_000001" not in f["entry/data"]:
            whole = np.concatenate([part for _, part in parts.values()])
            if not np.array_equal(f["/entry/data/data"][...], whole):
                raise AssertionError(f"{master}: the virtual dataset reads back differently")


def write(manifest):
    rng = np.random.default_rng(2121)
    os.makedirs(manifest.path(FOLDER))
    for name, (kind, lengths, numbered, breaks, options) in TABLE.items():
        what, number = breaks
        directory = manifest.path(f"{FOLDER}/{name}")
        os.makedirs(directory)
        master, parts = _write(directory, name, kind, lengths, numbered, breaks, options, rng)
        opened = master
        if what == "symlink_master":
            # The host is given a symbolic link in another folder.
            elsewhere = manifest.path(f"{FOLDER}/{name}_elsewhere")
            os.makedirs(elsewhere)
            opened = os.path.join(elsewhere, f"{name}_master.h5")
            os.symlink(os.path.relpath(master, elsewhere), opened)
        elif what == "symlink_folder":
            # A symbolic link to the series' folder, one level further down.
            links = manifest.path(f"{FOLDER}/{name}_links/deeper")
            os.makedirs(links)
            os.symlink(os.path.relpath(directory, links), os.path.join(links, "series"))
            opened = os.path.join(links, "series", f"{name}_master.h5")
        broken = number if what in ("missing", "cycle", "soft_loop", "escape", "long_name", "long_path") else None
        if what != "empty_first":
            _check_h5py(opened, parts, broken)
        _record(manifest, name, kind, master, opened, parts, lengths, numbered, breaks)
    return {"gap series": len(TABLE)}
