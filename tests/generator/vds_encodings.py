"""The mappings of a virtual dataset as libhdf5 stores them (the mapping block
in a global heap collection), decoded and written back with their
selections in other encodings: libhdf5 1.10 writes "all", hyperslab version
1 (a list of blocks) and version 2 (regular, for unlimited selections) only;
points, hyperslab version 3 with its 2-, 4- or 8-byte numbers, lists of
blocks in version 2 and the version-2 length some libhdf5 versions wrote
(4, the rank's bytes only) are written here, byte for byte as the format
lays them out, into a copy of a file h5py wrote.

A selection here is one of
  ("all",)
  ("regular", start, stride, count, block)        tuples, one number per dimension
  ("blocks", [(first..., last...), ...])          last inclusive
  ("points", [(index...), ...])
and an encoding one of "v1" (hyperslab list of 4-byte numbers, or points of
version 1), "v2" (hyperslab version 2: regular, or a list of 8-byte numbers),
"v2-length4" (version 2 regular with the length 4), "v3-2", "v3-4", "v3-8"
(hyperslab version 3 with numbers of that width), "p2-2", "p2-4", "p2-8"
(points version 2)."""
import struct

from lookup3 import lookup3

UNLIMITED = 2**64 - 1


def _decode_selection(data, pos):
    """The selection at pos, as libhdf5 1.10 writes them; returns it and the
    position after it."""
    kind, version = struct.unpack_from("<II", data, pos)
    if kind == 3 and version == 1:
        return ("all",), pos + 16
    if kind == 2 and version == 1:
        _, length, rank, count = struct.unpack_from("<IIII", data, pos + 8)
        numbers = struct.unpack_from(f"<{count * 2 * rank}I", data, pos + 24)
        blocks = [tuple(numbers[b * 2 * rank:(b + 1) * 2 * rank]) for b in range(count)]
        return ("blocks", blocks), pos + 16 + length
    if kind == 2 and version == 2:
        flags, length, rank = struct.unpack_from("<BII", data, pos + 8)
        if flags != 1:
            raise AssertionError(f"hyperslab version 2 with flags {flags}")
        numbers = struct.unpack_from(f"<{4 * rank}Q", data, pos + 17)
        fields = [tuple(numbers[4 * d + k] for d in range(rank)) for k in range(4)]
        return ("regular",) + tuple(fields), pos + 17 + 32 * rank
    raise AssertionError(f"selection type {kind} version {version} not written by libhdf5 1.10")


def as_regular(blocks):
    """A list of blocks that is one box, as a regular selection."""
    if len(blocks) != 1:
        raise AssertionError(f"{len(blocks)} blocks are not one box")
    rank = len(blocks[0]) // 2
    first, last = blocks[0][:rank], blocks[0][rank:]
    return ("regular", first, (1,) * rank, (1,) * rank, tuple(e - s + 1 for s, e in zip(first, last)))


def encode_selection(selection, encoding):
    kind = selection[0]
    if kind == "all":
        return struct.pack("<IIII", 3, 1, 0, 0)
    if kind == "points":
        points = selection[1]
        rank = len(points[0])
        numbers = [v for p in points for v in p]
        if encoding == "v1":
            body = struct.pack(f"<II{len(numbers)}I", rank, len(points), *numbers)
            return struct.pack("<IIII", 1, 1, 0, len(body)) + body
        width = int(encoding.split("-")[1])
        code = {2: "H", 4: "I", 8: "Q"}[width]
        return (struct.pack("<IIBI", 1, 2, width, rank) + struct.pack(f"<{code}", len(points))
                + struct.pack(f"<{len(numbers)}{code}", *numbers))
    if kind == "regular":
        start, stride, count, block = selection[1:]
        rank = len(start)
        if encoding in ("v2", "v2-length4"):
            numbers = [v for d in range(rank) for v in (start[d], stride[d], count[d], block[d])]
            length = 4 if encoding == "v2-length4" else 4 + 32 * rank
            return struct.pack("<IIBII", 2, 2, 1, length, rank) + struct.pack(f"<{4 * rank}Q", *numbers)
        width = int(encoding.split("-")[1])
        code = {2: "H", 4: "I", 8: "Q"}[width]
        top = 2 ** (8 * width) - 1
        numbers = [top if v == UNLIMITED else v
                   for d in range(rank) for v in (start[d], stride[d], count[d], block[d])]
        return struct.pack("<IIBBI", 2, 3, 1, width, rank) + struct.pack(f"<{4 * rank}{code}", *numbers)
    if kind == "blocks":
        blocks = selection[1]
        rank = len(blocks[0]) // 2
        numbers = [v for b in blocks for v in b]
        if encoding == "v1":
            body = struct.pack(f"<II{len(numbers)}I", rank, len(blocks), *numbers)
            return struct.pack("<IIII", 2, 1, 0, len(body)) + body
        if encoding == "v2":
            body = struct.pack("<IQ", rank, len(blocks)) + struct.pack(f"<{len(numbers)}Q", *numbers)
            return struct.pack("<IIBI", 2, 2, 0, len(body)) + body
        width = int(encoding.split("-")[1])
        code = {2: "H", 4: "I", 8: "Q"}[width]
        return (struct.pack("<IIBBI", 2, 3, 0, width, rank) + struct.pack(f"<{code}", len(blocks))
                + struct.pack(f"<{len(numbers)}{code}", *numbers))
    raise AssertionError(f"selection {kind}")


