"""NXmx masters whose virtual datasets libhdf5 reads in ways a plain frame
over a frame does not show: source names as patterns, unmapped parts and
their fill value, sources of another numeric type, unlimited selections over
unlimited sources; and the data files around them.

Variants (vds/<name>/):
  vds_percent          source file stored as vds_percent%%1.h5 and dataset as
                       /entry/data/da%%ta: libhdf5 opens vds_percent%1.h5 and
                       /entry/data/da%ta; a decoy file literally named
                       vds_percent%%1.h5 lies beside it with other frames

  vds_nxmx_mask        an NXmx master whose mask holds each of the 32 bits alone and a
                       few together
  vds_modules, vds_modules_default_fill, vds_modules_missing
                       frames tiled from two module files with 4 rows between the
                       modules mapped to nothing: fill value 7, none (0), and with
                       the lower module's file deleted
  vds_unlimited        unlimited selections over unlimited sources: frames 0, 2, 4, 6
                       from file a (4 frames), 1, 3 from file b (2 frames); extent 7,
                       frame 6 not there yet; vds_unlimited_b.grown is b with 4
  vds_oversized        virtual selections that reach past the virtual extent in frames
                       and in rows (refused by libhdf5 and here)
  vds_typed            virtual datasets over sources of other numeric types (TYPED):
                       width, sign, byte order, integers and floats, with the values
                       at the edges of each conversion
  lone_low_second, lone_high_first, lone_low_after_gap
                       detector-layout series whose data files carry only one of
                       image_nr_low and image_nr_high (LONE_NUMBERS)

Facts:
  manifest kinds "series" and "frame" as series_files writes them (reference
      frames in bins/vds/), by the rules of reference.py from what h5py reads
      through the virtual dataset.
  "vdsrefused" NAME MASTER TEXT: a master whose header libhdf5 cannot read
      either (it refuses to open the virtual dataset); the header fails with
      -4 and a line holding TEXT.
  "vdsthreads" NAME: the series read from many threads at once.
  "vdsgrown" NAME FILE GROWN FRAME BIN: with FILE replaced by GROWN (a source
      that has grown), frame FRAME is served as BIN."""
import os

import h5py
import numpy as np

import nexus_files
import reference
import series_files
import vds_encodings

FOLDER = "vds"
HEIGHT, WIDTH = nexus_files.HEIGHT, nexus_files.WIDTH
DATA_PATH = nexus_files.DATA_PATH
DETECTOR = nexus_files.DETECTOR


def _data_file(path, datasets):
    """A data file with each of `datasets` ({path: frames}), one frame per chunk."""
    with h5py.File(path, "w") as f:
        for name, frames in datasets.items():
            f.create_dataset(name, data=frames, chunks=(1,) + frames.shape[1:])


def _master(path, mask, create):
    """An NXmx master with `mask`; create(f, data group) makes /entry/data/data."""
    with h5py.File(path, "w", libver="latest") as f:
        entry = nexus_files._master_groups(f, mask, None)
        create(f, entry["data"])


def _record(manifest, name, master, threads=True):
    """The series and frame facts from what h5py reads through the master."""
    relative = os.path.relpath(master, manifest.out)
    with h5py.File(master, "r") as f:
        frames = f[DATA_PATH][...]
        head = reference.header(f, {})
    if head.flag != 0:
        raise AssertionError(f"{master}: header refused ({head.stderr})")
    reference.add_series(manifest, name, relative, head,
                         lambda number: reference.frame(head, number, lambda _: frames), FOLDER)
    if threads:
        manifest.add("vdsthreads", name)
    return frames


def _refused(manifest, name, master, text):
    """A master whose virtual dataset h5py cannot open: checked, then recorded."""
    try:
        with h5py.File(master, "r") as f:
            f[DATA_PATH][...]
    except (OSError, KeyError, ValueError):
        manifest.add("vdsrefused", name, os.path.relpath(master, manifest.out), text)
        return
    raise AssertionError(f"{master}: h5py reads the virtual dataset")


