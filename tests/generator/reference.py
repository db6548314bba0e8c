"""Expected results of the host calls on a series, computed with numpy from
what h5py reads back from the files, by the plug-in's rules: how the pixel mask
is accepted and mapped, how stored pixels become the host's 32-bit values, and
the header values and diagnostic lines.

The master file's name as passed to plugin_open appears in expected lines as
the placeholder {MASTER}."""
import numpy as np

from manifest import escape

MASTER = "{MASTER}"
DETECTOR = "/entry/instrument/detector"
SPECIFIC = DETECTOR + "/detectorSpecific"


def resolve_failure(name):
    return f"exception during path resolve: could not find {name}\n"


def missing_failure(master, path):
    """The resolve line for `path`, absent from the open h5py `master`: it
    names the first name along the path that is not there."""
    at = ""
    for name in path.strip("/").split("/"):
        at += "/" + name
        if at not in master:
            return resolve_failure(name)
    raise AssertionError(f"{path} is there")


def float_text(value):
    """A pixel size as the host receives it (float32), in Python's shortest repr."""
    return repr(np.float32(value))


def _native(values):
    """The array in the host's byte order (same values)."""
    return values.astype(values.dtype.newbyteorder("="))


def _sign_and_magnitude(values):
    """Sign bits and magnitudes of floats, from their bits: the generator's
    process runs with subnormal numbers flushed to zero (a library loaded by
    hdf5plugin sets it), under which a negative subnormal compares equal to 0."""
    size = values.dtype.itemsize
    bits = np.ascontiguousarray(values).view(f"u{size}")
    sign_bit = np.array(1 << (8 * size - 1), dtype=bits.dtype)
    return (bits & sign_bit) != 0, bits & ~sign_bit


def mask_accepted(mask):
    """Values in [0, 0xffffffff]: no negative signed value, no 8-byte value with
    any of the upper 32 bits set; floats only where every value is such an
    integer (-0 counts as 0). Bool masks (an enumeration over a byte) hold 0 and 1."""
    mask = _native(mask)
    if mask.dtype.kind == "b":
        return True
    if mask.dtype.kind == "f":
        negative, magnitude = _sign_and_magnitude(mask)
        values = mask.astype(np.float64)
        integer = (values >= 1) & (values < 2.0 ** 32) & (values == np.trunc(values))
        return bool(np.all((magnitude == 0) | (~negative & integer)))
    if mask.dtype.itemsize == 8:
        return not np.any(mask.view(np.uint64) >> np.uint64(32))
    if mask.dtype.kind == "i":
        return not np.any(mask < 0)
    return True


def map_mask(mask, nxmx=False):
    """Bit 0 set: -1; else any of bits 1 to 4 (of an NXmx master's mask at
    /entry/instrument/detector/pixel_mask: any of bits 1 to 15): -2; else 0."""
    mask = _native(mask)
    if mask.dtype.kind in "bf":
        values = mask.astype(np.uint64)
    elif mask.dtype.itemsize < 8:
        values = (mask.astype(np.int64) & 0xFFFFFFFF).astype(np.uint64)
    else:
        values = mask.view(np.uint64)
    result = np.zeros(mask.shape, dtype=np.int32)
    result[(values & np.uint64(0xFFFE if nxmx else 0x1E)) != 0] = -2
    result[(values & np.uint64(1)) != 0] = -1
    return result


def host_values(frame):
    """Stored pixels by value as the host's 32-bit ints, by the stored type:
    unsigned 1- and 2-byte: all ones -> -1; unsigned 4- and 8-byte: 2^31 or
    more -> -1; signed: below 0 or 2^31 or more -> -1; floats: NaN, infinite,
    below 0 or rounding to 2^31 or more -> -1, else rounded to the nearest
    integer with halves away from zero. Every other value is itself."""
    frame = _native(np.asarray(frame))
    kind, size = frame.dtype.kind, frame.dtype.itemsize
    if kind == "u":
        values = frame.astype(np.uint64)
        refused = values == np.uint64(np.iinfo(frame.dtype).max) if size <= 2 else values >= np.uint64(2 ** 31)
        values = np.where(refused, np.uint64(0), values).astype(np.int64)
    elif kind == "i":
        values = frame.astype(np.int64)
        refused = (values < 0) | (values >= 2 ** 31)
    elif kind == "f":
        sign, magnitude = _sign_and_magnitude(frame)
        negative = sign & (magnitude != 0)  # -0 is 0
        # Exact for every stored float; a positive subnormal, flushed to 0 or
        # not, rounds to 0.
        real = np.where(sign, 0.0, frame.astype(np.float64))
        with np.errstate(invalid="ignore"):
            truncated = np.trunc(real)
            rounded = truncated + (real - truncated >= 0.5)
            refused = negative | ~np.isfinite(real) | ~(rounded < 2.0 ** 31)
        values = np.where(refused, 0.0, rounded).astype(np.int64)
    else:
        raise ValueError(f"no conversion for pixels of {frame.dtype}")
    return np.where(refused, -1, values)


