"""Writes the benchmark's image series with the real libhdf5 (through h5py)
and the real HDF5 filters (through hdf5plugin), as a photon-counting
detector's file writer stores them.

    /usr/bin/python3 make_series.py OUTDIR [--small]

For each variant NAME it writes NAME_master.h5 with the header datasets and a
bitshuffle-LZ4 pixel mask, and NAME_data_000001.h5, NAME_data_000002.h5 with
the frames, one frame per chunk, reached through the external links
/entry/data/data_000001 and data_000002. The variants, width x height:

    bslz4_u32_1M    32-bit pixels, bitshuffle with LZ4, 1030 x 1065, 40 frames
    bslz4_u32_4M    the same, 2068 x 2162, 40 frames
    bslz4_u32_16M   the same, 4150 x 4371, 8 frames (about 70 MB a frame unpacked)
    lz4_u16_4M      16-bit pixels, LZ4, 2068 x 2162, 40 frames
    deflate_u32_4M  32-bit pixels, shuffle then deflate at level 4, 2068 x 2162,
                    20 frames
    zstd_u32_4M     32-bit pixels, zstd at level 3, 2068 x 2162, 20 frames
    bslz4x4_u32_4M, bslz4x16_u32_4M, deflatex4_u32_4M, deflatex16_u32_4M
                    32-bit pixels of 2068 x 2162, bitshuffle-LZ4 or shuffle
                    then deflate, in chunks of 4 (16 frames) or 16 frames (32
                    frames) each

each in two data files; the whole series takes about 235 MB. bslz4_u32_4M
has a second master, bslz4_u32_4M_vds_master.h5, laid out as an NXmx master:
/entry/data/data is a virtual dataset whose two mappings put the frames of
the same two data files one after the other (no frame is copied), the pixel
mask (the same) is /entry/instrument/detector/pixel_mask and there is no
detectorSpecific group, so the frame count is the virtual dataset's. No HDF5 filter
plug-in installed writes zstd: those chunks are compressed with the zstd
library (python's zstandard module) and stored with write_direct_chunk in a
dataset that carries the zstd filter (id 32015), one zstd frame per chunk with
its content size, as the filter stores them. --small writes
the same variants with a few thousand to some tens of thousands of pixels and
4 to 6 frames. OUTDIR/series.txt gets one line per variant:
"NAME width height frames frames_per_file bytes_per_pixel", followed on the
line of a series with an NXmx virtual-dataset master by that master's name.
"""
import os
import sys

import h5py
import hdf5plugin
import numpy as np

BSHUF = dict(hdf5plugin.Bitshuffle(cname="lz4"))
LZ4 = dict(hdf5plugin.LZ4())
SHUFFLE_DEFLATE = dict(shuffle=True, compression="gzip", compression_opts=4)
ZSTD_LEVEL = 3
ZSTD = dict(compression=32015, compression_opts=(ZSTD_LEVEL,), allow_unknown_filter=True)

# NAME, pixel type, filter, (height, width, frames) in full, the same in --small.
VARIANTS = (
    ("bslz4_u32_1M", np.uint32, BSHUF, (1065, 1030, 40), (44, 40, 6)),
    ("bslz4_u32_4M", np.uint32, BSHUF, (2162, 2068, 40), (96, 80, 6)),
    ("bslz4_u32_16M", np.uint32, BSHUF, (4371, 4150, 8), (200, 170, 4)),
    ("lz4_u16_4M", np.uint16, LZ4, (2162, 2068, 40), (96, 80, 6)),
    ("deflate_u32_4M", np.uint32, SHUFFLE_DEFLATE, (2162, 2068, 20), (96, 80, 6)),
    ("zstd_u32_4M", np.uint32, ZSTD, (2162, 2068, 20), (96, 80, 6)),
    # Several frames in each chunk: "x" and the frames per chunk after the codec.
    ("bslz4x4_u32_4M", np.uint32, BSHUF, (2162, 2068, 16), (96, 80, 16)),
    ("bslz4x16_u32_4M", np.uint32, BSHUF, (2162, 2068, 32), (96, 80, 32)),
    ("deflatex4_u32_4M", np.uint32, SHUFFLE_DEFLATE, (2162, 2068, 16), (96, 80, 16)),
    ("deflatex16_u32_4M", np.uint32, SHUFFLE_DEFLATE, (2162, 2068, 32), (96, 80, 32)),
)

# The series that get a second, NXmx master over the same data files.
VDS_SERIES = ("bslz4_u32_4M",)