def _percent(manifest, directory, rng):
    """Source names with %%: the file and dataset libhdf5 opens are those with
    one %; a decoy with the stored name holds other frames."""
    name = "vds_percent"
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    real = series_files._pixels(rng, "u2", 3, HEIGHT, WIDTH)
    decoy = series_files._pixels(rng, "u2", 3, HEIGHT, WIDTH)
    second = series_files._pixels(rng, "u2", 2, HEIGHT, WIDTH)
    _data_file(os.path.join(directory, f"{name}%1.h5"), {"/entry/data/da%ta": real, "/entry/data/da%%ta": decoy})
    _data_file(os.path.join(directory, f"{name}%%1.h5"), {"/entry/data/da%ta": decoy, "/entry/data/da%%ta": decoy})
    _data_file(os.path.join(directory, f"{name}_2.h5"), {DATA_PATH: second})
    layout = h5py.VirtualLayout(shape=(5, HEIGHT, WIDTH), dtype="u2")
    layout[0:3] = h5py.VirtualSource(f"{name}%%1.h5", "/entry/data/da%%ta", shape=real.shape)
    layout[3:5] = h5py.VirtualSource(f"{name}_2.h5", DATA_PATH, shape=second.shape)
    master = os.path.join(directory, f"{name}_master.h5")
    _master(master, mask, lambda f, data: data.create_virtual_dataset("data", layout, fillvalue=0))
    frames = _record(manifest, name, master)
    if not np.array_equal(frames[:3], real):
        raise AssertionError(f"{master}: h5py does not read the file named with one %")
    # Names libhdf5 refuses when it opens the dataset, stored byte for byte
    # in place of the first mapping's names: a specifier other than %b and
    # %%, a lone % at the end, %b in a mapping of limited selections.
    for suffix, file_name, dataset in (("specifier", f"{name}%d.h5", DATA_PATH),
                                       ("trailing", f"{name}_2.h5%", DATA_PATH),
                                       ("dataset_specifier", f"{name}_2.h5", "/entry/data/d%ata"),
                                       ("block", f"{name}_%b.h5", DATA_PATH)):
        bad = os.path.join(directory, f"{name}_{suffix}_master.h5")
        _master(bad, mask, lambda f, data: data.create_virtual_dataset("data", layout, fillvalue=0))
        mappings = vds_encodings.read_mappings(bad)
        rewritten = [(file_name if k == 0 else m[0], dataset if k == 0 else m[1],
                      vds_encodings.encode_selection(m[2], "v1"), vds_encodings.encode_selection(m[3], "v1"))
                     for k, m in enumerate(mappings)]
        vds_encodings.write_mappings(bad, rewritten)
        _refused(manifest, f"{name}_{suffix}", bad, "%b" if suffix == "block" else "printf-style")


# Detector-layout series of three data files of 4 frames whose image numbers
# are not both there: name: ({data file: the one attribute it keeps}, data
# file deleted).
LONE_NUMBERS = {
    "lone_low_second": ({2: "image_nr_low"}, None),
    "lone_high_first": ({1: "image_nr_high", 3: "image_nr_low"}, None),
    "lone_low_after_gap": ({3: "image_nr_low"}, 2),
}


def lone_number_line(file_name, number, kept):
    other = "image_nr_high" if kept == "image_nr_low" else "image_nr_low"
    return (f"TAMRIX WARNING: DATA FILE {file_name}: /entry/data/data_{number:06d} has {kept} without "
            f"{other}: placed as a data file without image numbers\n")


def _lone_numbers(manifest, rng):
    """Data files with only one of image_nr_low and image_nr_high count as
    files without numbers: placed by the rule of equal files, each with one
    warning at the header."""
    for name, (lone, deleted) in LONE_NUMBERS.items():
        directory = manifest.path(f"{FOLDER}/{name}")
        os.makedirs(directory)
        master, data, _ = series_files._write_series(directory, name, dict(per_file=4, nimages=12), rng)
        warnings = ""
        for number, kept in sorted(lone.items()):
            file_name = f"{name}_data_{number:06d}.h5"
            with h5py.File(os.path.join(directory, file_name), "a") as f:
                del f["/entry/data/data"].attrs["image_nr_high" if kept == "image_nr_low" else "image_nr_low"]
            warnings += lone_number_line(file_name, number, kept)
        removed = {}
        if deleted:
            removed[deleted] = f"{name}_data_{deleted:06d}.h5"
            os.remove(os.path.join(directory, removed[deleted]))
        relative = os.path.relpath(master, manifest.out)
        with h5py.File(master, "r") as f:
            present = {n: (len(part), part.dtype.itemsize) for n, part in data.items() if n not in removed}
            head = reference.header(f, present)
        head.stderr += warnings
        reference.add_series(manifest, name, relative, head,
                             lambda number: reference.frame(head, number, data.get, removed), FOLDER)
        manifest.add("vdsthreads", name)


