"""Attributes as libhdf5 stores them, and series whose data files hold
different numbers of frames, under attributes/.

Attribute files attributes/attrs_{earliest,latest}.h5: datasets with scalar
attributes of every integer size, sign and byte order, integral and
non-integral floats, strings, arrays and empty values. In the latest format
more than 8 attributes (or a value too big for the object header) go to dense
storage (attribute info message, fractal heap, name index); in the earliest
format every attribute is a message of the version-1 object header, spread
over continuation blocks.

Facts:
  attribute   FILE PATH NAME VALUE   VALUE: the integer h5py reads, or
              "refused" for a value that is not one integer, or "missing".
  attrstorage FILE PATH DENSE        1 when the dataset's attributes are in
              dense storage.

Series (attributes/series/NAME/), written by series_files' writer and their
data files then rewritten with the frames split into the lengths given,
with or without image_nr_low/image_nr_high (the true numbers of each file's
first and last frame in the series, or contradicting ones), and with a data
file deleted where asked:
  locationseries NAME MASTER FRAMECOUNT DATASETS   DATASETS: the frame counts
              of data_000001, ... (0 for a deleted file).
  locationplace  NAME FRAME DATASET INDEX RAWBIN   where the frame truly lies,
              RAWBIN its stored pixel bytes; DATASET 0 (INDEX 0, RAWBIN "-")
              for a frame whose place cannot be established from the files.
  locationframe  NAME FRAME FLAG BIN STDERR        as the "frame" facts, with
              the true frames (BIN: the host's 32-bit pixels); STDERR "-" where
              the wording is free."""
import os

import h5py
import numpy as np

import reference
import series_files

FOLDER = "attributes"

INTEGER_TYPES = ["<i1", "<u1", "<i2", ">i2", "<u2", ">u2", "<i4", ">i4", "<u4", ">u4", "<i8", ">i8", "<u8", ">u8"]


def _integer_attributes(rng):
    """name: value for every integer type at its extremes and in between."""
    attrs = {}
    for dtype in INTEGER_TYPES:
        info = np.iinfo(np.dtype(dtype))
        top = min(int(info.max), 2 ** 63 - 1)
        tag = dtype.replace("<", "le_").replace(">", "be_")
        attrs[f"{tag}_min"] = np.array(info.min, dtype=dtype)
        attrs[f"{tag}_max"] = np.array(top, dtype=dtype)
        attrs[f"{tag}_mid"] = np.array(int(rng.integers(0, min(top, 2 ** 31))), dtype=dtype)
    return attrs


def _other_attributes():
    """name: (value, refused)."""
    return {
        "f4_integral": (np.float32(1234.0), False),
        "be_f8_integral": (np.array(-98765.0, dtype=">f8"), False),
        "f8_large_integral": (np.float64(2.0 ** 52 + 1), False),
        "f4_fraction": (np.float32(2.5), True),
        "f8_nan": (np.float64(np.nan), True),
        "f8_too_large": (np.float64(2.0 ** 63), True),
        "u8_past_int64": (np.uint64(2 ** 63), True),
        "text": ("image", True),
        "pair": (np.array([1, 2], dtype="i4"), True),
        "one_element_array": (np.array([7], dtype="i4"), False),
        "empty": (h5py.Empty("i4"), True),
    }


def _datasets():
    """name: (attribute names taken, creation options, expect dense in latest)."""
    return {
        # A few attributes: compact in both formats.
        "few": (["le_i4_mid", "be_i2_min", "le_u8_max", "f4_integral"], {}, False),
        # The detector writer's two.
        "numbers": (["image_nr_low", "image_nr_high"], {}, False),
        # Every attribute: dense in the latest format.
        "many": (None, {}, True),
        # Creation order tracked and indexed.
        "ordered": (["le_i1_min", "le_u1_max", "be_i4_mid", "be_u8_max", "le_i8_min", "be_i8_max",
                     "le_u2_mid", "be_u2_max", "f8_large_integral", "text", "image_nr_low", "image_nr_high"],
                    {"track_order": True}, True),
    }


