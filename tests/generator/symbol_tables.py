"""Checks the symbol tables of a version-0 superblock file against h5py.

Groups whose members are later stored as link messages (HDF5 converts an
old-style group when it receives an external link) keep a stale cached symbol
table in their parent's entry. A reader that looks there first and falls back to
the header's link messages relies on those stale bytes still being an intact
B-tree, heap and symbol nodes whose names name the same objects. This walk reads
the tables the way such a reader does and fails loudly when they are not."""
import h5py

UNDEFINED = 0xFFFFFFFFFFFFFFFF
ROOT_ENTRY = 56
ENTRY_SIZE = 40


def _u(data, pos, width):
    return int.from_bytes(data[pos:pos + width], "little")


def _expect(data, pos, signature, what):
    if data[pos:pos + 4] != signature:
        raise AssertionError(f"{what} at {pos}: no {signature!r} signature")


def _heap_data(data, heap):
    _expect(data, heap, b"HEAP", "local heap")
    return _u(data, heap + 24, 8)


def _name(data, segment, offset):
    end = data.index(b"\0", segment + offset)
    return data[segment + offset:end].decode()


def _entry(data, pos, segment):
    return {
        "name": _name(data, segment, _u(data, pos, 8)) if segment is not None else "",
        "header": _u(data, pos + 8, 8),
        "cache": _u(data, pos + 16, 4),
        "btree": _u(data, pos + 24, 8),
        "heap": _u(data, pos + 32, 8),
        "value": _u(data, pos + 24, 4),
    }


def _members(data, btree, segment, levels):
    """Symbol table entries under a group B-tree node, with the node levels seen."""
    _expect(data, btree, b"TREE", "group B-tree node")
    level = data[btree + 5]
    used = _u(data, btree + 6, 2)
    levels.append(level)
    for child in range(used):
        address = _u(data, btree + 32 + 16 * child, 8)
        if level > 0:
            yield from _members(data, address, segment, levels)
            continue
        _expect(data, address, b"SNOD", "symbol table node")
        for i in range(_u(data, address + 6, 2)):
            yield _entry(data, address + 8 + ENTRY_SIZE * i, segment)


def check(path):
    """Walks every cached symbol table of the file; returns {group path: root
    B-tree level} and raises AssertionError on any entry that disagrees with h5py."""
    with open(path, "rb") as stream:
        data = stream.read()
    if data[8] != 0:
        raise AssertionError(f"{path}: superblock version {data[8]}, not 0")
    root = _entry(data, ROOT_ENTRY, None)
    levels_by_group = {}
    with h5py.File(path, "r") as f:
        pending = [("/", root)]
        while pending:
            group_path, entry = pending.pop(0)
            if entry["cache"] != 1:
                continue
            segment = _heap_data(data, entry["heap"])
            levels = []
            for member in _members(data, entry["btree"], segment, levels):
                member_path = group_path.rstrip("/") + "/" + member["name"]
                link = f[group_path].get(member["name"], getlink=True)
                if member["cache"] == 2:
                    value = _name(data, segment, member["value"])
                    if not isinstance(link, h5py.SoftLink) or link.path != value:
                        raise AssertionError(f"{path}:{member_path}: soft link {value!r} disagrees")
                    continue
                if not isinstance(link, h5py.HardLink):
                    raise AssertionError(f"{path}:{member_path}: not a hard link in h5py")
                if h5py.h5o.get_info(f[member_path].id).addr != member["header"]:
                    raise AssertionError(f"{path}:{member_path}: header address disagrees")
                pending.append((member_path, member))
            levels_by_group[group_path] = max(levels)
    return levels_by_group