def _nxmx_mask(manifest, directory, rng):
    """An NXmx master whose mask holds every single bit and a few of them
    together: bit 0 is -1, any other of the lower 16 -2, the upper 16 alone
    counted."""
    name = "vds_nxmx_mask"
    mask = np.zeros((HEIGHT, WIDTH), dtype="u4")
    values = [1 << bit for bit in range(32)] + [0x101, 0x80000100, 0x80000001, 0xFFFF0000, 0x10040, 0xFFFFFFFF]
    flat = mask.reshape(-1)
    flat[rng.choice(flat.size, size=2 * len(values), replace=False)] = values * 2
    frames = series_files._pixels(rng, "u4", 3, HEIGHT, WIDTH)
    _data_file(os.path.join(directory, f"{name}_data.h5"), {DATA_PATH: frames})
    layout = h5py.VirtualLayout(shape=frames.shape, dtype="u4")
    layout[:] = h5py.VirtualSource(f"{name}_data.h5", DATA_PATH, shape=frames.shape)
    master = os.path.join(directory, f"{name}_master.h5")
    _master(master, mask, lambda f, data: data.create_virtual_dataset("data", layout, fillvalue=0))
    _record(manifest, name, master)
    with h5py.File(master, "r") as f:
        mapped = reference.header(f, {}).mapped_mask
    for value in values:
        want = -1 if value & 1 else (-2 if value & 0xFFFE else 0)
        if not np.all(mapped[mask == value] == want):
            raise AssertionError(f"{master}: mask value {value:#x} not mapped to {want}")


def _record_frames(manifest, name, master, refused):
    """The series and frame facts of a master some of whose frames h5py reads
    as the fill value where the plug-in refuses them: `refused` maps those
    frame numbers to their lines (before "CANNOT OPEN FRAME n")."""
    relative = os.path.relpath(master, manifest.out)
    with h5py.File(master, "r") as f:
        frames = f[DATA_PATH][...]
        head = reference.header(f, {})
    def outcome(number):
        if number in refused:
            return -2, None, refused[number] + f"TAMRIX ERROR: CANNOT OPEN FRAME {number}\n"
        return reference.frame(head, number, lambda _: frames)

    reference.add_series(manifest, name, relative, head, outcome, FOLDER)
    manifest.add("vdsthreads", name)
    return frames, head


def _modules(manifest, directory, rng):
    """Frames tiled from two module files with rows between the modules that
    no mapping covers: they read as the fill value (7; 0 where the dataset
    has none), then the mask applies. With one module file gone every frame
    fails, naming it."""
    frames = 3
    top, gap = 10, 4
    bottom = HEIGHT - top - gap
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    for name, fill, gone in (("vds_modules", 7, False), ("vds_modules_default_fill", None, False),
                             ("vds_modules_missing", 7, True)):
        upper = series_files._pixels(rng, "u2", frames, top, WIDTH)
        lower = series_files._pixels(rng, "u2", frames, bottom, WIDTH)
        _data_file(os.path.join(directory, f"{name}_top.h5"), {DATA_PATH: upper})
        _data_file(os.path.join(directory, f"{name}_bottom.h5"), {DATA_PATH: lower})
        layout = h5py.VirtualLayout(shape=(frames, HEIGHT, WIDTH), dtype="u2")
        layout[:, :top, :] = h5py.VirtualSource(f"{name}_top.h5", DATA_PATH, shape=upper.shape)
        layout[:, top + gap:, :] = h5py.VirtualSource(f"{name}_bottom.h5", DATA_PATH, shape=lower.shape)
        master = os.path.join(directory, f"{name}_master.h5")
        _master(master, mask, lambda f, data: data.create_virtual_dataset("data", layout, fillvalue=fill))
        refused = {}
        if gone:
            os.remove(os.path.join(directory, f"{name}_bottom.h5"))
            refused = {n: nexus_files.missing_source_line(f"{name}_bottom.h5") for n in range(1, frames + 1)}
        read, _ = _record_frames(manifest, name, master, refused)
        if not gone and not np.all(read[:, top:top + gap, :] == (fill or 0)):
            raise AssertionError(f"{master}: the rows between the modules do not read as the fill value")