def _write_attribute_file(manifest, libver, rng):
    relative = f"{FOLDER}/attrs_{libver}.h5"
    integers = _integer_attributes(rng)
    others = _other_attributes()
    facts = []
    with h5py.File(manifest.path(relative), "w", libver=libver) as f:
        for name, (taken, options, dense) in _datasets().items():
            dset = f.create_dataset(name, data=np.arange(6, dtype="u2"), **options)
            chosen = {}
            pool = dict(integers, **{k: v for k, (v, _) in others.items()})
            pool["image_nr_low"] = np.int32(41)
            pool["image_nr_high"] = np.uint32(2 ** 32 - 5)
            for attr in (taken if taken is not None else list(pool)):
                chosen[attr] = pool[attr]
            # Names beyond the pool: enough of them that the name index
            # needs more than one leaf.
            if taken is None:
                for i in range(300):
                    chosen[f"count_{i:03d}"] = np.array(i * 1000 - 7, dtype="<i4" if i % 2 else ">i8")
            for attr, value in chosen.items():
                dset.attrs[attr] = value
            # Tracking creation order needs a version-2 object header, which
            # libhdf5 then writes in the earliest format too.
            facts.append((name, chosen, dense and (libver == "latest" or "track_order" in options)))
        if libver == "latest":
            # A value too big for an object header goes to dense storage, as
            # a huge heap object (the earliest format cannot store it); its
            # neighbours stay readable.
            big = f.create_dataset("big_value", data=np.arange(4, dtype="u1"))
            big.attrs["small"] = np.int16(-3)
            big.attrs["huge"] = np.zeros(20000, dtype="f8")
            facts.append(("big_value", {"small": None, "huge": None}, True))
    with h5py.File(manifest.path(relative), "r") as f:
        for name, chosen, dense in facts:
            attrs = f[name].attrs
            for attr in chosen:
                manifest.add("attribute", relative, "/" + name, attr, _expected(attrs, attr))
            manifest.add("attribute", relative, "/" + name, "absent_name", "missing")
            manifest.add("attrstorage", relative, "/" + name, int(dense))


def _expected(attrs, name):
    """The integer h5py reads for the attribute, or "refused"."""
    if attrs.get_id(name).get_space().get_simple_extent_type() != h5py.h5s.SIMPLE and \
            attrs.get_id(name).get_space().get_simple_extent_type() != h5py.h5s.SCALAR:
        return "refused"
    value = attrs[name]
    if isinstance(value, (str, bytes)) or isinstance(value, h5py.Empty):
        return "refused"
    array = np.asarray(value)
    if array.size != 1 or array.dtype.kind not in "iuf":
        return "refused"
    item = array.reshape(-1)[0]
    if array.dtype.kind == "f":
        if not np.isfinite(item) or item != np.trunc(item) or not (-2.0 ** 63 <= item < 2.0 ** 63):
            return "refused"
        return str(int(item))
    if int(item) > 2 ** 63 - 1:
        return "refused"
    return str(int(item))


# name: (series options over series_files.BASE, frames per data file, image
# numbers: "true", None or "per_file" (every file numbered from 1), data file
# deleted).
SERIES = {
    "location_unequal_numbered": (dict(), [5, 3, 4], "true", None),
    "location_unequal_plain": (dict(pixel="u2"), [5, 3, 4], None, None),
    "location_unequal_numbered_old": (dict(style="old"), [5, 3, 4], "true", None),
    "location_unequal_plain_old": (dict(style="old", pixel="u1"), [5, 3, 4], None, None),
    "location_equal_numbered": (dict(), [4, 4, 4], "true", None),
    "location_equal_plain": (dict(pixel="u2"), [4, 4, 4], None, None),
    "location_numbers_per_file": (dict(), [5, 3, 4], "per_file", None),
    "location_gap_numbered": (dict(), [5, 3, 4], "true", 2),
    "location_gap_plain": (dict(), [5, 3, 4], None, 2),
}