def _find_block(data):
    """(object data offset, its size, collection offset) of the file's one
    VDS mapping block: the global heap object of version 0 whose last four
    bytes are the lookup3 of the bytes before them."""
    found = []
    at = data.find(b"GCOL")
    while at >= 0:
        size = struct.unpack_from("<Q", data, at + 8)[0]
        pos = at + 16
        while pos + 16 <= at + size:
            index, _, _, length = struct.unpack_from("<HHIQ", data, pos)
            if index == 0:
                break
            obj = data[pos + 16:pos + 16 + length]
            if length > 13 and obj[0] == 0 and struct.unpack_from("<I", obj, length - 4)[0] == lookup3(obj[:-4]):
                found.append((pos + 16, length, at))
            pos += 16 + (length + 7) // 8 * 8
        at = data.find(b"GCOL", at + 4)
    if len(found) != 1:
        raise AssertionError(f"{len(found)} VDS mapping blocks found")
    return found[0]


def read_mappings(path):
    """[(source file, source dataset, source selection, virtual selection)]."""
    with open(path, "rb") as stream:
        data = stream.read()
    offset, length, _ = _find_block(data)
    block = data[offset:offset + length]
    count = struct.unpack_from("<Q", block, 1)[0]
    pos = 9
    mappings = []
    for _ in range(count):
        end = block.index(b"\0", pos)
        file_name = block[pos:end].decode()
        pos = end + 1
        end = block.index(b"\0", pos)
        dataset = block[pos:end].decode()
        pos = end + 1
        source, pos = _decode_selection(block, pos)
        virtual, pos = _decode_selection(block, pos)
        mappings.append((file_name, dataset, source, virtual))
    return mappings


def write_mappings(path, mappings):
    """Replaces the file's VDS mapping block by one of `mappings`, given as
    (source file, source dataset, source selection bytes, virtual selection
    bytes); the collection keeps its size, its free space follows the block."""
    with open(path, "rb") as stream:
        data = bytearray(stream.read())
    offset, length, collection = _find_block(data)
    block = struct.pack("<BQ", 0, len(mappings))
    for file_name, dataset, source, virtual in mappings:
        block += file_name.encode() + b"\0" + dataset.encode() + b"\0" + source + virtual
    block += struct.pack("<I", lookup3(block))
    size = struct.unpack_from("<Q", data, collection + 8)[0]
    header = offset - 16
    if struct.unpack_from("<H", data, header)[0] != 1 or header != collection + 16:
        raise AssertionError("the mapping block is not the collection's first object")
    refcount = struct.unpack_from("<H", data, header + 2)[0]
    after = offset + (length + 7) // 8 * 8
    if after + 16 <= collection + size and struct.unpack_from("<H", data, after)[0] != 0:
        raise AssertionError("the collection holds more objects than the mapping block")
    padded = (len(block) + 7) // 8 * 8
    free_at = offset + padded
    if free_at + 16 > collection + size:
        raise AssertionError(f"a mapping block of {len(block)} bytes does not fit the collection")
    data[collection + 16:collection + size] = bytes(size - 16)
    struct.pack_into("<HHIQ", data, header, 1, refcount, 0, len(block))
    data[offset:offset + len(block)] = block
    struct.pack_into("<HHIQ", data, free_at, 0, 0, 0, collection + size - free_at)
    with open(path, "wb") as stream:
        stream.write(data)
