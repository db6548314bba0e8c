"""Series whose frames, pixel masks and header values are stored in every
number type the plug-in reads by value: integers of 1, 2, 4 and 8 bytes,
signed or not, and floats of 2, 4 and 8 bytes, little- and big-endian; masks
of big-endian, float and bool type; image and trigger counts and pixel sizes
of integer and float types.

The series are written by series_files' writer; the data files are then
rewritten with frames of the series' pixel type (the table's edge values
sprinkled in: all ones, 2^31 - 1, 2^31, -1, NaN, infinities, -0, halves,
subnormals, ...), and the pixel mask replaced where its type is one the
writer does not make. The expected header and frames come from reference.py,
recorded by series_files' recorder under the kinds "typedseries" and
"typedframe" (fields as in "series" and "frame"; reference frames in
bins/series/)."""
import os

import h5py
import hdf5plugin
import numpy as np

import series_files
from manifest import PrefixedKinds

FOLDER = "typed"
BSHUF = dict(hdf5plugin.Bitshuffle(cname="lz4"))
LZ4 = dict(hdf5plugin.LZ4())
RAW = {}

PIXEL_TYPES = ["u1", "i1", "<u2", ">u2", "<i2", ">i2", "<u4", ">u4", "<i4", ">i4", "<u8", ">u8", "<i8", ">i8",
               "<f2", ">f2", "<f4", ">f4", "<f8", ">f8"]
COMPRESSIONS = [RAW, BSHUF, LZ4]

SMALL = dict(width=20, height=14, nimages=6, per_file=4)


def _name(dtype):
    dtype = np.dtype(dtype)
    order = "be" if dtype.byteorder == ">" else "le"
    return f"{dtype.kind}{dtype.itemsize}" + (order if dtype.itemsize > 1 else "")


# name: (options over series_files.BASE, pixel type of the data files or None
# for the writer's own frames, mask or None for the writer's own). A mask:
# (dtype, values from the writer's u2 mask -> stored values).
SERIES = {}
for _i, _pixel in enumerate(PIXEL_TYPES):
    SERIES[f"typed_frames_{_name(_pixel)}"] = (dict(SMALL, compression=COMPRESSIONS[_i % 3]), _pixel, None)
# Frames in files of the earliest format (version-1 B-trees over the chunks).
SERIES["typed_frames_old_i2be"] = (dict(SMALL, style="old", compression=RAW), ">i2", None)
SERIES["typed_frames_old_f8le"] = (dict(SMALL, style="old", compression=BSHUF), "<f8", None)
# The series read by value in the header: counts and pixel sizes, stored over
# the writer's own datasets (HEADER_VALUES).
SERIES.update({name: (dict(SMALL, **counts), None, None) for name, counts in {
    "typed_ntrigger_f8": dict(nimages=3), "typed_ntrigger_u2be": dict(nimages=3)}.items()})
SERIES.update({name: (dict(SMALL), None, None) for name in [
    "typed_nimages_f8", "typed_nimages_f4", "typed_nimages_u4be", "typed_nimages_i8be", "typed_nimages_f2",
    "typed_nimages_f8_fraction", "typed_nimages_f4_negative", "typed_nimages_f8_zero", "typed_nimages_f8_nan",
    "typed_nimages_i2be_negative", "typed_ntrigger_f4_fraction", "typed_pixel_size_u4", "typed_pixel_size_i8",
    "typed_pixel_size_f4be", "typed_pixel_size_f8be", "typed_pixel_size_f2", "typed_pixel_size_u1_i2be",
    "typed_pixel_size_bool"]})