def convert_frame(frame, mapped):
    """A stored frame as the host receives it: masked pixels take the mask
    value, every other pixel its value by host_values."""
    pixels = np.where(mapped != 0, mapped, host_values(frame))
    return pixels.astype("<i4")


def host_bytes_per_pixel(element_size):
    """bytes_per_pixel as the host is told it: 8-byte numbers reach it as 4-byte ints."""
    return 4 if element_size == 8 else element_size


def _count(value):
    """A count as the header reads it: a positive integer, or a float holding
    one below 2^64; None where refused."""
    value = np.asarray(value)
    if value.dtype.kind in "iu":
        return int(value) if int(value) > 0 else None
    if value.dtype.kind == "f":
        real = float(value)
        if np.isfinite(real) and 1 <= real < 2.0 ** 64 and real == np.trunc(real):
            return int(real)
    return None


class Header:
    """The outcome of plugin_get_header: flag, values and the standard-error text
    (None where the wording is not fixed)."""

    def __init__(self):
        self.flag = 0
        self.stderr = ""
        self.width = self.height = self.bpp = self.frame_count = None
        self.x_pixel_size = self.y_pixel_size = None
        self.mapped_mask = None
        self.frames_per_dataset = None
        self.all_in_master = False

    def fail(self, flag, line):
        self.flag = flag
        self.stderr = None if line is None else self.stderr + line + "\n"
        return self

    def fields(self):
        if self.flag != 0:
            return ["-"] * 6
        return [self.width, self.height, self.bpp, float_text(self.x_pixel_size),
                float_text(self.y_pixel_size), self.frame_count]


def is_nxmx(master):
    """An NXmx master: /entry/definition says NXmx, or there is no
    detectorSpecific group. The detector layout's places it lacks are looked
    at quietly, and its pixel mask may be missing (no pixel masked)."""
    if SPECIFIC not in master:
        return True
    if "/entry/definition" not in master:
        return False
    value = master["/entry/definition"][()]
    if isinstance(value, bytes):
        value = value.decode(errors="replace")
    return str(value).rstrip("\0 ") == "NXmx"


def unmasked_line():
    return f"TAMRIX WARNING: NO PIXEL MASK IN {MASTER}, NO PIXEL IS MASKED\n"


def _read_scalar(master, path):
    return master[path][()] if path in master else None