def _unlimited_space(k, stride, held):
    """Virtual or source selection, unlimited along the frames: frames k,
    k + stride, ... of a dataspace of `held` frames, unlimited."""
    space = h5py.h5s.create_simple((held, HEIGHT, WIDTH), (nexus_files.UNLIMITED, HEIGHT, WIDTH))
    space.select_hyperslab((k, 0, 0), (nexus_files.UNLIMITED, 1, 1), stride=(stride, 1, 1), block=(1, HEIGHT, WIDTH))
    return space


def _unlimited(manifest, directory, rng):
    """Even frames from every frame of file a (4 frames), odd ones from file
    b (2), each an unlimited selection over an unlimited source: the extent
    is 7 frames, as libhdf5 takes it from the sources' extents; frame 6
    (b's third, not written yet) is refused as a live series' frame is, and
    served once b has grown (the grown file beside it, vdsgrown)."""
    name = "vds_unlimited"
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    a = series_files._pixels(rng, "u2", 4, HEIGHT, WIDTH)
    b = series_files._pixels(rng, "u2", 4, HEIGHT, WIDTH)
    for key, frames in (("a", a), ("b", b[:2])):
        with h5py.File(os.path.join(directory, f"{name}_{key}.h5"), "w") as f:
            f.create_dataset(DATA_PATH, data=frames, chunks=(1, HEIGHT, WIDTH), maxshape=(None, HEIGHT, WIDTH))
    with h5py.File(os.path.join(directory, f"{name}_b.grown"), "w") as f:
        f.create_dataset(DATA_PATH, data=b, chunks=(1, HEIGHT, WIDTH), maxshape=(None, HEIGHT, WIDTH))

    def create(f, data):
        dcpl = h5py.h5p.create(h5py.h5p.DATASET_CREATE)
        dcpl.set_fill_value(np.array(9, "u2"))
        for k, key in enumerate("ab"):
            dcpl.set_virtual(_unlimited_space(k, 2, 0), f"{name}_{key}.h5".encode(), DATA_PATH.encode(),
                             _unlimited_space(0, 1, 0))
        h5py.h5d.create(data.id, b"data", h5py.h5t.py_create(np.dtype("u2")),
                        h5py.h5s.create_simple((0, HEIGHT, WIDTH), (nexus_files.UNLIMITED, HEIGHT, WIDTH)), dcpl=dcpl)

    master = os.path.join(directory, f"{name}_master.h5")
    _master(master, mask, create)
    read, head = _record_frames(manifest, name, master, {6: ""})
    if read.shape[0] != 7 or not np.array_equal(read[0::2], a) or not np.array_equal(read[1:5:2], b[:2]):
        raise AssertionError(f"{master}: h5py reads {read.shape[0]} frames, not a's and b's interleaved")
    grown = reference.convert_frame(b[2], head.mapped_mask)
    manifest.add("vdsgrown", name, f"{name}_b.h5", f"{name}_b.grown", 6,
                 manifest.write_bin(f"bins/{FOLDER}/{name}.grown6.bin", grown.tobytes()))


def _oversized(manifest, directory, rng):
    """A limited virtual selection larger than the virtual dataset's extent
    (frames 0-6 of a dataset of 5; rows 0-24 of 24 rows), stored byte for byte
    in place of the one h5py wrote: libhdf5 refuses to open the dataset."""
    name = "vds_oversized"
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    frames = series_files._pixels(rng, "u4", 7, HEIGHT + 1, WIDTH)
    _data_file(os.path.join(directory, f"{name}_data.h5"), {DATA_PATH: frames})
    for suffix, last in (("frames", (6, HEIGHT - 1, WIDTH - 1)), ("rows", (4, HEIGHT, WIDTH - 1))):
        layout = h5py.VirtualLayout(shape=(5, HEIGHT, WIDTH), dtype="u4")
        layout[0:5] = h5py.VirtualSource(f"{name}_data.h5", DATA_PATH, shape=frames.shape)[0:5, :HEIGHT, :]
        master = os.path.join(directory, f"{name}_{suffix}_master.h5")
        _master(master, mask, lambda f, data: data.create_virtual_dataset("data", layout, fillvalue=0))
        (file_name, dataset, _, _), = vds_encodings.read_mappings(master)
        box = ("blocks", [(0, 0, 0) + last])
        vds_encodings.write_mappings(master, [(file_name, dataset, vds_encodings.encode_selection(box, "v1"),
                                               vds_encodings.encode_selection(box, "v1"))])
        _refused(manifest, f"{name}_{suffix}", master, "past the dataset's extent")


