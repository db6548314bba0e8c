"""What DIALS makes of NXmx masters, for the input tool's cross-check.

usage: dials_reference.py OUT MASTER...

For each master (the n-th in OUT/n, n from 1): dials.import and
dials.export format=xds, at most three masters at once, then dxtbx's view
of the imported series: every frame's pixels (OUT/n/frame_K.i8, K from 1,
64-bit integers) and the static mask (OUT/n/mask.u1, 1 for a pixel in use),
both row by row. Prints one line per master:

  MASTER <tab> OUT/n/xds/XDS.INP        when both steps ran
  MASTER <tab> FAILED <tab> reason      when one did not

Exits 77 when DIALS is not installed."""
import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

PROGRAMS = ("dials.import", "dials.export")


def run_dials(folder, master):
    os.makedirs(folder, exist_ok=True)
    master = os.path.abspath(master)
    for command in (["dials.import", master], ["dials.export", "imported.expt", "format=xds"]):
        done = subprocess.run(command, cwd=folder, capture_output=True, text=True)
        if done.returncode != 0:
            tail = (done.stderr or done.stdout).strip().splitlines()[-1:] or ["no output"]
            return f"{command[0]} exited with {done.returncode}: {tail[0]}"
    if not os.path.exists(os.path.join(folder, "xds", "XDS.INP")):
        return "dials.export wrote no xds/XDS.INP"
    return None


def write_frames(folder):
    from dxtbx.model.experiment_list import ExperimentListFactory
    import numpy as np

    imageset = ExperimentListFactory.from_json_file(os.path.join(folder, "imported.expt"))[0].imageset
    for k in range(len(imageset)):
        pixels = imageset.get_raw_data(k)[0].as_numpy_array().astype("<i8")
        pixels.tofile(os.path.join(folder, f"frame_{k + 1}.i8"))
    format_instance = imageset.get_format_class().get_instance(imageset.paths()[0])
    mask = format_instance.get_static_mask()
    if mask is None:
        shape = imageset.get_raw_data(0)[0].as_numpy_array().shape
        in_use = np.ones(shape, dtype="u1")
    else:
        in_use = mask[0].as_numpy_array().astype("u1")
    in_use.tofile(os.path.join(folder, "mask.u1"))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    if not all(shutil.which(p) for p in PROGRAMS):
        print("DIALS is not installed (dials.import, dials.export)")
        sys.exit(77)
    out, masters = sys.argv[1], sys.argv[2:]
    folders = [os.path.join(out, str(n)) for n in range(1, len(masters) + 1)]
    with ThreadPoolExecutor(max_workers=3) as pool:
        failures = list(pool.map(run_dials, folders, masters))
    for master, folder, failure in zip(masters, folders, failures):
        if failure is None:
            try:
                write_frames(folder)
            except Exception as error:  # noqa: BLE001 (reported as the master's failure)
                failure = f"dxtbx: {error}"
        if failure is None:
            print(f"{master}\t{os.path.join(folder, 'xds', 'XDS.INP')}")
        else:
            print(f"{master}\tFAILED\t{failure}")


if __name__ == "__main__":
    main()