def header(master, data_lengths):
    """master: the open h5py master file. data_lengths: {dataset number:
    (frames, element size)} of the data files reachable through the master file."""
    result = Header()
    for path, attribute in [(DETECTOR + "/x_pixel_size", "x_pixel_size"),
                            (DETECTOR + "/y_pixel_size", "y_pixel_size")]:
        if path not in master:
            result.stderr += resolve_failure(path.rsplit("/", 1)[1])
            setattr(result, attribute, 0.0)
            continue
        dset = master[path]
        if dset.dtype.kind not in "iuf" or dset.shape not in ((), (1,)):
            return result.fail(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE")
        setattr(result, attribute, float(np.asarray(dset[()]).reshape(-1)[0]))

    # An NXmx master's mask, where the detector layout's is not there.
    mask_path = SPECIFIC + "/pixel_mask"
    if mask_path not in master and DETECTOR + "/pixel_mask" in master:
        mask_path = DETECTOR + "/pixel_mask"
    nxmx = is_nxmx(master)
    unmasked = mask_path not in master and nxmx
    if mask_path not in master and not nxmx:
        result.stderr += resolve_failure("pixel_mask")
        return result.fail(-4, "TAMRIX ERROR: CANNOT READ PIXEL MASK FROM " + MASTER)
    if not unmasked:
        mask = master[mask_path][()]
        if mask.ndim != 2:
            return result.fail(-4, None)
        if not mask_accepted(mask):
            return result.fail(-4, "TAMRIX ERROR: CANNOT READ PIXEL MASK FROM " + MASTER)
        result.height, result.width = mask.shape
        result.mapped_mask = map_mask(mask, nxmx=mask_path == DETECTOR + "/pixel_mask")

    # Without nimages the frames are counted in the frame data (below), with
    # no line for nimages; ntrigger is read all the same.
    nimages = _read_scalar(master, SPECIFIC + "/nimages")
    if nimages is not None:
        nimages = _count(nimages)
        if nimages is None:
            return result.fail(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_IMAGES")
    ntrigger = _read_scalar(master, SPECIFIC + "/ntrigger")
    if ntrigger is None and nxmx:
        ntrigger = 1
    elif ntrigger is None:
        result.stderr += missing_failure(master, SPECIFIC + "/ntrigger")
        result.stderr += f"TAMRIX WARNING: {SPECIFIC}/ntrigger not found, using ntrigger = 1\n"
        ntrigger = 1
    else:
        ntrigger = _count(ntrigger)
        if ntrigger is None:
            return result.fail(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_TRIGGER")
    if nimages is not None:
        result.frame_count = int(np.int32(np.int64(int(nimages) * int(ntrigger)) & 0xFFFFFFFF))

    if 1 in data_lengths:
        result.frames_per_dataset, size = data_lengths[1]
        result.bpp = host_bytes_per_pixel(size)
        if result.frames_per_dataset == 0:
            return result.fail(-4, f"TAMRIX ERROR: NO FRAMES IN /entry/data/data_000001 FROM {MASTER}")
        shape = master["/entry/data/data_000001"].shape
    else:
        if not (nxmx and "/entry/data/data" in master):
            result.stderr += resolve_failure("data_000001")
        if "/entry/data/data" not in master:
            result.stderr += resolve_failure("data")
            return result.fail(-4, f"TAMRIX ERROR: CANNOT OPEN /entry/data/data FROM {MASTER}")
        frames = master["/entry/data/data"]
        result.frames_per_dataset, result.bpp = frames.shape[0], host_bytes_per_pixel(frames.dtype.itemsize)
        if result.frames_per_dataset == 0:
            return result.fail(-4, f"TAMRIX ERROR: NO FRAMES IN /entry/data/data FROM {MASTER}")
        result.all_in_master = True
        shape = frames.shape
    if unmasked:
        result.height, result.width = shape[1], shape[2]
        result.mapped_mask = np.zeros((result.height, result.width), dtype=np.int32)
        result.stderr += unmasked_line()
    if nimages is None:
        if result.all_in_master:
            result.frame_count = result.frames_per_dataset
        else:  # the data datasets up to the first one not there
            number = 1
            result.frame_count = 0
            while number in data_lengths:
                result.frame_count += data_lengths[number][0]
                number += 1
    return result


def missing_data_file(file_name):
    """The line of a data file that is not there, named as its link stores it."""
    return f"TAMRIX ERROR: DATA FILE {file_name}: No such file or directory\n"


def frame(head, number, frames_of, deleted=None):
    """The outcome of plugin_get_data for one frame number: (flag, pixels or
    None, stderr). frames_of(dataset number) gives that data dataset's frames as
    an array, or None when the master file has no link of that number; deleted
    maps the dataset numbers whose files were removed after the header call to
    the file names their links store."""
    deleted = deleted or {}
    if number < 1:
        return -2, None, "TAMRIX ERROR: Framenumbers start from 1\n"
    k = number - 1
    n = head.frames_per_dataset
    cannot = f"TAMRIX ERROR: CANNOT OPEN FRAME {number}\n"
    if head.all_in_master:
        if k >= n:
            return -2, None, "TAMRIX ERROR: Not all frames in master but data_000001 not available\n"
        dataset_number = 0
    else:
        dataset_number = k // n + 1
        if frames_of(dataset_number) is None:
            # Past the data datasets: the frame is looked for in the first
            # one not there, whose open says so.
            first_missing = 1
            while frames_of(first_missing) is not None:
                first_missing += 1
            dataset_number = min(dataset_number, first_missing)
        if dataset_number in deleted:
            return -2, None, missing_data_file(deleted[dataset_number]) + cannot
    frames = frames_of(dataset_number)
    if frames is None:
        return -2, None, resolve_failure(f"data_{dataset_number:06d}") + cannot
    index = k % n
    if index >= frames.shape[0]:
        return -2, None, cannot
    if head.bpp not in (1, 2, 4):
        return -3, None, "TAMRIX ERROR: DATATYPE NOT SUPPORTED\n"
    return 0, convert_frame(frames[index], head.mapped_mask), ""


def add_series(manifest, name, relative, head, outcome, folder):
    """Writes the series line of NAME (master RELATIVE, header HEAD) and a frame
    line for each number from 1 to one past the last frame: outcome(number)
    gives (flag, pixels or None, stderr), the pixels written to
    bins/FOLDER/NAME.frameN.bin."""
    manifest.add("series", name, relative, head.flag, *head.fields(), escape(head.stderr))
    for number in range(1, head.frame_count + 2):
        flag, pixels, stderr = outcome(number)
        data_bin = "-"
        if pixels is not None:
            data_bin = manifest.write_bin(f"bins/{folder}/{name}.frame{number}.bin", pixels.tobytes())
        manifest.add("frame", name, number, flag, data_bin, escape(stderr))

