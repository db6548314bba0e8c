"""Expected results of the host calls on a series, computed with numpy from
what h5py reads back from the files, by the plug-in's rules: how the pixel mask
is accepted and mapped, how stored pixels become the host's 32-bit values, and
the header values and diagnostic lines.

The master file's name as passed to plugin_open appears in expected lines as
the placeholder {MASTER}."""
import numpy as np

MASTER = "{MASTER}"
DETECTOR = "/entry/instrument/detector"
SPECIFIC = DETECTOR + "/detectorSpecific"


def resolve_failure(name):
    return f"exception during path resolve: could not find {name}\n"


def float_text(value):
    """A pixel size as the host receives it (float32), in Python's shortest repr."""
    return repr(np.float32(value))


def mask_accepted(mask):
    """Values in [0, 0xffffffff]: no negative signed value, no 8-byte value with
    any of the upper 32 bits set."""
    if mask.dtype.itemsize == 8:
        return not np.any(mask.view(np.uint64) >> np.uint64(32))
    if mask.dtype.kind == "i":
        return not np.any(mask < 0)
    return True


def map_mask(mask):
    """Bit 0 set: -1; else any of bits 1 to 4: -2; else 0."""
    values = mask.astype(np.int64) & 0xFFFFFFFF if mask.dtype.itemsize < 8 else mask.view(np.uint64)
    values = values.astype(np.uint64)
    result = np.zeros(mask.shape, dtype=np.int32)
    result[(values & np.uint64(0x1E)) != 0] = -2
    result[(values & np.uint64(1)) != 0] = -1
    return result


def convert_frame(frame, mapped):
    """A stored frame as the host receives it: masked pixels take the mask value;
    1- and 2-byte all-ones become -1, 4-byte values read as int32 below 0 become -1."""
    size = frame.dtype.itemsize
    raw = np.ascontiguousarray(frame)
    if size == 1:
        values = raw.view(np.uint8).astype(np.int64)
        saturated = values == 0xFF
    elif size == 2:
        values = raw.view(np.uint16).astype(np.int64)
        saturated = values == 0xFFFF
    elif size == 4:
        values = raw.view(np.int32).astype(np.int64)
        saturated = values < 0
    else:
        raise ValueError(f"no conversion for {size}-byte pixels")
    pixels = np.where(saturated, -1, values)
    pixels = np.where(mapped != 0, mapped, pixels)
    return pixels.astype("<i4")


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
        if dset.dtype.itemsize not in (4, 8):
            return result.fail(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE")
        setattr(result, attribute, float(dset[()]))

    mask_path = SPECIFIC + "/pixel_mask"
    if mask_path not in master:
        result.stderr += resolve_failure("pixel_mask")
        return result.fail(-4, "TAMRIX ERROR: CANNOT READ PIXEL MASK FROM " + MASTER)
    mask = master[mask_path][()]
    if mask.ndim != 2:
        return result.fail(-4, None)
    if not mask_accepted(mask):
        return result.fail(-4, "TAMRIX ERROR: CANNOT READ PIXEL MASK FROM " + MASTER)
    result.height, result.width = mask.shape
    result.mapped_mask = map_mask(mask)

    nimages = _read_scalar(master, SPECIFIC + "/nimages")
    if nimages is None:
        result.stderr += resolve_failure("nimages")
        return result.fail(-4, "TAMRIX ERROR: CANNOT READ N_IMAGES FROM " + MASTER)
    if int(nimages) <= 0:
        return result.fail(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_IMAGES")
    ntrigger = _read_scalar(master, SPECIFIC + "/ntrigger")
    if ntrigger is None:
        result.stderr += resolve_failure("ntrigger")
        result.stderr += f"TAMRIX WARNING: {SPECIFIC}/ntrigger not found, using ntrigger = 1\n"
        ntrigger = 1
    elif int(ntrigger) <= 0:
        return result.fail(-4, "TAMRIX ERROR: UNSUPPORTED DATATYPE FOR N_TRIGGER")
    result.frame_count = int(np.int32(np.int64(int(nimages) * int(ntrigger)) & 0xFFFFFFFF))

    if 1 in data_lengths:
        result.frames_per_dataset, result.bpp = data_lengths[1]
    else:
        result.stderr += resolve_failure("data_000001")
        if "/entry/data/data" not in master:
            result.stderr += resolve_failure("data")
            return result.fail(-4, f"TAMRIX ERROR: CANNOT OPEN /entry/data/data FROM {MASTER}")
        frames = master["/entry/data/data"]
        result.frames_per_dataset, result.bpp = frames.shape[0], frames.dtype.itemsize
        result.all_in_master = True
    return result


def frame(head, number, frames_of, deleted=()):
    """The outcome of plugin_get_data for one frame number: (flag, pixels or
    None, stderr). frames_of(dataset number) gives that data dataset's frames as
    an array, or None when the master file has no link of that number; deleted
    holds the dataset numbers whose files were removed after the header call."""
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
        if dataset_number in deleted:
            return (-2, None, "TAMRIX ERROR: OPENING FILE RETURNED ERROR CODE: 2\n"
                    "exception during path resolve: Cannot open file\n" + cannot)
    frames = frames_of(dataset_number)
    if frames is None:
        return -2, None, resolve_failure(f"data_{dataset_number:06d}") + cannot
    index = k % n
    if index >= frames.shape[0]:
        return -2, None, cannot
    if head.bpp not in (1, 2, 4):
        return -3, None, "TAMRIX ERROR: DATATYPE NOT SUPPORTED\n"
    return 0, convert_frame(frames[index], head.mapped_mask), ""