def module_gaps(height, width):
    """Rows and columns between detector modules: four module rows and two
    module columns, as on a 4M-class detector."""
    rows = np.zeros(height, dtype=bool)
    cols = np.zeros(width, dtype=bool)
    row_gap = max(1, height // 60)
    col_gap = max(1, width // 200)
    for k in range(1, 4):
        start = k * height // 4 - row_gap // 2
        rows[start:start + row_gap] = True
    cols[width // 2 - col_gap // 2:width // 2 - col_gap // 2 + col_gap] = True
    return rows, cols


def make_mask(rng, height, width):
    """Bit 0 on the module gaps, bits 1 to 4 on scattered dead, cold, hot and
    noisy pixels, 0 elsewhere."""
    rows, cols = module_gaps(height, width)
    mask = np.zeros((height, width), dtype=np.uint32)
    mask[rows, :] = 1
    mask[:, cols] = 1
    scattered = rng.random((height, width)) < 2e-4
    mask[scattered] |= (np.uint32(1) << rng.integers(1, 5, size=int(scattered.sum()))).astype(np.uint32)
    return mask


def make_frames(rng, count, height, width, dtype):
    """Mostly small Poisson counts over a weak background ring, some hot
    pixels, and the all-ones value on the module gaps."""
    y, x = np.mgrid[0:height, 0:width]
    r = np.hypot(y - height / 2, x - width / 2) / max(height, width)
    rate = 0.2 + 1.5 * np.exp(-((r - 0.3) ** 2) / 0.002)
    rows, cols = module_gaps(height, width)
    top = np.iinfo(dtype).max
    frames = np.empty((count, height, width), dtype=dtype)
    for k in range(count):
        frame = rng.poisson(rate).astype(dtype)
        hot = rng.random((height, width)) < 5e-5
        frame[hot] = rng.integers(1000, min(top - 1, 60000), size=int(hot.sum())).astype(dtype)
        frame[rows, :] = top
        frame[:, cols] = top
        frames[k] = frame
    return frames


def write_zstd(group, frames):
    """The frames as /data in `group`, one zstd frame per chunk written
    directly."""
    import zstandard

    compressor = zstandard.ZstdCompressor(level=ZSTD_LEVEL, write_content_size=True)
    dataset = group.create_dataset("data", shape=frames.shape, dtype=frames.dtype,
                                   chunks=(1,) + frames.shape[1:], **ZSTD)
    for k in range(frames.shape[0]):
        dataset.id.write_direct_chunk((k, 0, 0), compressor.compress(frames[k].tobytes()))


def frames_per_chunk(name):
    """The frames in each chunk: the number after "x" in the codec part of
    the name, 1 without."""
    codec = name.split("_")[0]
    return int(codec.split("x")[1]) if "x" in codec else 1


def write_series(out, name, dtype, compression, height, width, nframes, per_file, rng):
    mask = make_mask(rng, height, width)
    per_chunk = frames_per_chunk(name)
    master = name + "_master.h5"
    # The master file in the earliest format: its chunked mask then has a
    # version-1 B-tree chunk index, found by both chunk coordinates.
    with h5py.File(os.path.join(out, master), "w", libver="earliest") as f:
        detector = f.create_group("entry/instrument/detector")
        detector.create_dataset("x_pixel_size", data=np.float32(7.5e-05))
        detector.create_dataset("y_pixel_size", data=np.float32(7.5e-05))
        specific = detector.create_group("detectorSpecific")
        specific.create_dataset("nimages", data=np.uint64(nframes))
        specific.create_dataset("ntrigger", data=np.uint64(1))
        specific.create_dataset("pixel_mask", data=mask, chunks=mask.shape, **BSHUF)
        data = f.create_group("entry/data")
        for number, start in enumerate(range(0, nframes, per_file), start=1):
            file_name = "%s_data_%06d.h5" % (name, number)
            # One data file's frames at a time: a 16M-class file's are large.
            part = make_frames(rng, min(per_file, nframes - start), height, width, dtype)
            with h5py.File(os.path.join(out, file_name), "w", libver="latest") as d:
                group = d.create_group("entry/data")
                if compression is ZSTD:
                    write_zstd(group, part)
                else:
                    group.create_dataset("data", data=part, chunks=(per_chunk, height, width),
                                         **compression)
            del part
            data["data_%06d" % number] = h5py.ExternalLink(file_name, "/entry/data/data")
    return mask


def nx_group(parent, name, nx_class):
    group = parent.require_group(name)
    group.attrs["NX_class"] = np.bytes_(nx_class)
    return group


def write_vds_master(out, name, dtype, height, width, nframes, per_file, mask):
    """NAME_vds_master.h5: the NXmx master of the series, /entry/data/data a
    virtual dataset over the data files write_series wrote, one mapping per
    file, and the pixel mask stored as in the plain master. In the earliest
    format, as the plain master, but for the layout message a virtual dataset
    needs."""
    master = name + "_vds_master.h5"
    layout = h5py.VirtualLayout(shape=(nframes, height, width), dtype=dtype)
    for number, start in enumerate(range(0, nframes, per_file), start=1):
        count = min(per_file, nframes - start)
        file_name = "%s_data_%06d.h5" % (name, number)
        layout[start:start + count] = h5py.VirtualSource(file_name, "/entry/data/data",
                                                         shape=(count, height, width))
    with h5py.File(os.path.join(out, master), "w", libver="earliest") as f:
        entry = nx_group(f, "entry", "NXentry")
        entry.create_dataset("definition", data=np.bytes_("NXmx"))
        detector = nx_group(nx_group(entry, "instrument", "NXinstrument"), "detector", "NXdetector")
        detector.create_dataset("x_pixel_size", data=np.float32(7.5e-05))
        detector.create_dataset("y_pixel_size", data=np.float32(7.5e-05))
        detector.create_dataset("pixel_mask", data=mask, chunks=mask.shape, **BSHUF)
        nx_group(entry, "data", "NXdata").create_virtual_dataset("data", layout, fillvalue=0)
    return master


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    small = "--small" in sys.argv[1:]
    if len(args) != 1:
        sys.exit("usage: make_series.py OUTDIR [--small]")
    out = args[0]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(4000)
    lines = []
    for name, dtype, compression, full, tiny in VARIANTS:
        height, width, nframes = tiny if small else full
        per_file = (nframes + 1) // 2
        mask = write_series(out, name, dtype, compression, height, width, nframes, per_file, rng)
        line = "%s %d %d %d %d %d" % (name, width, height, nframes, per_file,
                                      np.dtype(dtype).itemsize)
        if name in VDS_SERIES:
            line += " " + write_vds_master(out, name, dtype, height, width, nframes, per_file, mask)
        lines.append(line + "\n")
    with open(os.path.join(out, "series.txt"), "w") as listing:
        listing.writelines(lines)


if __name__ == "__main__":
    main()
