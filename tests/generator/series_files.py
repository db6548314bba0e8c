"""Image series as a photon-counting detector's file writer stores them: a master
file with the header datasets and a pixel mask, and data files of N frames each
reached through external links /entry/data/data_000001, data_000002, ...

Each variant of the table below changes a few properties of a base series; the
expected header and frames come from reference.py."""
import contextlib
import ctypes
import os

import h5py
import hdf5plugin
import numpy as np

import reference
import symbol_tables
from manifest import escape

BSHUF = dict(hdf5plugin.Bitshuffle(cname="lz4"))
LZ4 = dict(hdf5plugin.LZ4())

BASE = dict(
    style="new", width=32, height=24, pixel="u4", compression=BSHUF, per_file=8, nimages=20,
    ntrigger=("u8", 1), mask="u4", x_pixel_size=("f4", 7.5e-05), y_pixel_size=("f4", 7.5e-05),
    data="files", mask_special=None, per_chunk=1, second_pixel=None, delete=None, mask_chunked=False,
    refused_frames=None, header_stderr_free=False, extra_frames=(), mask_chunks=None, mask_shape=None,
    header_refused=None, frame_line=None, mask_maxshape=None, master_file=None, data_file=None)

# What the plug-in answers for cases it must refuse with its own wording.
MASK_LINE = (-4, "TAMRIX ERROR: CANNOT READ PIXEL MASK FROM {MASTER}\n")
SZIP_LINE = "TAMRIX ERROR: READING A FRAME: filter 4 (szip) not supported\n"