NIMAGES = "nimages"
NTRIGGER = "ntrigger"
X, Y = "x_pixel_size", "y_pixel_size"
HEADER_VALUES = {
    "typed_nimages_f8": {NIMAGES: ("f8", 6.0)},
    "typed_nimages_f4": {NIMAGES: ("f4", 6.0)},
    "typed_nimages_u4be": {NIMAGES: (">u4", 6)},
    "typed_nimages_i8be": {NIMAGES: (">i8", 6)},
    "typed_nimages_f2": {NIMAGES: ("f2", 6.0)},
    "typed_nimages_f8_fraction": {NIMAGES: ("f8", 6.5)},
    "typed_nimages_f4_negative": {NIMAGES: ("f4", -6.0)},
    "typed_nimages_f8_zero": {NIMAGES: ("f8", 0.0)},
    "typed_nimages_f8_nan": {NIMAGES: ("f8", float("nan"))},
    "typed_nimages_i2be_negative": {NIMAGES: (">i2", -6)},
    "typed_ntrigger_f8": {NTRIGGER: ("f8", 2.0)},
    "typed_ntrigger_u2be": {NTRIGGER: (">u2", 2)},
    "typed_ntrigger_f4_fraction": {NTRIGGER: ("f4", 1.5)},
    "typed_pixel_size_u4": {X: ("u4", 75), Y: ("u4", 172)},
    "typed_pixel_size_i8": {X: ("i8", -75), Y: ("i8", 2 ** 40)},
    "typed_pixel_size_f4be": {X: (">f4", 7.5e-05), Y: (">f4", 1.72e-4)},
    "typed_pixel_size_f8be": {X: (">f8", 7.5e-05), Y: (">f8", 1.72e-4)},
    "typed_pixel_size_f2": {X: ("f2", 0.5), Y: (">f2", 65504.0)},
    "typed_pixel_size_u1_i2be": {X: ("u1", 200), Y: (">i2", -300)},
    "typed_pixel_size_bool": {X: ("?", True)},
}
SERIES.update({
    # Masks read by value.
    "typed_mask_u2be": (dict(SMALL, mask=">u2"), None, None),
    "typed_mask_u4be": (dict(SMALL, mask=">u4"), None, None),
    "typed_mask_i8be": (dict(SMALL, mask=">i8"), None, None),
    "typed_mask_u8be": (dict(SMALL, mask=">u8"), None, None),
    "typed_mask_i4be_negative": (dict(SMALL, mask=">i4", mask_special=-1), None, None),
    "typed_mask_u8be_2pow32": (dict(SMALL, mask=">u8", mask_special=2 ** 32), None, None),
    "typed_mask_f4": (dict(SMALL), None, ("<f4", lambda m: m)),
    "typed_mask_f8be": (dict(SMALL), None, (">f8", lambda m: m)),
    "typed_mask_f2": (dict(SMALL), None, ("<f2", lambda m: np.where(m > 2048, 2048, m))),
    "typed_mask_f4_negative_zero": (dict(SMALL), None, ("<f4", lambda m: np.where(m == 0, -0.0, m))),
    "typed_mask_f4_fraction": (dict(SMALL), None, ("<f4", lambda m: np.where(m == 2, 2.5, m))),
    "typed_mask_f4_negative": (dict(SMALL), None, ("<f4", lambda m: np.where(m == 2, -2.0, m))),
    "typed_mask_f8_nan": (dict(SMALL), None, ("<f8", lambda m: np.where(m == 2, np.nan, m))),
    "typed_mask_f8_2pow32": (dict(SMALL), None, ("<f8", lambda m: np.where(m == 2, 2.0 ** 32, m))),
    "typed_mask_f8_subnormal": (dict(SMALL), None, ("<f8", lambda m: _with_bits(m, "<f8", 0x1))),
    "typed_mask_f4_negative_subnormal": (dict(SMALL), None, (">f4", lambda m: _with_bits(m, ">f4", 0x80000001))),
    "typed_mask_bool": (dict(SMALL), None, ("?", lambda m: m != 0)),
    # Frames and mask of one type, the frames all in the master file.
    "typed_all_in_master_f4be": (dict(SMALL, data="master", mask=">u2"), ">f4", None),
})


def _with_bits(mask, dtype, bits):
    """The mask as floats, its values 2 replaced by the float of these bits.
    Set through the bits: the process runs with subnormal numbers flushed to
    zero (a library hdf5plugin loads sets it), which arithmetic and
    conversions would apply."""
    values = mask.astype(dtype)
    values.view(values.dtype.str.replace("f", "u"))[mask == 2] = bits
    return values