def _write_location_series(manifest, rng):
    for name, (options, lengths, numbers, deleted) in SERIES.items():
        directory = manifest.path(f"{FOLDER}/series/{name}")
        os.makedirs(directory)
        total = sum(lengths)
        # Equal files of the longest length give as many data files as
        # lengths, all linked from the master file.
        longest = max(lengths)
        if -(-total // longest) != len(lengths):
            raise AssertionError(f"{name}: {lengths} does not give {len(lengths)} files of up to {longest}")
        o = dict(options, nimages=total, per_file=longest)
        master, data, o = series_files._write_series(directory, name, o, rng)
        frames = np.concatenate([data[n] for n in sorted(data)])
        libver = "latest" if o["style"] == "new" else "earliest"
        split = {}
        start = 0
        for number, count in enumerate(lengths, start=1):
            part = frames[start:start + count]
            path = os.path.join(directory, f"{name}_data_{number:06d}.h5")
            with h5py.File(path, "w", libver=libver) as f:
                dset = f.create_group("entry/data").create_dataset(
                    "data", data=part, chunks=(1,) + part.shape[1:], **o["compression"])
                if numbers == "true":
                    dset.attrs["image_nr_low"] = np.int32(start + 1)
                    dset.attrs["image_nr_high"] = np.int32(start + count)
                elif numbers == "per_file":
                    dset.attrs["image_nr_low"] = np.int32(1)
                    dset.attrs["image_nr_high"] = np.int32(count)
            split[number] = (start, part)
            start += count
        if deleted:
            os.remove(os.path.join(directory, f"{name}_data_{deleted:06d}.h5"))
        _record(manifest, name, master, split, lengths, numbers, deleted)


def _place_known(number, numbers, deleted, numbers_contradict):
    """Whether a frame of data file `number` can be placed from the files."""
    if deleted == number:
        return False
    if numbers_contradict and number >= 2:
        return False
    if deleted and deleted < number:
        return numbers == "true"
    return True


def _record(manifest, name, master, split, lengths, numbers, deleted):
    relative = os.path.relpath(master, manifest.out)
    counts = [0 if n == deleted else len(part) for n, (_, part) in sorted(split.items())]
    total = sum(lengths)
    manifest.add("locationseries", name, relative, total, ",".join(str(c) for c in counts))
    with h5py.File(master, "r") as f:
        present = {n: (len(part), part.dtype.itemsize) for n, (_, part) in split.items() if n != deleted}
        head = reference.header(f, present)
    if head.flag != 0:
        raise AssertionError(f"{name}: header refused")
    for number, (start, part) in sorted(split.items()):
        for index in range(len(part)):
            frame = start + index + 1
            known = _place_known(number, numbers, deleted, numbers == "per_file")
            if not known:
                manifest.add("locationplace", name, frame, 0, 0, "-")
                manifest.add("locationframe", name, frame, -2, "-", "-")
                continue
            raw = manifest.write_bin(f"bins/location/{name}.raw{frame}.bin", part[index].tobytes())
            manifest.add("locationplace", name, frame, number, index, raw)
            pixels = reference.convert_frame(part[index], head.mapped_mask)
            host = manifest.write_bin(f"bins/location/{name}.frame{frame}.bin", pixels.tobytes())
            manifest.add("locationframe", name, frame, 0, host, "")
    # Past the last frame: refused, in words of the reader's own.
    manifest.add("locationframe", name, total + 1, -2, "-", "-")


def write(manifest):
    rng = np.random.default_rng(1313)
    os.makedirs(manifest.path(FOLDER))
    for libver in ("earliest", "latest"):
        _write_attribute_file(manifest, libver, rng)
    _write_location_series(manifest, rng)
    return {"attribute files": 2, "location series": len(SERIES)}
