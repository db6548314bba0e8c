"""The manifest: one tab-separated fact per line, the first field naming its kind.

File paths are relative to the output directory; lists are comma-separated with
"-" for an empty list. A kind whose columns are named (COLUMNS, or
Manifest.columns) gets a line "#columns KIND NAME..." at the top, by which the
tests read its fields by name, and each of its lines must have that many
fields."""
import os

import h5py


def join_list(values):
    values = [str(int(v)) for v in values]
    return ",".join(values) if values else "-"


def escape(text):
    """Expected stream text with each newline written as the two characters \\n."""
    return "-" if text is None else text.replace("\n", "\\n")


# A series' header as the bundle reports it, and one frame of it: the columns
# of every kind of series and of frame.
SERIES_COLUMNS = ("name", "master", "flag", "width", "height", "bytes_per_pixel",
                  "x_pixel_size", "y_pixel_size", "frames", "stderr")
FRAME_COLUMNS = ("name", "number", "flag", "pixels", "stderr")

# The columns of each kind (a kind a single module writes may name its own
# with Manifest.columns).
COLUMNS = {
    "attribute": ("file", "path", "name", "value"),
    "attrstorage": ("file", "path", "dense"),
    "resolve": ("file", "path", "address"),
    "chunk": ("file", "path", "offset", "data"),
    "chunkerror": ("file", "path", "offset", "kind", "message"),
    "dataset": ("file", "path", "shape", "size", "class", "signed", "chunks", "filter", "data",
                "max_shape"),
    "delete": ("name", "file"),
    "external": ("file", "path", "linked_file", "linked_path"),
    "fillvalue": ("file", "path", "fill"),
    "filterchunk": ("file", "path", "offset", "mask", "stored", "decoded", "pipeline"),
    "filterrefused": ("file", "path", "pipeline", "message"),
    "grouprefused": ("file", "path", "message"),
    "inpdials": ("file", "bits", "scan"),
    "inpdialsmask": ("file", "pixel", "mask"),
    "inpline": ("file", "text"),
    "inpmaster": ("file", "status"),
    "inpnote": ("file", "keyword", "text"),
    "inpquiet": ("file", "keyword"),
    "inpvalue": ("file", "keyword", "value"),
    "inpwarning": ("file", "text"),
    "locationplace": ("name", "frame", "dataset", "index", "raw"),
    "locationseries": ("name", "master", "frames", "counts"),
    "missing": ("file", "path"),
    "nodataset": ("file", "path"),
    "orderchunk": ("name", "data_file", "frame", "address", "size", "asked"),
    "orderflipread": ("name", "byte", "pixels"),
    "refusedfile": ("file", "path", "refusal"),
    "sharedattribute": ("file", "path", "name", "value"),
    "sizesrefused": ("file", "offsets", "lengths"),
    "typesnull": ("name", "master", "frame", "flag", "stderr"),
    "vdsgrown": ("name", "source", "grown", "frame", "pixels"),
    "vdsrefused": ("name", "master", "message"),
    "vdsthreads": ("name",),
}
for _prefix in ("", "group", "typed", "types", "gap", "sizes"):
    COLUMNS[_prefix + "series"] = SERIES_COLUMNS
for _prefix in ("", "group", "typed", "types", "gap", "location", "sizes"):
    COLUMNS[_prefix + "frame"] = FRAME_COLUMNS


class Manifest:
    def __init__(self, out):
        self.out = out
        self.lines = []
        self.named = dict(COLUMNS)

    def columns(self, kind, *names):
        """Names the columns of KIND's lines (after the kind itself)."""
        if self.named.get(kind, names) != names:
            raise ValueError(f"columns of {kind} named twice, differently")
        self.named[kind] = names

    def add(self, kind, *fields):
        fields = [str(f) for f in fields]
        if kind in self.named and len(fields) != len(self.named[kind]):
            raise ValueError(f"a {kind} line has {len(fields)} fields, its columns are {self.named[kind]}")
        for field in fields:
            if "\t" in field or "\n" in field:
                raise ValueError(f"field {field!r} of a {kind} line holds a tab or newline")
        line = "\t".join([kind] + fields)
        if fields and fields[-1] == "":
            # A reader that splits at each tab with getline drops an empty last
            # field; one more tab keeps it (an empty expected stream text).
            line += "\t"
        self.lines.append(line)

    def path(self, relative):
        return os.path.join(self.out, relative)

    def write_bin(self, relative, data):
        """Writes raw bytes to OUT/relative and returns relative."""
        full = self.path(relative)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as stream:
            stream.write(bytes(data))
        return relative

    def counts(self):
        result = {}
        for line in self.lines:
            kind = line.split("\t", 1)[0]
            result[kind] = result.get(kind, 0) + 1
        return result

    def save(self):
        with open(self.path("manifest.tsv"), "w") as stream:
            for kind, names in sorted(self.named.items()):
                stream.write("\t".join(["#columns", kind] + list(names)) + "\n")
            for line in self.lines:
                stream.write(line + "\n")


def object_address(h5file, path):
    return h5py.h5o.get_info(h5file[path].id).addr


def _exists(h5file, path):
    try:
        return h5file.get(path) is not None
    except (KeyError, TypeError, ValueError):
        return False


def record_paths(manifest, relative, no_descend=(), extra_resolve=(), extra_external=(), missing=()):
    """Writes a resolve, external or missing fact for every link in the file,
    walking the groups from the root.

    Groups named in no_descend are recorded but not entered (second names of
    groups, whose entries in old-style parents carry no cached symbol table).
    extra_resolve lists further paths h5py resolves (through soft links, relative
    paths); extra_external (path, link file, rest path) triples; missing paths
    that do not exist."""
    with h5py.File(manifest.path(relative), "r") as f:
        manifest.add("resolve", relative, "/", object_address(f, "/"))
        pending = ["/"]
        while pending:
            group_path = pending.pop(0)
            group = f[group_path]
            for name in group.keys():
                path = group_path.rstrip("/") + "/" + name
                link = group.get(name, getlink=True)
                if isinstance(link, h5py.ExternalLink):
                    manifest.add("external", relative, path, link.filename, link.path)
                    continue
                target = f.get(path)
                if target is None:
                    manifest.add("missing", relative, path)
                    continue
                manifest.add("resolve", relative, path, object_address(f, path))
                if (isinstance(link, h5py.HardLink) and isinstance(target, h5py.Group)
                        and path not in no_descend):
                    pending.append(path)
        for path in extra_resolve:
            manifest.add("resolve", relative, path, object_address(f, path))
        for path, link_file, rest in extra_external:
            manifest.add("external", relative, path, link_file, rest)
        for path in missing:
            if _exists(f, path):
                raise AssertionError(f"{relative}:{path} exists")
            manifest.add("missing", relative, path)


class PrefixedKinds:
    """A manifest as series_files' recorder writes to it, with each fact's kind
    prefixed: series kept apart from the ones every series test reads."""

    def __init__(self, manifest, prefix):
        self.manifest, self.prefix, self.out = manifest, prefix, manifest.out

    def add(self, kind, *fields):
        self.manifest.add(self.prefix + kind, *fields)

    def write_bin(self, relative, data):
        return self.manifest.write_bin(relative, data)