def _special_values(dtype):
    """Edge values of the conversion table that a frame of `dtype` can hold."""
    dtype = np.dtype(dtype)
    if dtype.kind in "ui":
        info = np.iinfo(dtype)
        candidates = [info.max, info.max - 1, info.min, 0, 1, -1, -2, 2 ** 31 - 1, 2 ** 31, 2 ** 31 + 1,
                      -2 ** 31, -2 ** 31 - 1, 2 ** 32 - 1, 2 ** 32, 2 ** 40 + 3, 2 ** 63]
        return np.array([v for v in candidates if info.min <= v <= info.max], dtype=dtype)
    info = np.finfo(dtype)
    candidates = [np.nan, -np.nan, np.inf, -np.inf, -0.0, 0.0, 0.5, 1.5, 2.5, 3.5, -2.5, -0.5, -1.0,
                  0.49999997, 0.4999999999999999, 1e10, -1e10, float(info.max), float(info.tiny),
                  65504.0, 65519.0,
                  2.0 ** 31 - 128, 2.0 ** 31 - 1, 2.0 ** 31 - 0.5, 2.0 ** 31 - 0.5000001, 2.0 ** 31, 2.0 ** 32,
                  4095.5, 4096.5, 2047.5, 1024.75]
    with np.errstate(over="ignore"):
        values = np.array(candidates, dtype=np.float64).astype(dtype)
    # Subnormal numbers set through their bits (see _with_bits): the smallest
    # and largest, both signs.
    size = dtype.itemsize
    sign, mantissa = 1 << (8 * size - 1), (1 << info.nmant) - 1
    unsigned = dtype.str.replace("f", "u")
    subnormals = np.array([1, mantissa, sign | 1, sign | mantissa], dtype=unsigned).view(dtype)
    return np.concatenate([values, subnormals])


def _frames(rng, dtype, count, height, width):
    """Photon counts with the table's edge values sprinkled in."""
    dtype = np.dtype(dtype)
    frames = rng.poisson(4.0, (count, height, width)).astype(np.float64)
    if dtype.kind == "f":
        frames += rng.choice([0.0, 0.25, 0.5, 0.75], size=frames.shape)
    frames = frames.astype(dtype)
    flat = frames.reshape(count, -1)
    specials = _special_values(dtype)
    for f in range(count):
        positions = rng.choice(flat.shape[1], size=len(specials), replace=False)
        flat[f, positions] = specials
    return frames


def _rewrite_data(path, libver, frames, start, compression, in_master):
    with h5py.File(path, "r+" if in_master else "w", libver=libver) as f:
        if in_master:
            del f["entry/data/data"]
        group = f.require_group("entry/data")
        dset = group.create_dataset("data", data=frames, chunks=(1,) + frames.shape[1:], **compression)
        if not in_master:
            dset.attrs["image_nr_low"] = np.int32(start + 1)
            dset.attrs["image_nr_high"] = np.int32(start + frames.shape[0])
    with h5py.File(path, "r") as f:
        back = f["entry/data/data"]
        if back.dtype != frames.dtype or back[...].tobytes() != frames.tobytes():
            raise AssertionError(f"{path}: frames read back differ")


def _replace_mask(master, dtype, values_of):
    with h5py.File(master, "r+") as f:
        path = "entry/instrument/detector/detectorSpecific/pixel_mask"
        mask = f[path][()]
        del f[path]
        f.create_dataset(path, data=np.asarray(values_of(mask)).astype(dtype))
    with h5py.File(master, "r") as f:
        if f[path].dtype != np.dtype(dtype):
            raise AssertionError(f"{master}: mask stored as {f[path].dtype}, meant {dtype}")


def _replace_header_values(master, values):
    with h5py.File(master, "r+") as f:
        for name, (dtype, value) in values.items():
            group = f["entry/instrument/detector" + ("" if name in (X, Y) else "/detectorSpecific")]
            if name in group:
                del group[name]
            group.create_dataset(name, data=np.array(value, dtype=dtype))


def write(manifest):
    rng = np.random.default_rng(130613)
    kinds = PrefixedKinds(manifest, "typed")
    for name, (options, pixel, mask) in SERIES.items():
        directory = manifest.path(f"{FOLDER}/{name}")
        os.makedirs(directory)
        if mask:
            options = dict(options, mask="u2")
        master, data, o = series_files._write_series(directory, name, options, rng)
        libver = "latest" if o["style"] == "new" else "earliest"
        if pixel:
            for number, frames in list(data.items()):
                typed = _frames(rng, pixel, *frames.shape)
                in_master = number == 0
                path = master if in_master else os.path.join(directory, f"{name}_data_{number:06d}.h5")
                _rewrite_data(path, libver, typed, (number - 1) * o["per_file"], o["compression"], in_master)
                data[number] = typed
        if mask:
            _replace_mask(master, *mask)
        if name in HEADER_VALUES:
            _replace_header_values(master, HEADER_VALUES[name])
        series_files._record(kinds, name, master, data, o)
    return {"typed series": len(SERIES)}