# Virtual datasets over sources of other numeric types: name: (the virtual
# dataset's type, the types of its two source files of 2 frames each).
TYPED = {
    "vds_u4_over_u2": ("<u4", ("<u2", "<u2")),
    "vds_u4_over_be_u2_u4": ("<u4", (">u2", ">u4")),
    "vds_i8_over_u2_u4": ("<i8", ("<u2", "<u4")),
    "vds_be_u2_over_u4_i4": (">u2", ("<u4", "<i4")),
    "vds_u2_over_f4_f8": ("<u2", ("<f4", ">f8")),
    "vds_i4_over_f4_f2": ("<i4", ("<f4", "<f2")),
    "vds_u4_over_f8_i8": ("<u4", ("<f8", "<i8")),
    "vds_f4_over_u4_f8": ("<f4", ("<u4", "<f8")),
    "vds_u1_over_i2_u8": ("|u1", ("<i2", "<u8")),
}


def _typed_frames(rng, dtype):
    """Two frames of counts in `dtype`, with the values at the edges of the
    conversions sprinkled in: the type's extremes, and of floats NaN,
    infinities, fractions, negatives and powers of 2 at integer bounds."""
    dtype = np.dtype(dtype)
    frames = rng.integers(0, 1000, size=(2, HEIGHT, WIDTH)).astype(dtype)
    if dtype.kind == "f":
        specials = [np.nan, np.inf, -np.inf, -1.5, -0.5, 0.5, 1.5, 2.5, 254.9, 255.5, 65535.5, 65536.0,
                    70000.7, 2.0 ** 31, 2.0 ** 31 - 128, 2.0 ** 32, 2.0 ** 63, 2.0 ** 64, 1e20, -1e20, -2.0 ** 31]
        if dtype.itemsize == 2:
            specials = [v for v in specials if not np.isfinite(v) or abs(v) < 65504]
    else:
        info = np.iinfo(dtype)
        specials = [info.max, info.min, info.max - 1, 255, 256, 65535, 65536, 2 ** 31, 2 ** 32 - 1]
        specials = [v for v in specials if info.min <= v <= info.max]
    flat = frames.reshape(-1)
    with np.errstate(invalid="ignore", over="ignore"):
        flat[rng.choice(flat.size, size=2 * len(specials), replace=False)] = np.array(specials * 2).astype(dtype)
    return frames


def _typed(manifest, directory, rng):
    """Each virtual dataset of TYPED over its two sources of other types: the
    frames are what libhdf5 reads through it (converted to its type), then
    the plug-in's rules of that type."""
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    for name, (virtual, sources) in TYPED.items():
        layout = h5py.VirtualLayout(shape=(4, HEIGHT, WIDTH), dtype=virtual)
        for k, dtype in enumerate(sources):
            frames = _typed_frames(rng, dtype)
            file_name = f"{name}_{k}.h5"
            _data_file(os.path.join(directory, file_name), {DATA_PATH: frames})
            layout[2 * k:2 * k + 2] = h5py.VirtualSource(file_name, DATA_PATH, shape=frames.shape, dtype=frames.dtype)
        master = os.path.join(directory, f"{name}_master.h5")
        _master(master, mask, lambda f, data: data.create_virtual_dataset("data", layout, fillvalue=0))
        with h5py.File(master, "r") as f:
            if f[DATA_PATH].dtype != np.dtype(virtual):
                raise AssertionError(f"{master}: virtual dataset of {f[DATA_PATH].dtype}, not {virtual}")
        _record(manifest, name, master)


def write(manifest):
    rng = np.random.default_rng(27027)
    os.makedirs(manifest.path(FOLDER))
    written = 0
    for variant in (_percent, _nxmx_mask, _modules, _unlimited, _oversized, _typed):
        name = variant.__name__.lstrip("_")
        directory = manifest.path(f"{FOLDER}/vds_{name}")
        os.makedirs(directory)
        variant(manifest, directory, rng)
        written += 1
    _lone_numbers(manifest, rng)
    written += len(LONE_NUMBERS)
    return {"vds read variants": written}
