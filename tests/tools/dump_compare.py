#!/usr/bin/env python3
"""h5toxds-dump against what h5py reads: every file of the expected.tsv tables
(layouts/expected.tsv and those of the other folders of the test data) is
dumped, and each of its datasets must either come out with h5py's shape, type
and CRC-32, or be refused with a message. An OK line that differs from h5py
is data served wrong and fails the test; so does a set of dataset paths that
differs from h5py's. A file whose root group the reader refuses (one line for
"/") counts as all its datasets refused. The files listed in
layouts/must_read.tsv must be read whole: a refusal there fails the test too.

usage: dump_compare.py [EMULATOR...] H5TOXDS_DUMP TESTDATA_DIR

(In a cross build the dump tool is started through the emulator's words.)"""
import collections
import glob
import os
import subprocess
import sys


def read_expected(testdata):
    expected = collections.OrderedDict()
    tables = sorted(glob.glob(os.path.join(testdata, "*", "expected.tsv")))
    if os.path.join(testdata, "layouts", "expected.tsv") not in tables:
        raise SystemExit("no layouts/expected.tsv in " + testdata)
    for table in tables:
        with open(table) as stream:
            _read_table(stream, expected)
    return expected


def read_must_read(testdata):
    path = os.path.join(testdata, "layouts", "must_read.tsv")
    if not os.path.exists(path):
        return set()
    with open(path) as stream:
        return {line.rstrip("\n") for line in stream if line.strip()}


def _read_table(stream, expected):
    for line in stream:
        fields = line.rstrip("\n").split("\t")
        if len(fields) != 6 or fields[2] != "OK":
            raise SystemExit(f"{stream.name}: malformed line {line!r}")
        expected.setdefault(fields[0], {})[fields[1]] = fields[3:]


def dump(tool, path):
    run = subprocess.run(tool + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=600)
    if run.returncode not in (0, 1):
        return None, f"exit status {run.returncode}: {run.stderr.strip()}"
    lines = {}
    for line in run.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) < 3 or fields[1] not in ("OK", "REFUSED") or (fields[1] == "OK" and len(fields) != 5):
            return None, f"malformed line {line!r}"
        if fields[1] == "REFUSED" and not fields[2].strip():
            return None, f"refusal without a message: {line!r}"
        if fields[0] in lines:
            return None, f"path listed twice: {fields[0]}"
        lines[fields[0]] = fields[1:]
    return lines, None


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    tool, testdata = sys.argv[1:-1], sys.argv[-1]
    expected = read_expected(testdata)
    must_read = read_must_read(testdata)
    missing_files = sorted(must_read - set(expected))
    if missing_files:
        raise SystemExit(f"must_read.tsv lists files without datasets in expected.tsv: {missing_files}")
    matched, refused, wrong = 0, 0, 0
    failures = []
    reasons = collections.Counter()
    for relative, datasets in expected.items():
        lines, problem = dump(tool, os.path.join(testdata, relative))
        if problem:
            failures.append(f"{relative}: {problem}")
            continue
        if set(lines) == {"/"} and lines["/"][0] == "REFUSED":
            refused += len(datasets)
            reasons[lines["/"][1]] += len(datasets)
            if relative in must_read:
                failures.append(f"{relative}: must be read, refused: {lines['/'][1]}")
            continue
        if set(lines) != set(datasets):
            missing = sorted(set(datasets) - set(lines))
            extra = sorted(set(lines) - set(datasets))
            failures.append(f"{relative}: paths differ from h5py's: missing {missing}, not datasets {extra}")
        for path, want in datasets.items():
            got = lines.get(path)
            if got is None:
                continue
            if got[0] == "REFUSED":
                refused += 1
                reasons[got[1]] += 1
                if relative in must_read:
                    failures.append(f"{relative}:{path}: must be read, refused: {got[1]}")
            elif got[1:] == want:
                matched += 1
            else:
                wrong += 1
                failures.append(f"{relative}:{path}: read as {got[1:]}, h5py reads {want}")
    print("refusals:")
    for reason, count in reasons.most_common():
        print(f"  {count:4d}  {reason}")
    for failure in failures:
        print("FAILED " + failure)
    total = matched + refused + wrong
    print(f"{total} datasets in {len(expected)} files: {matched} read as h5py reads them, "
          f"{refused} refused, {wrong} read wrong")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