# name: changes to BASE. Frame numbers checked: every frame of the series, the
# first beyond it, the first in the data file after the last, and extra_frames.
VARIANTS = {
    "old_u4_bshuf": dict(style="old", extra_frames=(0, -3)),
    "new_u4_bshuf": dict(extra_frames=(0, -3)),
    "old_u2_lz4": dict(style="old", pixel="u2", compression=LZ4),
    "new_u2_lz4": dict(pixel="u2", compression=LZ4),
    "old_u1_bshuf": dict(style="old", pixel="u1"),
    "new_u1_lz4": dict(pixel="u1", compression=LZ4),
    "new_mask_u1": dict(mask="u1"),
    "new_mask_u2": dict(mask="u2", pixel="u2"),
    "new_mask_u8": dict(mask="u8"),
    "old_mask_u8": dict(style="old", mask="u8"),
    "new_mask_i1": dict(mask="i1"),
    "new_mask_i2": dict(mask="i2"),
    "old_mask_i2": dict(style="old", mask="i2"),
    "new_mask_i4": dict(mask="i4"),
    "new_mask_i8": dict(mask="i8"),
    "old_mask_chunked": dict(style="old", mask_chunked=True),
    "new_mask_i2_negative": dict(mask="i2", mask_special=-1),
    "old_mask_i2_negative": dict(style="old", mask="i2", mask_special=-1),
    "new_mask_u8_2pow32": dict(mask="u8", mask_special=2 ** 32),
    "new_mask_i8_negative": dict(mask="i8", mask_special=-1),
    "new_mask_missing": dict(mask=None),
    "old_all_in_master": dict(style="old", data="master"),
    "new_all_in_master": dict(data="master", pixel="u2"),
    "old_no_data": dict(style="old", data="none"),
    "new_no_data": dict(data="none"),
    "old_no_ntrigger": dict(style="old", ntrigger=None),
    "new_no_ntrigger": dict(ntrigger=None),
    "new_ntrigger_2": dict(nimages=10, ntrigger=("u8", 2)),
    "old_ntrigger_2_i4": dict(style="old", nimages=6, ntrigger=("i4", 2), per_file=5),
    "new_ntrigger_0": dict(ntrigger=("u4", 0)),
    "new_pixel_size_f8": dict(x_pixel_size=("f8", 1.72e-4), y_pixel_size=("f8", 1.5e-4)),
    "old_x_pixel_size_missing": dict(style="old", x_pixel_size=None),
    "new_y_pixel_size_missing": dict(y_pixel_size=None),
    "new_pixel_size_i2": dict(x_pixel_size=("i2", 75)),
    "new_nimages_0": dict(nimages=("u8", 0)),
    "old_nimages_negative": dict(style="old", nimages=("i4", -5)),
    "new_nimages_missing": dict(nimages=None),
    "old_deleted_file": dict(style="old", delete=2),
    "new_deleted_file": dict(delete=2),
    "old_many_files": dict(style="old", per_file=2, nimages=23),
    # A new-style data file of one frame has a single chunk, indexed as such
    # (not as an array or B-tree); this series' last file holds two frames.
    "new_many_files": dict(per_file=2, nimages=24),
    "new_last_file_full": dict(nimages=16),
    # More data files than a process may hold open at a low descriptor limit.
    "new_1500_files": dict(per_file=1, nimages=1500, width=16, height=12),
    # Several frames in each chunk.
    "new_frames_per_chunk_2": dict(per_chunk=2),
    "old_frames_per_chunk_2": dict(style="old", per_chunk=2),
    # Chunks of 4 frames; the last file's second chunk holds two.
    "new_frames_per_chunk_4": dict(per_chunk=4, nimages=22),
    "new_frames_per_chunk_4_deflate": dict(per_chunk=4, nimages=22, compression=dict(compression="gzip")),
    "new_frames_per_chunk_16": dict(per_chunk=16, per_file=16, nimages=48),
    "old_frames_per_chunk_16_deflate": dict(style="old", per_chunk=16, per_file=16, nimages=48,
                                            compression=dict(compression="gzip", shuffle=True)),
    # Stored in ways the plug-in refuses; the wording of the lines is free.
    "new_second_file_wider": dict(pixel="u2", second_pixel="u4", header_stderr_free=True),
    "new_mask_1d": dict(mask_special="1d"),
    "new_pixels_8_bytes": dict(pixel="u8"),
    # Masks stored in chunks of any shape are read from every chunk; unusable
    # masks are refused.
    "old_mask_chunks_8x12": dict(style="old", mask_chunks=(8, 12)),
    "new_mask_chunks_rows": dict(mask_chunks=(1, 32)),
    "new_mask_chunks_8x12": dict(mask_chunks=(8, 12)),
    "old_mask_chunk_larger": dict(style="old", mask_chunks=(32, 64), mask_maxshape=(None, None)),
    "new_mask_one_chunk_unlimited": dict(mask_chunks=(24, 32), mask_maxshape=(None, None)),
    "new_mask_one_chunk_fixed": dict(mask_chunks=(24, 32)),
    "new_mask_no_rows": dict(mask_shape=(0, 32), header_refused=MASK_LINE),
    "old_mask_too_large": dict(style="old", mask="u1", mask_shape=(70000, 70000), mask_chunks=(1000, 1000),
                               header_refused=MASK_LINE),
    # A value stored as an array of two is refused like a value of the wrong type.
    "new_pixel_size_array": dict(x_pixel_size=("f4", [7.5e-05, 7.5e-05]),
                                 header_refused=(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE\n")),
    "new_nimages_array": dict(nimages=("u4", [10, 10]),
                              header_refused=(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_IMAGES\n")),
    # Frame counts past what a 32-bit integer holds.
    "new_frame_count_past_32_bits": dict(nimages=("u8", 3000000000), header_refused=(-4, None)),
    "old_frame_count_product_past_32_bits": dict(style="old", nimages=("u4", 100000), ntrigger=("u8", 30000),
                                                 header_refused=(-4, None)),
    # An error of the reader becomes a flag and one line.
    "new_szip_frames": dict(compression=dict(compression="szip"), refused_frames=-2, frame_line=SZIP_LINE),
    # Frames through a pipeline of libhdf5's own filters.
    "new_deflate_frames": dict(compression=dict(compression="gzip")),
    "old_shuffle_deflate_frames": dict(style="old", pixel="u2", compression=dict(compression="gzip", shuffle=True)),
    # 32-bit frames through shuffle and deflate, one per chunk, of several
    # blocks of the un-transpose and a mask of few runs: the pixels stored
    # saturated by the shuffle filter itself.
    "new_u4_shuffle_deflate_frames": dict(width=256, height=200, nimages=6, per_file=4,
                                          compression=dict(compression="gzip", shuffle=True)),
    "old_i4_shuffle_deflate_frames": dict(style="old", pixel="i4", width=250, height=201, nimages=5,
                                          per_file=3, compression=dict(compression="gzip", shuffle=True)),
}

# Mask values by the bits they carry: gap/bad pixel (bit 0), other flags (bits 1-4), higher bits.
MASK_VALUES = [1, 2, 4, 8, 16, 32, 3, 0x1E, 0x40, 0x41, 0x7F, 0x80, 0x81, 0xFE, 0x100, 0x102,
               0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF]

DETECTOR_DATASETS = [("beam_center_x", "f4", 16.5), ("beam_center_y", "f4", 12.25), ("count_time", "f8", 0.1),
                     ("frame_time", "f8", 0.1), ("sensor_thickness", "f4", 4.5e-4), ("bit_depth_readout", "u4", 32)]
SPECIFIC_SIBLINGS = ["auto_summation", "calibration_type", "compression", "countrate_correction_applied",
                     "data_collection_date", "detector_readout_period", "element", "frame_count_time",
                     "module_bandwidth", "nframes_sum", "number_of_excluded_pixels", "photon_energy",
                     "roi_mode", "software_version", "summation_nimages", "test_mode", "threshold_energy",
                     "trigger_mode", "x_pixels_in_detector", "y_pixels_in_detector"]


def _mask(rng, dtype, height, width, special):
    """A pixel mask with module gaps (bit 0) and single pixels with other bits."""
    dtype = np.dtype(dtype)
    info = np.iinfo(dtype)
    mask = np.zeros((height, width), dtype=np.int64)
    mask[height // 2 - 1:height // 2 + 1, :] = 1  # horizontal module gap
    mask[:, width // 3] = 1  # vertical module gap
    values = [v for v in MASK_VALUES if v <= info.max]
    flat = mask.reshape(-1)
    positions = rng.choice(flat.size, size=4 * len(values), replace=False)
    for i, position in enumerate(positions):
        flat[position] = values[i % len(values)]
    if special is not None and special != "1d":
        flat[positions[0]] = special
    if dtype.itemsize == 8 and dtype.kind == "u":
        return mask.astype(np.uint64)
    return mask.astype(dtype)


def _pixels(rng, dtype, count, height, width):
    """Photon counts with saturated and all-ones values sprinkled in."""
    dtype = np.dtype(dtype)
    frames = rng.poisson(4.0, (count, height, width)).astype(np.uint64)
    top = np.iinfo(dtype).max
    specials = [top, top - 1, 0]
    if dtype.itemsize == 4:
        specials += [2 ** 31, 2 ** 31 - 1, 2 ** 31 + 5]
    if dtype.itemsize == 8:
        specials += [2 ** 32, 2 ** 40 + 3]
    flat = frames.reshape(count, -1)
    for f in range(count):
        for value in specials:
            flat[f, rng.integers(0, flat.shape[1], 3)] = value
    return frames.astype(dtype)


def _scalar(group, name, setting):
    if setting is None:
        return
    dtype, value = setting
    group.create_dataset(name, data=np.array(value, dtype=dtype))


@contextlib.contextmanager
def written_as(path, way):
    """The file at `path` opened for writing the way `way` says: a dict of
    h5py.File keywords ("file"), the track_order that every group created in
    it gets ("track_order"; without it h5py's default, none), keywords for
    creating /entry/data alone ("data_group"), and "superblock1" for a file
    with a version-1 superblock ("file" is then not used)."""
    config = h5py.get_config()
    kept = config.track_order
    # Set for every file, also one written while another is open.
    config.track_order = bool(way.get("track_order"))
    try:
        if way.get("superblock1"):
            opened = h5py.File(h5py.h5f.create(path.encode(), h5py.h5f.ACC_TRUNC, fcpl=_superblock1(way)))
        else:
            opened = h5py.File(path, "w", **way["file"])
        with opened as f:
            yield f
    finally:
        config.track_order = kept


def _superblock1(way):
    """File creation properties that need a version-1 superblock (a chunk
    B-tree K other than 32), the root group tracking link creation order
    where the way's groups do."""
    import layout_files  # it imports this module
    fcpl = h5py.h5p.create(h5py.h5p.FILE_CREATE)
    if ctypes.CDLL(layout_files._loaded_hdf5()).H5Pset_istore_k(ctypes.c_int64(fcpl.id), ctypes.c_uint(64)) < 0:
        raise AssertionError("H5Pset_istore_k failed")
    if way.get("track_order"):
        fcpl.set_link_creation_order(h5py.h5p.CRT_ORDER_TRACKED | h5py.h5p.CRT_ORDER_INDEXED)
    return fcpl


def _way(o, which):
    """How the master ("master_file") or the data files ("data_file") are
    written: as the variant says, else by its style's libver."""
    return o[which] or dict(file=dict(libver="latest" if o["style"] == "new" else "earliest"))


def _write_data_file(path, way, frames, compression, per_chunk, first=1):
    """`way`: as written_as takes it, or a libver. `first`: the series' number
    of the file's first frame, as detector writers record it in image_nr_low
    (and the last in image_nr_high)."""
    if isinstance(way, str):
        way = dict(file=dict(libver=way))
    with written_as(path, way) as f:
        data = f.create_group("entry").create_group("data", **way.get("data_group", {}))
        dset = data.create_dataset("data", data=frames, chunks=(per_chunk,) + frames.shape[1:], **compression)
        dset.attrs["image_nr_low"] = np.int32(first)
        dset.attrs["image_nr_high"] = np.int32(first + frames.shape[0] - 1)


def _write_series(directory, name, options, rng):
    """Writes one series; returns the master path and {dataset number: frames}."""
    o = dict(BASE, **options)
    width, height = o["width"], o["height"]
    nimages = o["nimages"]
    if isinstance(nimages, int):
        nimages = ("u8", nimages)
    # A series whose counts are refused still gets frames.
    image_count = nimages[1] if nimages and isinstance(nimages[1], int) and nimages[1] > 0 else BASE["nimages"]
    trigger_count = o["ntrigger"][1] if o["ntrigger"] and o["ntrigger"][1] > 0 else 1
    total = image_count * trigger_count
    if total > 2 ** 31 - 1:  # a frame count refused for its size: a few frames
        total = BASE["nimages"]
    frames = _pixels(rng, o["pixel"], total, height, width)
    master_name = f"{name}_master.h5"
    data = {}
    with written_as(os.path.join(directory, master_name), _way(o, "master_file")) as f:
        detector = f.create_group("entry/instrument/detector")
        for dataset_name, dtype, value in DETECTOR_DATASETS:
            _scalar(detector, dataset_name, (dtype, value))
        _scalar(detector, "x_pixel_size", o["x_pixel_size"])
        _scalar(detector, "y_pixel_size", o["y_pixel_size"])
        specific = detector.create_group("detectorSpecific")
        for i, sibling in enumerate(SPECIFIC_SIBLINGS):
            _scalar(specific, sibling, ("u4", i))
        if o["mask"] and o["mask_shape"]:
            specific.create_dataset("pixel_mask", shape=o["mask_shape"], dtype=o["mask"], chunks=o["mask_chunks"])
        elif o["mask"]:
            mask = _mask(rng, o["mask"], height, width, o["mask_special"])
            if o["mask_special"] == "1d":
                mask = mask.reshape(-1)
            chunks = o["mask_chunks"] or (mask.shape if o["mask_chunked"] else None)
            specific.create_dataset("pixel_mask", data=mask, chunks=chunks, maxshape=o["mask_maxshape"])
        _scalar(specific, "nimages", nimages)
        _scalar(specific, "ntrigger", o["ntrigger"])
        # The data group last: external links turn an old-style group into one
        # with link messages.
        entry_data = f["entry"].create_group("data", **_way(o, "master_file").get("data_group", {}))
        if o["data"] == "master":
            entry_data.create_dataset("data", data=frames, chunks=(1, height, width), **o["compression"])
            data[0] = frames
        elif o["data"] == "files":
            for number, start in enumerate(range(0, total, o["per_file"]), start=1):
                part = frames[start:start + o["per_file"]]
                if number == 2 and o["second_pixel"]:
                    part = _pixels(rng, o["second_pixel"], part.shape[0], height, width)
                file_name = f"{name}_data_{number:06d}.h5"
                _write_data_file(os.path.join(directory, file_name), _way(o, "data_file"), part, o["compression"],
                                 o["per_chunk"], first=start + 1)
                entry_data[f"data_{number:06d}"] = h5py.ExternalLink(file_name, "/entry/data/data")
                data[number] = part
    master = os.path.join(directory, master_name)
    if o["style"] == "old":
        # Missing names must be reported as absent ("could not find"), which
        # needs single-leaf symbol tables in the groups looked into.
        levels = symbol_tables.check(master)
        if any(levels.get(group, 0) for group in (reference.DETECTOR, reference.SPECIFIC, "/entry/data")):
            raise AssertionError(f"{master}: a header group's symbol table has internal nodes")
    return master, data, o


def _record(manifest, name, master, data, o):
    relative = os.path.relpath(master, manifest.out)
    if o["header_refused"]:
        flag, stderr = o["header_refused"]
        manifest.add("series", name, relative, flag, "-", "-", "-", "-", "-", "-", escape(stderr))
        return
    with h5py.File(master, "r") as f:
        head = reference.header(f, {n: (frames.shape[0], frames.dtype.itemsize) for n, frames in data.items() if n})
    header_stderr = None if o["header_stderr_free"] else head.stderr
    manifest.add("series", name, relative, head.flag, *head.fields(), escape(header_stderr))
    if head.flag != 0:
        return
    deleted = {}
    if o["delete"]:
        deleted = {o["delete"]: f"{name}_data_{o['delete']:06d}.h5"}
        manifest.add("delete", name, os.path.join(os.path.dirname(relative), f"{name}_data_{o['delete']:06d}.h5"))
    total = head.frame_count
    numbers = list(range(1, total + 1)) + [total + 1] + list(o["extra_frames"])
    if not head.all_in_master:
        numbers.append(len(data) * head.frames_per_dataset + 1)
    for number in sorted(set(numbers)):
        flag, pixels, stderr = reference.frame(head, number, data.get, deleted)
        if o["refused_frames"]:
            flag, pixels, stderr = flag or o["refused_frames"], None, (o["frame_line"] if not flag else None)
        data_bin = "-"
        if pixels is not None:
            data_bin = manifest.write_bin(f"bins/series/{name}.frame{number}.bin", pixels.tobytes())
        manifest.add("frame", name, number, flag, data_bin, escape(stderr))


def write(manifest):
    rng = np.random.default_rng(7041)
    for name, options in VARIANTS.items():
        directory = manifest.path(f"series/{name}")
        os.makedirs(directory)
        master, data, o = _write_series(directory, name, options, rng)
        _record(manifest, name, master, data, o)
    return {"series variants": len(VARIANTS), "series": ", ".join(VARIANTS)}

