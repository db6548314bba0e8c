#!/usr/bin/env python3
"""A detector's file writer at work, for the tests of reading a series while it
is written: a master file as series_files.py writes one, and data files that
are still open for writing.

live DIR --frames N --interval-ms T [--seed S]
    live_reference.bin first: the N frames as the host receives them (int32,
    little-endian, frame after frame). Then live_master.h5 (nimages N) and
    live_data_000001.h5, held in SWMR mode: frame 1 is written, DIR/ready
    appears, and every T ms one more frame is appended (resize, write, flush).
    After the last frame the file is closed and DIR/done appears.

hold DIR [--seed S]
    hold_reference.bin and hold_master.h5 of 8 frames in two data files of 4;
    hold_data_000002.h5 is written whole but stays open for writing without
    SWMR (libhdf5 marks it as held by a writer) until DIR/release appears (at
    most a minute); then it is closed and DIR/done appears.

Frames and mask come from the seed (default 17), so that a run and its
reference always agree."""
import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source directory clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import h5py  # noqa: E402
import numpy as np  # noqa: E402

import reference  # noqa: E402
import series_files  # noqa: E402

WIDTH, HEIGHT = 32, 24
HOLD_FRAMES, HOLD_PER_FILE = 8, 4
RELEASE_WAIT_S = 60


def _touch(path):
    with open(path, "w"):
        pass


def _master(path, data_files, nimages, mask):
    """The master file as series_files writes a new-style one: detector values,
    the pixel mask, nimages and ntrigger, and external links to the data files."""
    with h5py.File(path, "w", libver="latest") as f:
        detector = f.create_group("entry/instrument/detector")
        for name, dtype, value in series_files.DETECTOR_DATASETS:
            series_files._scalar(detector, name, (dtype, value))
        series_files._scalar(detector, "x_pixel_size", ("f4", 7.5e-05))
        series_files._scalar(detector, "y_pixel_size", ("f4", 7.5e-05))
        specific = detector.create_group("detectorSpecific")
        specific.create_dataset("pixel_mask", data=mask)
        series_files._scalar(specific, "nimages", ("u8", nimages))
        series_files._scalar(specific, "ntrigger", ("u8", 1))
        data = f.create_group("entry/data")
        for number, file_name in enumerate(data_files, start=1):
            data[f"data_{number:06d}"] = h5py.ExternalLink(file_name, "/entry/data/data")


def _series(directory, name, count, seed):
    """Frames, mask and the reference of a series; the reference is written."""
    rng = np.random.default_rng(seed)
    mask = series_files._mask(rng, "u4", HEIGHT, WIDTH, None)
    frames = series_files._pixels(rng, "u4", count, HEIGHT, WIDTH)
    mapped = reference.map_mask(mask)
    with open(os.path.join(directory, f"{name}_reference.bin"), "wb") as out:
        for frame in frames:
            out.write(reference.convert_frame(frame, mapped).tobytes())
    return frames, mask


def _new_data_file(path, first, last):
    """An open data file with an empty stack of frames numbered first..last."""
    f = h5py.File(path, "w", libver="latest")
    dset = f.create_dataset("entry/data/data", shape=(0, HEIGHT, WIDTH), maxshape=(None, HEIGHT, WIDTH),
                            chunks=(1, HEIGHT, WIDTH), dtype="u4", **series_files.BSHUF)
    dset.attrs["image_nr_low"] = np.int32(first)
    dset.attrs["image_nr_high"] = np.int32(last)
    return f, dset


def _append(dset, frame):
    dset.resize(dset.shape[0] + 1, axis=0)
    dset[-1] = frame
    dset.flush()


def live(directory, count, interval, seed):
    frames, mask = _series(directory, "live", count, seed)
    data_name = "live_data_000001.h5"
    _master(os.path.join(directory, "live_master.h5"), [data_name], count, mask)
    f, dset = _new_data_file(os.path.join(directory, data_name), 1, count)
    f.swmr_mode = True
    _append(dset, frames[0])
    _touch(os.path.join(directory, "ready"))
    started = time.monotonic()
    for i in range(1, count):
        # Paced by the clock, so that a slow write does not stretch the run.
        delay = started + i * interval - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        _append(dset, frames[i])
    f.close()
    _touch(os.path.join(directory, "done"))


def hold(directory, seed):
    frames, mask = _series(directory, "hold", HOLD_FRAMES, seed)
    names = [f"hold_data_{n:06d}.h5" for n in (1, 2)]
    _master(os.path.join(directory, "hold_master.h5"), names, HOLD_FRAMES, mask)
    first, dset = _new_data_file(os.path.join(directory, names[0]), 1, HOLD_PER_FILE)
    for frame in frames[:HOLD_PER_FILE]:
        _append(dset, frame)
    first.close()
    held, dset = _new_data_file(os.path.join(directory, names[1]), HOLD_PER_FILE + 1, HOLD_FRAMES)
    for frame in frames[HOLD_PER_FILE:]:
        _append(dset, frame)
    held.flush()
    _touch(os.path.join(directory, "ready"))
    deadline = time.monotonic() + RELEASE_WAIT_S
    while not os.path.exists(os.path.join(directory, "release")) and time.monotonic() < deadline:
        time.sleep(0.01)
    held.close()
    _touch(os.path.join(directory, "done"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["live", "hold"])
    parser.add_argument("directory")
    parser.add_argument("--frames", type=int, default=200)
    parser.add_argument("--interval-ms", type=float, default=5.0)
    parser.add_argument("--seed", type=int, default=17)
    args = parser.parse_args()
    if args.mode == "live":
        live(args.directory, args.frames, args.interval_ms / 1000.0, args.seed)
    else:
        hold(args.directory, args.seed)


if __name__ == "__main__":
    main()
